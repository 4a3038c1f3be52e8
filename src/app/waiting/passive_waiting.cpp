// The threads of a pass meet at the end of every loop they share. OpenMP's
// library spins there by default (about 3 ms at the end of each loop): the
// thread that goes on alone shares its core with a spinning one, and on a
// machine whose cores other programs also use two threads finish later
// than one. The library reads its wait policy from the environment once,
// when it is initialised, before main(). This library's initialisation
// asks for passive waiting, unless the user's environment names a policy:
// the program lists it after the OpenMP library among the libraries it
// needs, and the dynamic loader initialises a library named later first.
// (The program's own pre-initialisation runs too early: the C library sets
// the environment afresh after it.)
#include <cstdlib>

namespace {

__attribute__((constructor)) void WaitPassively() { setenv("OMP_WAIT_POLICY", "PASSIVE", 0); }

}  // namespace
