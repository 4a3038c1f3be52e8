#include "modes/configuration_search.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <utility>

#include "controlfile/control_file_writer.h"
#include "model/model_store.h"
#include "pattern/phase_structure_factors.h"
#include "pattern/scattering_factor.h"
#include "pattern/store_records.h"
#include "pattern/structure_factors.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

using text::Record;

constexpr float kEmptySlot = 1.0e25f;
constexpr int kTitleEvery = 4;     // the title is shown again at every fourth acceptance
constexpr int kProgressLines = 10;  // progress lines over the trials of a phase

bool UsedInRf2(const PhaseRecord& p, const ReflectionRecord& r) { return r.Iobs >= p.RMub * r.sigma && r.Iobs > 0.0f; }

// RF2 of the model's present values against the first `used` observations of
// a phase. The terms of the observations that no parameter moves (indices,
// operator products, scattering factors, corrections) are kept from the
// construction; an evaluation allocates nothing.
class TrialScorer {
public:
    TrialScorer(ModelStore& store, int phase, int used);

    float RF2();
    double SumIobs() const { return sumIobs_; }

private:
    void PreparedF2();
    void GeneralF2();

    ModelStore& store_;
    int phase_;
    const PhaseRecord& p_;
    int first_, used_;
    bool prepared_;
    double sumIobs_ = 0.0;
    // Per used observation.
    std::vector<float> F2_, X_, Iobs_;
    std::vector<int> scaleSlot_;
    std::vector<char> significant_;
    std::vector<std::array<float, 2>> partial_;
    std::vector<float> s2_;
    // Prepared path: per observation its Nsym operator products and the
    // scattering factor of each atom.
    int Nsym_ = 0;
    std::vector<NuclearWorkspace<float>::Operator> operators_;
    std::vector<AtomScattering<float>> scattering_;
    std::vector<NuclearAtom<float>> atoms_;
    NuclearPhase<float> nuclear_;
    NuclearWorkspace<float> work_;
    PointAtomColumns points_;  // the trial's point atoms for the vector loop
    bool partialFactors_ = false;
    // General path (magnetic, conical, objects).
    StructureFactorWorkspace general_;
    StructureFactorOptions options_;
};

TrialScorer::TrialScorer(ModelStore& store, int phase, int used)
    : store_(store), phase_(phase), p_(store.phases[static_cast<std::size_t>(phase)]) {
    const ObservationPhase& block = store.intensities.phases[static_cast<std::size_t>(phase)];
    first_ = block.first;
    used_ = used;
    // The plain nuclear model takes the prepared path: everything that
    // depends only on the reflection is computed before the trials.
    prepared_ = NuclearPointAtoms(PhaseAtomsOf(std::as_const(store), phase), store.model.species);
    const auto n = static_cast<std::size_t>(used_);
    F2_.assign(n, 0.0f);
    X_.resize(n);
    Iobs_.resize(n);
    scaleSlot_.resize(n);
    significant_.resize(n);
    partial_.resize(n);
    s2_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const ReflectionRecord& r = store.intensities.entries[static_cast<std::size_t>(first_) + i];
        X_[i] = r.correction;
        Iobs_[i] = r.Iobs;
        scaleSlot_[i] = phase_slot::kScaleFactors[static_cast<std::size_t>(std::clamp(r.scaleIndex, 1, 6) - 1)];
        significant_[i] = UsedInRf2(p_, r) ? 1 : 0;
        if (significant_[i]) sumIobs_ += r.Iobs;
        partial_[i] = {r.Freal, r.Fimag};
        s2_[i] = r.sinThetaOverLambda * r.sinThetaOverLambda;
    }
    partialFactors_ = p_.Irf == 3 || p_.Irf == -4;
    options_.noFriedel = NoFriedelAverage(p_, block.kind);
    options_.listObjects = false;  // the atoms are prepared anew for every trial
    if (!prepared_) return;

    const std::size_t Nsym = std::min(static_cast<std::size_t>(std::max(p_.symmetry.Nsym, 0)), p_.symmetry.operators.size());
    const std::span<const SymmetryOperator> operators(p_.symmetry.operators.data(), Nsym);
    Nsym_ = static_cast<int>(Nsym);
    nuclear_.operators = operators;
    nuclear_.Cen = p_.symmetry.Cen;
    nuclear_.noFriedel = options_.noFriedel;
    const auto Nat = static_cast<std::size_t>(p_.Nat);
    atoms_.assign(Nat, NuclearAtom<float>{});
    operators_.resize(n * Nsym);
    scattering_.resize(n * Nat);
    std::vector<NuclearWorkspace<float>::Operator> products;
    PropagationList vectors;
    PhasePropagationList(p_, vectors);
    for (std::size_t i = 0; i < n; ++i) {
        const ReflectionRecord& r = store.intensities.entries[static_cast<std::size_t>(first_) + i];
        const ReflectionVector v = ResolveReflectionVector(vectors, r.satellite);
        const std::array<float, 3> H = {static_cast<float>(r.h) + v.k[0], static_cast<float>(r.k) + v.k[1],
                                        static_cast<float>(r.l) + v.k[2]};
        PrepareOperators<float>(operators, H, products);
        std::copy(products.begin(), products.end(), operators_.begin() + static_cast<std::ptrdiff_t>(i * Nsym));
        for (std::size_t j = 0; j < Nat; ++j) {
            const AtomRecord& a = store.atoms[static_cast<std::size_t>(p_.firstAtom) + j];
            scattering_[i * Nat + j] = ScatteringFactor(store.model.species, a.species, store.model.Nsc, s2_[i]);
        }
    }
    for (std::size_t j = 0; j < Nat; ++j) {
        const AtomRecord& a = store.atoms[static_cast<std::size_t>(p_.firstAtom) + j];
        atoms_[j].In = a.In;
        atoms_[j].Fin = a.Fin;
        atoms_[j].atom = p_.firstAtom + static_cast<int>(j);
    }
    work_.Size(Nat);
}

void TrialScorer::PreparedF2() {
    const auto Nat = atoms_.size();
    for (std::size_t j = 0; j < Nat; ++j) {
        const ParameterSlots<Limits::NAT_P>& s = store_.atoms[static_cast<std::size_t>(p_.firstAtom) + j].slots;
        NuclearAtom<float>& a = atoms_[j];
        a.x = {s.Value(atom_slot::kX), s.Value(atom_slot::kY), s.Value(atom_slot::kZ)};
        a.Biso = s.Value(atom_slot::kBiso);
        a.Occ = s.Value(atom_slot::kOcc);
        for (int m = 0; m < 6; ++m) a.beta[static_cast<std::size_t>(m)] = s.Value(atom_slot::kBeta + m);
    }
    PreparePointAtoms(atoms_, Nsym_, points_);
    nuclear_.points = &points_;
    const auto Nsym = static_cast<std::size_t>(Nsym_);
    for (std::size_t i = 0; i < F2_.size(); ++i) {
        for (std::size_t j = 0; j < Nat; ++j) atoms_[j].scattering = scattering_[i * Nat + j];
        const std::span<const NuclearWorkspace<float>::Operator> products(operators_.data() + i * Nsym, Nsym);
        F2_[i] = NuclearStructureFactorPrepared<float>(nuclear_, atoms_, products, s2_[i],
                                                       partialFactors_ ? &partial_[i] : nullptr, work_, {})
                     .F2;
    }
}

void TrialScorer::GeneralF2() {
    // A new evaluation number makes the structure factor take the atoms anew.
    ++options_.cycle;
    for (std::size_t i = 0; i < F2_.size(); ++i) {
        const ReflectionRecord& r = store_.intensities.entries[static_cast<std::size_t>(first_) + i];
        StructureFactorReflection reflection;
        reflection.hkl = {r.h, r.k, r.l};
        reflection.vector = r.satellite;
        reflection.s2 = s2_[i];
        reflection.partial = partial_[i];
        StructureFactorValues values;
        PhaseStructureFactor(StructureFactorModelOf(store_, phase_), reflection, options_, general_, values);
        F2_[i] = values.F2;
    }
}

// Ical = sF X F^2 of each observation; with the automatic scale (Nscalef
// not 0) multiplied by sum(Iobs)/sum(Ical). A closed observation is compared
// with the sum of its own value and those of the insignificant entries just
// above it (the members of its group).
float TrialScorer::RF2() {
    if (prepared_) {
        PreparedF2();
    } else {
        GeneralF2();
    }
    double sumIcal = 0.0;
    for (std::size_t i = 0; i < F2_.size(); ++i) {
        F2_[i] *= p_.slots.Value(scaleSlot_[i]) * X_[i];  // now Ical
        sumIcal += F2_[i];
    }
    double scale = 1.0;
    if (store_.search.automaticScale != 0) scale = sumIcal > 0.0 ? sumIobs_ / sumIcal : 0.0;
    double group = 0.0, sum = 0.0;
    for (std::size_t i = 0; i < F2_.size(); ++i) {
        group += F2_[i];
        if (!significant_[i]) continue;
        sum += std::abs(Iobs_[i] - scale * group);
        group = 0.0;
    }
    return static_cast<float>(100.0 * sum / sumIobs_);
}

// One value of the model that a searched parameter moves: the first value
// met for a parameter takes the trial value, every later one moves by its
// multiplier times the shift the first one made (as a refinement shift
// would move them together).
struct Assignment {
    float* value = nullptr;
    int parameter = 0;  // index into the phase's searched parameters
    float multiplier = 0.0f;
    bool first = false;
};

class PhaseSearch {
public:
    PhaseSearch(ModelStore& store, int phase);

    // Sets the searched parameters to `values` (one per parameter).
    void Apply(std::span<const float> values);
    void Run(std::mt19937& engine, PhaseSearchResult& result);

private:
    void Draw(std::mt19937& engine, long long points, std::vector<long long>& odometer);
    long long Trials(TrialScorer& scorer, std::mt19937& engine);
    void Offer(float rf2);
    void Progress(long long done, long long total) const;

    ModelStore& store_;
    int phase_;
    bool grid_;
    std::vector<int> parameters_;
    std::vector<float> lower_, upper_;
    std::vector<Assignment> assignments_;
    std::vector<float> shift_, trial_;
    int slots_ = 1;
    std::vector<float> bestRF2_, bestValues_;
    int accepted_ = 0;
};

PhaseSearch::PhaseSearch(ModelStore& store, int phase)
    : store_(store), phase_(phase), grid_(store.model.Cry < 0) {
    PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
    const ParameterVector& pv = store.parameters;
    const auto searched = [&](int k) {
        return k >= 1 && k <= std::min(pv.MAXS, Limits::MSZ) && pv.limitFlag[static_cast<std::size_t>(k)] != 0;
    };
    std::vector<int> index(Limits::MSZ + 1, -1);
    for (int k = 1; k <= Limits::MSZ; ++k) {
        if (!searched(k)) continue;
        bool carried = false;
        for (int i = 0; i < p.Nat && !carried; ++i)
            for (int s = 1; s <= Limits::NAT_P && !carried; ++s)
                carried = store.atoms[static_cast<std::size_t>(p.firstAtom + i)].slots.Number(s) == k;
        for (int s = 1; s <= Limits::MPAR && !carried; ++s) carried = p.slots.Number(s) == k;
        if (!carried) continue;
        index[static_cast<std::size_t>(k)] = static_cast<int>(parameters_.size());
        parameters_.push_back(k);
        lower_.push_back(pv.lower[static_cast<std::size_t>(k)]);
        upper_.push_back(pv.upper[static_cast<std::size_t>(k)]);
    }
    std::vector<bool> met(parameters_.size(), false);
    const auto add = [&](float& value, int k, float multiplier) {
        if (!searched(k)) return;
        const int j = index[static_cast<std::size_t>(k)];
        assignments_.push_back({&value, j, multiplier, !met[static_cast<std::size_t>(j)]});
        met[static_cast<std::size_t>(j)] = true;
    };
    for (int i = 0; i < p.Nat; ++i) {
        AtomRecord& a = store.atoms[static_cast<std::size_t>(p.firstAtom + i)];
        for (int s = 1; s <= Limits::NAT_P; ++s) add(a.slots.Value(s), a.slots.Number(s), a.slots.Code(s));
    }
    for (int s = 1; s <= Limits::MPAR; ++s) add(p.slots.Value(s), p.slots.Number(s), p.slots.Code(s));
    shift_.assign(parameters_.size(), 0.0f);
    trial_.assign(parameters_.size(), 0.0f);
    slots_ = std::max(store.search.solutions, 1);
    bestRF2_.assign(static_cast<std::size_t>(slots_), kEmptySlot);
    bestValues_.assign(static_cast<std::size_t>(slots_) * parameters_.size(), 0.0f);
}

void PhaseSearch::Apply(std::span<const float> values) {
    for (const Assignment& a : assignments_) {
        const auto j = static_cast<std::size_t>(a.parameter);
        if (a.first) {
            shift_[j] = values[j] - *a.value;
            *a.value = values[j];
        } else {
            *a.value += a.multiplier * shift_[j];
        }
    }
}

// Ranks a trial: it takes the first slot whose RF2 is larger, and the slots
// below move down by one. A trial that ties a kept solution is not taken at
// all: the earlier one stays, and a configuration met again (a phase whose
// values no searched parameter moves scores the same every trial) does not
// fill the empty slots with copies of itself.
void PhaseSearch::Offer(float rf2) {
    int j = 0;
    while (j < slots_ && !(bestRF2_[static_cast<std::size_t>(j)] > rf2)) {
        if (bestRF2_[static_cast<std::size_t>(j)] == rf2) return;
        ++j;
    }
    if (j == slots_) return;
    ++accepted_;
    MessageLog& log = store_.log;
    if (accepted_ % kTitleEvery == 1) {
        log.LogLine(" ");
        log.WriteRaw(grid_ ? " **** GRID SEARCH FOR STARTING CONFIGURATION ****"
                          : " **** MONTECARLO SEARCH FOR STARTING CONFIGURATION ****");
        log.LogLine(" ");
    }
    log.LogLine(Record().A(" => RF2-Factor for the best").I(j + 1, 2).A("th solution: ").F(rf2, 8, 3).str());
    const std::size_t n = parameters_.size();
    const auto at = static_cast<std::size_t>(j);
    std::copy_backward(bestRF2_.begin() + static_cast<std::ptrdiff_t>(at), bestRF2_.end() - 1, bestRF2_.end());
    std::copy_backward(bestValues_.begin() + static_cast<std::ptrdiff_t>(at * n), bestValues_.end() - static_cast<std::ptrdiff_t>(n),
                       bestValues_.end());
    bestRF2_[at] = rf2;
    std::copy(trial_.begin(), trial_.end(), bestValues_.begin() + static_cast<std::ptrdiff_t>(at * n));
}

void PhaseSearch::Progress(long long done, long long total) const {
    const float best = bestRF2_[0];
    Record line;
    line.A(" => Configurations tested: ").I(done, 10).A(" of ").I(total, 10);
    if (best < kEmptySlot) line.A("   best RF2: ").F(best, 8, 3);
    store_.log.LogLine(line.str());
}

// Points per parameter of the grid: the largest m with m^n <= the trials asked.
long long GridPoints(long long trials, std::size_t n) {
    if (n == 0) return 1;
    long long m = 1;
    const auto fits = [&](long long c) {
        long long product = 1;
        for (std::size_t i = 0; i < n; ++i) {
            if (product > trials / c) return false;
            product *= c;
        }
        return product <= trials;
    };
    while (fits(m + 1)) ++m;
    return m;
}

// The values of the next trial: uniform between the limits, or for the grid
// the centre of cell odometer[j] of `points` equal cells, the odometer then
// advanced by one.
void PhaseSearch::Draw(std::mt19937& engine, long long points, std::vector<long long>& odometer) {
    const std::size_t n = parameters_.size();
    for (std::size_t j = 0; j < n; ++j) {
        const double u = grid_ ? (static_cast<double>(odometer[j]) + 0.5) / static_cast<double>(points)
                               : static_cast<double>(engine()) / 4294967296.0;
        trial_[j] = static_cast<float>(lower_[j] + u * (static_cast<double>(upper_[j]) - lower_[j]));
    }
    for (std::size_t j = 0; j < n && grid_; ++j) {
        if (++odometer[j] < points) break;
        odometer[j] = 0;
    }
}

// Scores the configurations of the search; returns how many.
long long PhaseSearch::Trials(TrialScorer& scorer, std::mt19937& engine) {
    const std::size_t n = parameters_.size();
    const long long configurations = store_.search.configurations;
    long long points = 1, trials = configurations;
    std::vector<long long> odometer(n, 0);
    if (grid_) {
        points = GridPoints(configurations, n);
        trials = 1;
        for (std::size_t i = 0; i < n; ++i) trials *= points;
        for (const int u : {unit::kListing, unit::kSummary})
            store_.units[u].WriteLine(Record().A(" => Grid of").I(points, 6).A(" points per parameter:").I(trials, 10)
                                          .A(" configurations").str());
    }
    const long long every = std::max<long long>(trials / kProgressLines, 1);
    for (long long t = 1; t <= trials; ++t) {
        Draw(engine, points, odometer);
        Apply(trial_);
        Offer(scorer.RF2());
        if (trials >= kProgressLines && t % every == 0) Progress(t, trials);
    }
    return trials;
}

void PhaseSearch::Run(std::mt19937& engine, PhaseSearchResult& result) {
    ModelStore& st = store_;
    const ObservationPhase& block = st.intensities.phases[static_cast<std::size_t>(phase_)];
    const int asked = st.search.observations;
    const int used = asked <= 0 || asked > block.count ? block.count : asked;
    result.phase = phase_;
    result.used = used;
    result.parameters = parameters_;

    // One configuration asked: the starting model is scored below, unranked.
    if (st.search.configurations > 1) {
        TrialScorer scorer(st, phase_, used);
        if (scorer.SumIobs() > 0.0) {
            result.trials = Trials(scorer, engine);
        } else {
            const std::string line = Record().A(" => No significant observation among those used for phase")
                                         .I(phase_ + 1, 3).A(": no configuration is tested").str();
            st.log.LogLine(line);
            st.units[unit::kListing].WriteLine(line);
        }
    }

    // The best configuration into the model, scored with all observations.
    const std::size_t n = parameters_.size();
    const auto filled = static_cast<std::size_t>(
        std::count_if(bestRF2_.begin(), bestRF2_.end(), [](float r) { return r < kEmptySlot; }));
    if (filled > 0) Apply(std::span<const float>(bestValues_.data(), n));
    TrialScorer all(st, phase_, block.count);
    result.finalRF2 = all.SumIobs() > 0.0 ? all.RF2() : 0.0f;
    st.log.LogLine(Record().A(" => RF2-Factor for the best solution (all reflections): ").F(result.finalRF2, 8, 3).str());
    st.intensities.phases[static_cast<std::size_t>(phase_)].RF2 = result.finalRF2;
    for (std::size_t s = 0; s < filled; ++s) {
        result.RF2.push_back(bestRF2_[s]);
        const auto from = bestValues_.begin() + static_cast<std::ptrdiff_t>(s * n);
        result.values.emplace_back(from, from + static_cast<std::ptrdiff_t>(n));
    }
}

// The listing of a phase's best configurations, to the screen, the listing
// and the summary.
void WriteBestConfigurations(ModelStore& store, const PhaseSearchResult& r) {
    const auto both = [&](const std::string& line) {
        store.units[unit::kListing].WriteLine(line);
        store.units[unit::kSummary].WriteLine(line);
    };
    const auto all = [&](const std::string& line) {
        store.log.LogLine(line);
        both(line);
    };
    const char* const title = "     => BEST STARTING CONFIGURATIONS FOR PHASE:";
    both("");
    both(Record().X(5).A(title).I(r.phase + 1, 3).str());
    both("");
    store.log.LogValue(title, r.phase + 1, 0.0, 1);
    // One line of 80 characters, blank-filled.
    std::string parameters = Record().A(" -> Configuration parameters (").I(r.used, 6).A(" reflections):").str();
    parameters.resize(80, ' ');
    all(parameters);
    all("");
    constexpr std::size_t kPerLine = 8;
    for (std::size_t s = 0; s < r.RF2.size(); ++s) {
        all(Record().A(" Sol#:").I(static_cast<long long>(s + 1), 2).A(" RF2=").F(r.RF2[s], 8, 3).A(" :: ").str());
        for (std::size_t i = 0; i < r.parameters.size(); i += kPerLine) {
            Record line;
            line.X(2);
            for (std::size_t j = i; j < std::min(i + kPerLine, r.parameters.size()); ++j) line.I(r.parameters[j], 9);
            all(line.str());
        }
        for (std::size_t i = 0; i < r.parameters.size(); i += kPerLine) {
            Record line;
            line.X(2);
            for (std::size_t j = i; j < std::min(i + kPerLine, r.parameters.size()); ++j) line.F(r.values[s][j], 9, 4);
            all(line.str());
        }
    }
}

// The solutions of all phases as the writer takes them: solution s holds
// each phase's s-th configuration (its best where the phase kept fewer).
std::vector<SearchSolution> SolutionFiles(const ModelStore& store, const std::vector<PhaseSearchResult>& results) {
    std::size_t count = 0;
    for (const PhaseSearchResult& r : results) count = std::max(count, r.RF2.size());
    // A parameter that no kept solution holds stays at its present value: that
    // of the first atom value carrying it.
    std::vector<float> present(static_cast<std::size_t>(std::max(store.parameters.MAXS, 0)), 0.0f);
    std::vector<bool> seen(present.size(), false);
    for (const AtomRecord& a : store.atoms)
        for (int slot = 1; slot <= Limits::NAT_P; ++slot) {
            const int k = a.slots.Number(slot);
            if (k < 1 || k > static_cast<int>(present.size()) || seen[static_cast<std::size_t>(k - 1)]) continue;
            present[static_cast<std::size_t>(k - 1)] = a.slots.Value(slot);
            seen[static_cast<std::size_t>(k - 1)] = true;
        }
    std::vector<SearchSolution> solutions(count);
    for (std::size_t s = 0; s < count; ++s) {
        solutions[s].values = present;
        solutions[s].phaseAgreement.assign(store.phases.size(), 0.0f);
        for (const PhaseSearchResult& r : results) {
            if (r.RF2.empty()) continue;
            const std::size_t from = std::min(s, r.RF2.size() - 1);
            for (std::size_t j = 0; j < r.parameters.size(); ++j)
                solutions[s].values[static_cast<std::size_t>(r.parameters[j] - 1)] = r.values[from][j];
            solutions[s].agreement = r.RF2[from];
            solutions[s].phaseAgreement[static_cast<std::size_t>(r.phase)] = r.RF2[from];
        }
    }
    return solutions;
}

}  // namespace

std::uint32_t SearchSeed(const ModelStore& store) {
    if (store.run.seed) return *store.run.seed;
    const auto ticks = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    return static_cast<std::uint32_t>(ticks ^ (ticks >> 32));
}

std::vector<PhaseSearchResult> ConfigurationSearch(ModelStore& store, std::uint32_t seed) {
    std::mt19937 engine(seed);
    if (store.model.Cry > 0) {
        const std::string line = Record().A(" => Seed of the random generator: ").I(seed, 10).str();
        store.log.LogLine(line);
        store.units[unit::kListing].WriteLine(line);
        store.units[unit::kSummary].WriteLine(line);
    }
    std::vector<PhaseSearchResult> results;
    for (int phase = 0; phase < static_cast<int>(store.phases.size()); ++phase) {
        if (!store.phases[static_cast<std::size_t>(phase)].IntegratedIntensities()) continue;
        PhaseSearch search(store, phase);
        results.emplace_back();
        search.Run(engine, results.back());
        WriteBestConfigurations(store, results.back());
    }
    const std::vector<SearchSolution> solutions = SolutionFiles(store, results);
    if (!solutions.empty()) WriteSearchSolutions(store, solutions);
    return results;
}

}  // namespace pellamar
