/*
 * Turns a reflection's signed propagation-vector index into the vector the structure factor uses,
 * and gives the amplitude factor nu, the phase sign sigma and the per-atom selection for it.
 * MagneticStructureFactor calls these helpers for each reflection and each atom. The explicit
 * float instantiations here pair with the extern template declarations in the header, so the two
 * templates are compiled for float in this file.
 */
#include "pattern/magnetic_structure_factors.h"

#include <cstdlib>

namespace pellamar {

ReflectionVector ResolveReflectionVector(const PropagationList& list, int signedIndex) {
    ReflectionVector v;
    const int N = list.Nvk();
    const int n = std::abs(signedIndex);
    // Index 0 or a magnitude above Nvk yields the default: index 0, k zero, not opposite.
    if (signedIndex == 0 || n > N) return v;
    if (list.augmented) {
        // -n names the opposite of vector n, which the augmented list holds
        // at n + N/2 (and the opposite of an appended vector is the original).
        const int half = N / 2;
        // Example: augmented with N = 4, so half = 2: -1 resolves to 3 and -3 resolves to 1.
        v.index = signedIndex > 0 ? n : (n <= half ? n + half : n - half);
        v.k = list.k[static_cast<std::size_t>(v.index - 1)];
        v.opposite = v.index > half;
    } else {
        v.index = n;
        v.k = list.k[static_cast<std::size_t>(n - 1)];
        if (signedIndex < 0) {
            // Without augmentation the opposite vector is built by negating k.
            for (float& c : v.k) c = -c;
            v.opposite = true;
        }
    }
    return v;
}

namespace {

bool SelfConjugate(const PropagationList& list, const ReflectionVector& v) {
    if (list.augmented) return false;
    for (float c : v.k) {
        const float twice = 2.0f * c;
        // 2k must be integral to within 1e-4 in every component. (0.5, 0, 0) is self-conjugate,
        // while (0.25, 0, 0) is not.
        if (std::abs(twice - std::nearbyint(twice)) > 1.0e-4f) return false;
    }
    return true;
}

}  // namespace

float MagneticAmplitudeFactor(const PropagationList& list, const ReflectionVector& v) {
    if (list.Nvk() == 0) return 1.0f;
    // With Hel 1, nu stays 1/2 even for a self-conjugate vector.
    if (list.Hel != 1 && SelfConjugate(list, v)) return 1.0f;
    return 0.5f;
}

float MagneticPhaseSign(const ReflectionVector& v) { return v.opposite ? 1.0f : -1.0f; }

bool SelectsReflection(int Vek, const PropagationList& list, const ReflectionVector& v) {
    if (Vek == 0) return true;
    if (Vek > 0) return v.index == Vek;
    const int n = -Vek;
    // Example: Vek -1 selects vectors 1 and 2 in a plain list, and vectors 1 and 3 in an augmented
    // list of 4.
    const int partner = list.augmented ? n + list.Nvk() / 2 : n + 1;
    return v.index == n || v.index == partner;
}

template MagneticResult<float> MagneticStructureFactor<float>(const MagneticPhase<float>&,
                                                              std::span<const MagneticAtom<float>>,
                                                              const std::array<float, 3>&, float,
                                                              const ReflectionVector&, MagneticWorkspace<float>&,
                                                              std::span<AtomGradient<float>>);
template ConicalResult<float> ConicalStructureFactor<float>(const ConicalPhase<float>&,
                                                            std::span<const ConicalAtom<float>>,
                                                            const std::array<float, 3>&, float, bool, float,
                                                            std::span<AtomGradient<float>>);

}  // namespace pellamar
