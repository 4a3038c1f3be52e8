/*
 * Glue between the scalar structure-factor template and the single-precision vector kernels.
 * PreparePointAtoms builds, once per set of atoms, the columns of the atoms that are not objects.
 * Per reflection, SumPointAtoms runs the operator-sum kernel on them and puts A_j, B_j and the
 * betas' slopes back in the atoms' order. NuclearSums then sets the factors and the result. Only
 * after that can PointAtomSlopesOfF2 run, since it reads the sums and slopes SumPointAtoms left in
 * the workspace. The float instantiations of the two entry points are compiled here, matching the
 * header's extern declarations.
 */
#include "pattern/structure_factors.h"

#include "pattern/structure_factor_kernels.h"

namespace pellamar {

void PreparePointAtoms(std::span<const NuclearAtom<float>> atoms, int Nsym, PointAtomColumns& out) {
    out.atom.clear();
    out.x.clear();
    out.y.clear();
    out.z.clear();
    for (std::vector<float>& column : out.beta) column.clear();
    out.operators.clear();
    out.summed.assign(atoms.size(), 0);
    out.anisotropic = false;
    out.betaSlopes = false;
    out.everyOperator = true;
    // A 64-bit mask cannot hold a range of more operators. The columns stay empty and `summed`
    // stays all 0, so every atom is summed one by one, and SumPointAtoms and PointAtomSlopesOfF2
    // return at once.
    if (Nsym > 64) return;
    // Shifting by 64 is undefined, so the full mask is written out for 64 operators. For Nsym = 3,
    // (1 << 3) - 1 gives 0b111.
    const std::uint64_t every = Nsym == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << Nsym) - 1;
    for (std::size_t j = 0; j < atoms.size(); ++j) {
        const NuclearAtom<float>& a = atoms[j];
        // An object's factor varies per operator, so it is left to the scalar loop and its
        // `summed` entry stays 0.
        if (a.object) continue;
        std::uint64_t range = 0;
        for (int s = 1; s <= Nsym; ++s)
            if (OperatorInRange(a.In, a.Fin, s, Nsym)) range |= std::uint64_t{1} << (s - 1);
        out.summed[j] = 1;
        out.atom.push_back(static_cast<int>(j));
        out.x.push_back(a.x[0]);
        out.y.push_back(a.x[1]);
        out.z.push_back(a.x[2]);
        for (std::size_t m = 0; m < 6; ++m) out.beta[m].push_back(a.beta[m]);
        // A single nonzero beta in any atom makes the kernel evaluate the exponential for all of
        // them.
        out.anisotropic = out.anisotropic || a.beta != std::array<float, 6>{};
        out.betaSlopes = out.betaSlopes || a.betaSlopes;
        out.operators.push_back(range);
        // This stays true only if each point atom's range covers all Nsym operators. The kernel is
        // then handed no masks.
        out.everyOperator = out.everyOperator && range == every;
    }
}

void SumPointAtoms(const PointAtomColumns& points, std::span<const NuclearAtom<float>> atoms,
                   std::span<const NuclearWorkspace<float>::Operator> operators, bool sines, bool derivatives,
                   NuclearWorkspace<float>& work) {
    const std::size_t n = points.atom.size();
    if (n == 0) return;
    work.h.resize(3 * operators.size());
    work.Ht.resize(operators.size());
    for (std::size_t s = 0; s < operators.size(); ++s) {
        for (std::size_t k = 0; k < 3; ++k) work.h[3 * s + k] = operators[s].h[k];
        work.Ht[s] = operators[s].Ht;
    }
    // Point atoms that are all the atoms are in the atoms' order: their sums
    // go straight to the atoms' columns.
    const bool inOrder = n == atoms.size();
    if (!inOrder) {
        work.pointA.resize(n);
        work.pointB.resize(n);
    }
    for (std::size_t k = 0; k < 3; ++k) {
        work.dA[k].resize(n);
        work.dB[k].resize(n);
    }
    PointAtomSums sums{inOrder ? work.A.data() : work.pointA.data(), inOrder ? work.B.data() : work.pointB.data(),
                       {}, {}, {}, {}};
    for (std::size_t k = 0; k < 3; ++k) {
        // A null dA tells the kernel to form no coordinate slopes. dB is still handed over, but it
        // is read only alongside dA.
        sums.dA[k] = derivatives ? work.dA[k].data() : nullptr;
        sums.dB[k] = work.dB[k].data();
    }
    // The betas' slopes only when an atom's betas are refined.
    const bool betaSlopes = derivatives && points.betaSlopes;
    if (betaSlopes)
        for (std::size_t m = 0; m < 6; ++m) {
            work.dBetaA[m].resize(n);
            work.dBetaB[m].resize(n);
            sums.dBetaA[m] = work.dBetaA[m].data();
            sums.dBetaB[m] = work.dBetaB[m].data();
        }
    const auto& beta = points.beta;
    PointAtoms columns{points.x.data(), points.y.data(), points.z.data(), {},
                       points.everyOperator ? nullptr : points.operators.data(), n};
    // For an all-isotropic set the betas stay null, and the kernel takes T' = 1.
    if (points.anisotropic)
        for (std::size_t m = 0; m < 6; ++m) columns.beta[m] = beta[m].data();
    PointAtomOperatorSums(columns,
                          {work.h.data(), work.Ht.data(), static_cast<int>(operators.size())}, sines, sums);
    for (std::size_t i = 0; i < n; ++i) {
        const auto j = static_cast<std::size_t>(points.atom[i]);
        if (!inOrder) {
            work.A[j] = work.pointA[i];
            work.B[j] = work.pointB[i];
        }
        // The betas' slopes go to slots 12 to 17 of slopesA and slopesB. The generic gradient loop
        // turns them into slopes of F2, while it skips the coordinate slots of summed atoms.
        if (!derivatives || !atoms[j].betaSlopes) continue;
        for (std::size_t m = 0; m < 6; ++m) {
            work.slopesA[j][12 + m] = work.dBetaA[m][i];
            work.slopesB[j][12 + m] = work.dBetaB[m][i];
        }
    }
}

void PointAtomSlopesOfF2(const PointAtomColumns& points, std::span<const NuclearAtom<float>> atoms,
                         const NuclearResult<float>& r, float s2, bool noFriedel, NuclearWorkspace<float>& work,
                         bool keep, std::span<AtomGradient<float>> gradients) {
    const std::size_t n = points.atom.size();
    if (n == 0) return;
    for (std::vector<float>& column : work.slopes) column.resize(n);
    // The atoms' sums and factors in the point atoms' order: the atoms' own
    // columns when the point atoms are all the atoms.
    const bool inOrder = n == atoms.size();
    const std::array<std::vector<float>*, 6> own = {&work.A, &work.B, &work.fo, &work.fi, &work.foOcc, &work.fiOcc};
    std::array<const float*, 6> columns{};
    for (std::size_t c = 0; c < own.size(); ++c) columns[c] = own[c]->data();
    // The factors are gathered into the point atoms' order. A and B are already in that order in
    // pointA and pointB, left there by SumPointAtoms for this reflection.
    if (!inOrder) {
        for (std::size_t c = 2; c < own.size(); ++c) {
            std::vector<float>& gathered = work.pointFactors[c - 2];
            gathered.resize(n);
            for (std::size_t i = 0; i < n; ++i) gathered[i] = (*own[c])[static_cast<std::size_t>(points.atom[i])];
            columns[c] = gathered.data();
        }
        columns[0] = work.pointA.data();
        columns[1] = work.pointB.data();
    }
    // The coordinate slopes are formed if any point atom takes them. Otherwise dA stays null and
    // the kernel does not write out[0] to out[2].
    bool positions = false;
    for (std::size_t i = 0; i < n && !positions; ++i)
        positions = atoms[static_cast<std::size_t>(points.atom[i])].positionSlopes;
    PointAtomSlopes in{columns[0], columns[1], {}, {}, n};
    if (positions)
        for (std::size_t k = 0; k < 3; ++k) {
            in.dA[k] = work.dA[k].data();
            in.dB[k] = work.dB[k].data();
        }
    float* const out[5] = {work.slopes[0].data(), work.slopes[1].data(), work.slopes[2].data(), work.slopes[3].data(),
                           work.slopes[4].data()};
    PointAtomGradients(in, {columns[2], columns[3], columns[4], columns[5]}, {r.AR, r.BR, r.AI, r.BI}, s2, noFriedel,
                       out);
    // Kept slopes are indexed by point atom. Only when that index equals the atom index can a
    // caller read them by atom.
    work.slopesKept = keep && inOrder;
    if (work.slopesKept) return;
    // A coordinate whose sums do not move adds a zero slope: the gradient
    // holds what it held.
    for (std::size_t i = 0; i < n; ++i) {
        const auto j = static_cast<std::size_t>(points.atom[i]);
        AtomGradient<float>& g = gradients[j];
        // Coordinate slopes are computed for every point atom when any needs them, but they are
        // added only for atoms that take them.
        if (atoms[j].positionSlopes)
            for (std::size_t k = 0; k < 3; ++k) g[k] += work.slopes[k][i];
        g[3] += work.slopes[3][i];
        g[4] += work.slopes[4][i];
    }
}

// Compiles the float entry points here, where the vector-loop helpers they call are defined.
template NuclearResult<float> NuclearStructureFactorPrepared<float>(
    const NuclearPhase<float>&, std::span<const NuclearAtom<float>>,
    std::span<const NuclearWorkspace<float>::Operator>, float, const std::array<float, 2>*, NuclearWorkspace<float>&,
    std::span<AtomGradient<float>>);

template NuclearResult<float> NuclearStructureFactor<float>(const NuclearPhase<float>&,
                                                            std::span<const NuclearAtom<float>>,
                                                            const std::array<float, 3>&, float,
                                                            const std::array<float, 2>*, NuclearWorkspace<float>&,
                                                            std::span<AtomGradient<float>>);

}  // namespace pellamar
