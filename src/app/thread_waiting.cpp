// The threads of a pass meet at the end of every loop they share. OpenMP's
// library spins there by default: on a machine whose cores other programs
// also use, the waiting thread holds a core the thread it waits for needs,
// and two threads finish later than one. The library reads its wait policy
// from the environment once, as it is loaded, before main(); the program's
// pre-initialisation (run before any library's) asks for passive waiting
// there, unless the user's environment names a policy.
#include <cstdlib>

namespace {

void WaitPassively(int, char**, char**) { setenv("OMP_WAIT_POLICY", "PASSIVE", 0); }

}  // namespace

__attribute__((section(".preinit_array"), used)) static void (*waitPassively)(int, char**, char**) = &WaitPassively;
