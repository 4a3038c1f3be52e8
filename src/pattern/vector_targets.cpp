// The two routines of Highway's run-time dispatch that the vector kernels
// call: which vector targets the processor and the operating system support,
// and the target chosen from them. Highway's own library defines them too,
// but loading it measures its timer (milliseconds of every start of the
// program, for a timer the program never reads), so they are defined here
// and that library is not linked.
//
// The groups of features are Highway's (1.0): a target is supported when the
// processor has every instruction set of its group and the operating system
// saves the registers it uses (XCR0).
#include <cstdint>

#include <hwy/targets.h>

#if HWY_ARCH_X86
#include <cpuid.h>
#endif

namespace hwy {

namespace {

#if HWY_ARCH_X86
struct CpuidRegisters {
    unsigned a = 0, b = 0, c = 0, d = 0;
};

CpuidRegisters Cpuid(unsigned leaf, unsigned subleaf) {
    CpuidRegisters r;
    if (static_cast<unsigned>(__get_cpuid_max(leaf & 0x80000000u, nullptr)) < leaf) return r;
    __cpuid_count(leaf, subleaf, r.a, r.b, r.c, r.d);
    return r;
}

bool Bit(unsigned word, int bit) { return ((word >> bit) & 1u) != 0; }

std::int64_t X86Targets() {
    const CpuidRegisters one = Cpuid(1, 0), seven = Cpuid(7, 0), extended = Cpuid(0x80000001u, 0);
    const bool ssse3 = Bit(one.d, 25) && Bit(one.d, 26) && Bit(one.c, 0) && Bit(one.c, 9);
    const bool sse4 = ssse3 && Bit(one.c, 19) && Bit(one.c, 20) && Bit(one.c, 1) && Bit(one.c, 25);
    bool avx2 = sse4 && Bit(one.c, 28) && Bit(seven.b, 5) && Bit(one.c, 12) && Bit(one.c, 29) &&
                Bit(seven.b, 3) && Bit(seven.b, 8) && Bit(extended.c, 5);
    bool avx3 = avx2 && Bit(seven.b, 16) && Bit(seven.b, 17) && Bit(seven.b, 30) && Bit(seven.b, 31);
    bool avx3dl = avx3 && Bit(seven.c, 11) && Bit(seven.c, 10) && Bit(seven.c, 1) && Bit(seven.c, 6) &&
                  Bit(seven.c, 9) && Bit(seven.c, 14) && Bit(seven.c, 12);
    // The registers the operating system saves: XMM and YMM for AVX2, the
    // mask and ZMM registers besides for AVX-512.
    unsigned xcr0 = 0;
    if (Bit(one.c, 27)) {
        unsigned high = 0;
        __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
    }
    if ((xcr0 & 0x6u) != 0x6u) avx2 = avx3 = avx3dl = false;
    if ((xcr0 & 0xE0u) != 0xE0u) avx3 = avx3dl = false;
    std::int64_t targets = 0;
    if (ssse3) targets |= HWY_SSSE3;
    if (sse4) targets |= HWY_SSE4;
    if (avx2) targets |= HWY_AVX2;
    if (avx3) targets |= HWY_AVX3;
    if (avx3dl) targets |= HWY_AVX3_DL;
    return targets;
}
#endif

}  // namespace

std::int64_t SupportedTargets() {
    // The portable targets run anywhere.
    std::int64_t targets = HWY_SCALAR | HWY_EMU128;
#if HWY_ARCH_X86
    targets |= X86Targets();
#endif
    GetChosenTarget().Update(targets);
    return targets;
}

ChosenTarget& GetChosenTarget() {
    static ChosenTarget chosen;
    return chosen;
}

}  // namespace hwy
