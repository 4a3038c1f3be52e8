// The vector targets the dispatch may choose, against the processor's
// features as the operating system lists them (/proc/cpuinfo).
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <hwy/targets.h>

namespace pellamar {
namespace {

// Returns the words after the colon of the first line of /proc/cpuinfo that starts with "flags"; a
// file that cannot be read or has no such line gives an empty set, which the test below takes as a
// reason to skip.
std::set<std::string> CpuFlags() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        // rfind from position 0 can only match at the start of the line, so this is a prefix test.
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        std::set<std::string> flags;
        for (std::string w; words >> w;) flags.insert(w);
        return flags;
    }
    return {};
}

TEST(VectorTargets, EachTargetExactlyWhenTheProcessorHasItsInstructions) {
#if HWY_ARCH_X86
    const std::set<std::string> flags = CpuFlags();
    if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo";
    const auto has = [&](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (flags.count(n) == 0) return false;
        return true;
    };
    // Each level requires the level before it as well as its own flags, so a processor without
    // ssse3 is expected to lack every higher target even if it lists avx2.
    const bool ssse3 = has({"sse", "sse2", "pni", "ssse3"});
    const bool sse4 = ssse3 && has({"sse4_1", "sse4_2", "pclmulqdq", "aes"});
    const bool avx2 = sse4 && has({"avx", "avx2", "fma", "f16c", "bmi1", "bmi2", "abm"});
    const bool avx3 = avx2 && has({"avx512f", "avx512dq", "avx512bw", "avx512vl"});
    const bool avx3dl = avx3 && has({"avx512_vnni", "vpclmulqdq", "avx512vbmi", "avx512_vbmi2", "vaes",
                                     "avx512_vpopcntdq", "avx512_bitalg"});
    const std::int64_t targets = hwy::SupportedTargets();
    const struct {
        std::int64_t target;
        bool expected;
    } cases[] = {{HWY_SSSE3, ssse3}, {HWY_SSE4, sse4}, {HWY_AVX2, avx2}, {HWY_AVX3, avx3}, {HWY_AVX3_DL, avx3dl},
                 {HWY_EMU128, true}, {HWY_SCALAR, true}};
    // SupportedTargets is a bit mask, and each target is checked both ways: a target reported
    // without its flags fails as much as one missing. EMU128 and SCALAR are expected on every x86
    // processor.
    for (const auto& c : cases) EXPECT_EQ((targets & c.target) != 0, c.expected) << std::hex << c.target;
    // The dispatch takes the best target built into the kernels.
    EXPECT_TRUE(hwy::GetChosenTarget().IsInitialized());
#else
    GTEST_SKIP() << "x86 only";
#endif
}

}  // namespace
}  // namespace pellamar
