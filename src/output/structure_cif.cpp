#include "output/structure_cif.h"

#include <gemmi/cifdoc.hpp>
#include <gemmi/symmetry.hpp>
#include <gemmi/to_cif.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <numbers>
#include <numeric>
#include <sstream>

#include "crystal/scattering_tables.h"
#include "crystal/site_symmetry.h"
#include "crystal/symmetry_operators.h"
#include "crystal/thermal_ellipsoid.h"
#include "io/safe_replace.h"
#include "output/cell_contents.h"
#include "output/magnetic_cif.h"
#include "pattern/background.h"
#include "pattern/peak_shapes.h"
#include "pattern/rigid_bodies.h"
#include "refine/agreement_factors.h"
#include "text/esd_notation.h"

namespace pellamar {

namespace {

namespace cif = gemmi::cif;

constexpr double kTwoPiSquared = 2.0 * std::numbers::pi * std::numbers::pi;
constexpr double kEightPiSquared = 4.0 * kTwoPiSquared;

// Block names are one word.
std::string BlockName(std::string name) {
    for (char& c : name)
        if (std::isspace(static_cast<unsigned char>(c)) != 0) c = '_';
    return name;
}

std::string Stripped(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

std::string Number(double value, double esd = 0.0, int plainDecimals = 6) {
    return text::ValueWithEsd(value, esd, plainDecimals);
}

// The standard deviation of a slot in the last update (0 without one).
float PhaseSigma(const CifInputs& in, int phase, int slot) {
    if (in.record == nullptr || static_cast<std::size_t>(phase) >= in.record->phases.size()) return 0.0f;
    return in.record->phases[static_cast<std::size_t>(phase)][static_cast<std::size_t>(slot - 1)].sigma;
}
float AtomSigma(const CifInputs& in, int atom, int slot) {
    if (in.record == nullptr || static_cast<std::size_t>(atom) >= in.record->atoms.size()) return 0.0f;
    return in.record->atoms[static_cast<std::size_t>(atom)][static_cast<std::size_t>(slot - 1)].sigma;
}

// The displacement tensor of an atom in the reduced form U^ij of Trueblood
// et al., Acta Cryst. A52 (1996) 770: beta_ij = 2 pi^2 a*_i a*_j U^ij. The
// isotropic B of the atom multiplies its structure factor as well, so it
// joins the tensor as U_iso cos(angle*_ij) (1 on the diagonal).
struct Displacement {
    std::array<double, 6> U{}, sigma{};  // U11 U22 U33 U12 U13 U23
    double Ueq = 0.0;
};

Displacement AnisotropicDisplacement(const PhaseRecord& phase, const AtomRecord& atom, const CifInputs& in,
                                     int atomIndex) {
    const auto& g = phase.reciprocalMetric;  // A B C F E D
    const std::array<double, 3> star{std::sqrt(double{g[0]}), std::sqrt(double{g[1]}), std::sqrt(double{g[2]})};
    // Pairs of beta11 ... beta23 and the cosines of the reciprocal angles.
    constexpr int kI[6] = {0, 1, 2, 0, 0, 1}, kJ[6] = {0, 1, 2, 1, 2, 2};
    const std::array<double, 6> cosine{1.0, 1.0, 1.0, g[5] / (2.0 * star[0] * star[1]),
                                       g[4] / (2.0 * star[0] * star[2]), g[3] / (2.0 * star[1] * star[2])};
    const double Uiso = atom.slots.Value(atom_slot::kBiso) / kEightPiSquared;
    const double sUiso = AtomSigma(in, atomIndex, atom_slot::kBiso) / kEightPiSquared;
    Displacement d;
    AnisotropicBetas total{};
    for (int n = 0; n < 6; ++n) {
        const double scale = kTwoPiSquared * star[kI[n]] * star[kJ[n]];
        const double beta = atom.slots.Value(atom_slot::kBeta + n);
        const double sBeta = AtomSigma(in, atomIndex, atom_slot::kBeta + n);
        d.U[n] = beta / scale + Uiso * cosine[n];
        d.sigma[n] = std::hypot(sBeta / scale, sUiso * cosine[n]);
        total[n] = d.U[n] * scale;
    }
    CellParameters cell{};
    for (int i = 0; i < 6; ++i) cell[static_cast<std::size_t>(i)] = phase.slots.Value(phase_slot::kCell + i);
    d.Ueq = ThermalEllipsoid(total, cell).Beq / kEightPiSquared;
    return d;
}

void AddCell(cif::Block& b, const PhaseRecord& phase, int p, const CifInputs& in) {
    static const char* kNames[6] = {"_cell_length_a", "_cell_length_b", "_cell_length_c",
                                    "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"};
    for (int i = 0; i < 6; ++i) {
        const int slot = phase_slot::kCell + i;
        b.set_pair(kNames[i], Number(phase.slots.Value(slot), PhaseSigma(in, p, slot), i < 3 ? 6 : 4));
    }
    if (static_cast<std::size_t>(p) < in.weights.size()) {
        const PhaseWeight& w = in.weights[static_cast<std::size_t>(p)];
        b.set_pair("_cell_volume", Number(w.volume, w.volumeSigma, 4));
    }
}

}  // namespace

const gemmi::SpaceGroup* TablesGroup(const std::vector<SymOp>& ops) {
    static_assert(gemmi::Op::DEN % kTranslationDenominator == 0);
    std::vector<gemmi::Op> list;
    for (const SymOp& o : ops) {
        gemmi::Op op{};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) op.rot[i][j] = o.R[i][j] * gemmi::Op::DEN;
            op.tran[i] = ModuloDenominator(o.t[i]) * (gemmi::Op::DEN / kTranslationDenominator);
        }
        list.push_back(op);
    }
    try {
        return gemmi::find_spacegroup_by_ops(gemmi::split_centering_vectors(list));
    } catch (const std::exception&) {
        return nullptr;
    }
}

namespace {

// The name is that of the Tables' setting of the operators (the control
// file may use an older symbol, "F m 3 m"); operators of another setting
// keep the control file's symbol, unless the control file gave them
// explicitly, which leaves the operators alone.
void AddSymmetry(cif::Block& b, const PhaseRecord& phase) {
    const std::vector<SymOp> all = FullSet(phase.symmetry);
    if (const gemmi::SpaceGroup* sg = TablesGroup(all)) {
        b.set_pair("_space_group_name_H-M_alt", cif::quote(sg->xhm()));
        b.set_pair("_space_group_IT_number", std::to_string(sg->number));
        b.set_pair("_space_group_crystal_system", sg->crystal_system_str());
    } else if (phase.Isy == 0) {
        b.set_pair("_space_group_name_H-M_alt", cif::quote(Stripped(phase.symbol)));
    }
    cif::Loop& ops = b.init_loop("_space_group_symop_", {"id", "operation_xyz"});
    int id = 0;
    for (const SymOp& op : all) ops.add_row({std::to_string(++id), OperatorText(op)});
}

// The site multiplicities of a phase's atoms (distinct positions in the cell).
std::vector<int> SiteMultiplicities(ModelStore& store, const PhaseRecord& phase) {
    std::vector<int> m;
    for (int a = phase.firstAtom; a < phase.firstAtom + phase.Nat; ++a) {
        const AtomRecord& atom = store.atoms[static_cast<std::size_t>(a)];
        const auto v = [&](int slot) { return atom.slots.Value(slot); };
        m.push_back(SiteSymmetry(phase.symmetry, v(atom_slot::kX), v(atom_slot::kY), v(atom_slot::kZ), store.log)
                        .multiplicity);
    }
    return m;
}

// A full site given as 1/M in single precision comes back as 1.00002: the
// excess below the last written place is rounding, not an occupancy.
double ChemicalOccupancy(double occupancy) { return occupancy > 1.0 && occupancy < 1.0 + 1.0e-4 ? 1.0 : occupancy; }

bool MagneticTypes(const PhaseRecord& phase) { return phase.Magnetic() && phase.Jbt != 10 && phase.Jbt != -10; }

bool HasAtomSites(const PhaseRecord& phase) { return phase.Nat > 0 && phase.Jbt != 4 && phase.Jbt != -4; }

void AddAtoms(cif::Block& b, ModelStore& store, int p, const CifInputs& in, const std::vector<int>& multiplicity) {
    const PhaseRecord& phase = store.phases[static_cast<std::size_t>(p)];
    if (!HasAtomSites(phase)) return;
    cif::Loop& sites = b.init_loop("_atom_site_", {"label", "type_symbol", "fract_x", "fract_y", "fract_z",
                                                   "occupancy", "symmetry_multiplicity", "adp_type",
                                                   "U_iso_or_equiv"});
    std::vector<std::vector<std::string>> aniso;
    const double general = phase.symmetry.Multiplicity();
    for (int a = phase.firstAtom; a < phase.firstAtom + phase.Nat; ++a) {
        const AtomRecord& atom = store.atoms[static_cast<std::size_t>(a)];
        const auto v = [&](int slot) { return atom.slots.Value(slot); };
        const auto s = [&](int slot) { return AtomSigma(in, a, slot); };
        const std::string label = Stripped(atom.label);
        const int m = multiplicity[static_cast<std::size_t>(a - phase.firstAtom)];
        // The program's occupancy is the chemical one times m / M, the site's
        // share of the general position.
        const double toChemical = general / m;
        std::vector<std::string> row{cif::quote(label),
                                     cif::quote(CifTypeSymbol(atom.type, MagneticTypes(phase))),
                                     Number(v(atom_slot::kX), s(atom_slot::kX)),
                                     Number(v(atom_slot::kY), s(atom_slot::kY)),
                                     Number(v(atom_slot::kZ), s(atom_slot::kZ)),
                                     Number(ChemicalOccupancy(v(atom_slot::kOcc) * toChemical),
                                            s(atom_slot::kOcc) * toChemical, 5),
                                     std::to_string(m)};
        if (AtomHasBetas(phase, atom)) {
            const Displacement d = AnisotropicDisplacement(phase, atom, in, a);
            row.push_back("Uani");
            row.push_back(Number(d.Ueq, 0.0, 5));
            std::vector<std::string> u{cif::quote(label)};
            for (int n = 0; n < 6; ++n) u.push_back(Number(d.U[n], d.sigma[n], 5));
            aniso.push_back(std::move(u));
        } else {
            row.push_back("Uiso");
            row.push_back(Number(v(atom_slot::kBiso) / kEightPiSquared, s(atom_slot::kBiso) / kEightPiSquared, 5));
        }
        sites.add_row(row);
    }
    if (!aniso.empty()) {
        cif::Loop& u = b.init_loop("_atom_site_aniso_", {"label", "U_11", "U_22", "U_33", "U_12", "U_13", "U_23"});
        for (const auto& row : aniso) u.add_row(row);
    }
}

// A count of a formula: "3", "0.5", "2.667"; 1 is left out.
std::string FormulaCount(double n) {
    if (std::abs(n - 1.0) < 5.0e-4) return {};
    std::string t = Number(n, 0.0, 3);
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
    return t;
}

// The formula in Hill's order (carbon, hydrogen, then the others by symbol;
// all by symbol without carbon), as the core dictionary asks.
std::string FormulaSum(const CellContents& contents, int Z) {
    std::vector<std::string> order;
    const bool carbon = contents.atoms.contains("C");
    if (carbon) order.emplace_back("C");
    if (carbon && contents.atoms.contains("H")) order.emplace_back("H");
    for (const auto& [element, n] : contents.atoms)
        if (n > 0.0 && !(carbon && (element == "C" || element == "H"))) order.push_back(element);
    std::string sum;
    for (const std::string& element : order) {
        if (!sum.empty()) sum += ' ';
        sum += element + FormulaCount(contents.atoms.at(element) / Z);
    }
    return sum;
}

// Z is the largest number of formula units the sites allow: the greatest
// common divisor of the site multiplicities.
int FormulaUnits(const std::vector<int>& multiplicity) {
    int z = 0;
    for (const int m : multiplicity) z = std::gcd(z, m);
    return std::max(z, 1);
}

// Formula, Z and the density from the atoms of the phase.
void AddChemistry(cif::Block& b, const ModelStore& store, int p, const std::vector<int>& multiplicity,
                  const CifInputs& in) {
    const PhaseRecord& phase = store.phases[static_cast<std::size_t>(p)];
    if (!HasAtomSites(phase) || MagneticTypes(phase)) return;
    const CellContents contents = CellContentsOf(store, p);
    const int Z = FormulaUnits(multiplicity);
    b.set_pair("_chemical_formula_sum", cif::quote(FormulaSum(contents, Z)));
    b.set_pair("_cell_formula_units_Z", std::to_string(Z));
    if (!contents.complete) return;
    b.set_pair("_chemical_formula_weight", Number(contents.mass / Z, 0.0, 2));
    if (static_cast<std::size_t>(p) < in.weights.size() && in.weights[static_cast<std::size_t>(p)].volume > 0.0f) {
        // g/cm^3 from u/A^3: 1 u = 1.66053907e-24 g, 1 A^3 = 1e-24 cm^3.
        constexpr double kGramsPerCubicCentimetre = 1.66053907;
        const double density = kGramsPerCubicCentimetre * contents.mass / in.weights[static_cast<std::size_t>(p)].volume;
        b.set_pair("_exptl_crystal_density_diffrn", Number(density, 0.0, 4));
    }
}

// The scattering of each atom type and where it comes from: the dispersion
// terms for X-rays, the coherent length for neutrons (the tables hold it in
// 1e-12 cm, the dictionary in fm).
void AddAtomTypes(cif::Block& b, const ModelStore& store, const PhaseRecord& phase) {
    if (!HasAtomSites(phase)) return;
    const Model& m = store.model;
    const bool magnetic = MagneticTypes(phase);
    const char* tables = magnetic      ? "<j0> magnetic form factors, International Tables Vol. C Table 4.4.5.1"
                         : m.Job == 0 ? "International Tables Vol. C Table 6.1.1.4"
                                      : "V. F. Sears, Neutron News 3(3) (1992) 26";
    std::vector<std::string> tags{"symbol", "scat_source"};
    if (!magnetic) {
        if (m.Job == 0) tags.insert(tags.end(), {"scat_dispersion_real", "scat_dispersion_imag"});
        else tags.emplace_back("scat_length_neutron");
    }
    cif::Loop& loop = b.init_loop("_atom_type_", tags);
    std::vector<std::string> types;
    for (int a = phase.firstAtom; a < phase.firstAtom + phase.Nat; ++a) {
        const AtomRecord& atom = store.atoms[static_cast<std::size_t>(a)];
        const std::string t = CifTypeSymbol(atom.type, magnetic);
        if (std::find(types.begin(), types.end(), t) != types.end()) continue;
        types.push_back(t);
        const bool own = atom.species >= 1 && atom.species <= std::abs(m.Nsc);
        std::vector<std::string> row{cif::quote(t), cif::quote(own ? "given in the control file" : tables)};
        if (!magnetic) {
            const bool known = atom.species >= 1 && atom.species <= SpeciesTable::N_spe;
            const Species none{};
            const Species& sp = known ? m.species(atom.species) : none;
            if (m.Job == 0) {
                row.push_back(Number(sp.Dfp, 0.0, 4));
                row.push_back(Number(sp.Dfpp, 0.0, 4));
            } else {
                constexpr double kFemtometresPerTableUnit = 10.0;
                row.push_back(Number(kFemtometresPerTableUnit * sp.Dfp, 0.0, 4));
            }
        }
        loop.add_row(row);
    }
}

// Whether a loop of the rows can be written: some rows, none a satellite
// (which has no integer indices in the cell; a comment says they are left
// out).
bool Exportable(cif::Block& b, const std::vector<PhaseFileReflection>& rows) {
    const bool satellites = std::any_of(rows.begin(), rows.end(), [](const PhaseFileReflection& r) {
        return r.vector != std::array<float, 3>{float(r.h), float(r.k), float(r.l)};
    });
    if (satellites) b.items.emplace_back(cif::CommentArg{"# satellite reflections are not exported"});
    return !rows.empty() && !satellites;
}

// The phase's reflections that the agreement factors took (none inside an
// excluded region or beyond the pattern, whose F^2 the last pass did not
// form), without the second-wavelength copies. Satellites have no integer
// indices in the cell. The phase is named by its block, as the powder
// dictionary's phase id is.
void AddReflections(cif::Block& b, const std::string& id, int p, const CifInputs& in) {
    if (static_cast<std::size_t>(p) >= in.reflections.size()) return;
    const std::vector<PhaseFileReflection>& rows = in.reflections[static_cast<std::size_t>(p)];
    if (!Exportable(b, rows)) return;
    cif::Loop& loop = b.init_loop("", {"_pd_refln_phase_id", "_refln_index_h", "_refln_index_k", "_refln_index_l",
                                       "_refln_symmetry_multiplicity", "_refln_d_spacing", "_refln_F_squared_calc",
                                       "_refln_F_squared_meas", "_refln_intensity_calc", "_refln_intensity_meas"});
    for (const PhaseFileReflection& r : rows) {
        if (r.code >= 2 || !r.observed) continue;
        loop.add_row({id, std::to_string(r.h), std::to_string(r.k), std::to_string(r.l),
                      std::to_string(r.multiplicity), text::ShortestReal(r.d), text::ShortestReal(r.F2),
                      text::ShortestReal(r.F2obs), text::ShortestReal(r.Icalc), text::ShortestReal(r.Iobs)});
    }
}

// The fraction form of a percentage R factor.
std::string Fraction(float percent) { return Number(percent / 100.0, 0.0, 5); }

// A phase refined against integrated intensities: its observations on the
// observed scale (the calculated values carry the scale and the corrections
// of the refinement), the significant ones (Iobs >= RMub sigma) marked "o",
// so that the R factors of the listing follow from the loop; then the
// factors themselves. Single-crystal files give F^2, powder clusters
// intensities.
void AddObservations(cif::Block& b, const ModelStore& store, int p, const CifInputs& in) {
    const PhaseRecord& phase = store.phases[static_cast<std::size_t>(p)];
    const ObservationPhase& block = store.intensities.phases[static_cast<std::size_t>(p)];
    const bool squared = block.kind < kPowderClusters;
    b.set_pair("_refine_ls_structure_factor_coef", squared ? "Fsqd" : "Inet");
    if (squared) b.set_pair("_refine_ls_R_factor_gt", Fraction(block.RF));
    b.set_pair("_refine_ls_R_Fsqd_factor", Fraction(block.RF2));
    b.set_pair("_refine_ls_wR_factor_gt", Fraction(block.RF2w));
    b.set_pair("_refine_ls_goodness_of_fit_gt", Number(std::sqrt(std::max(0.0f, block.chi2)), 0.0, 4));
    b.set_pair("_reflns_threshold_expression",
               cif::quote((squared ? "F^2^ >= " : "I >= ") + text::ShortestReal(phase.RMub) +
                          (squared ? " \\s(F^2^)" : " \\s(I)")));
    b.set_pair("_reflns_number_total", std::to_string(block.count));
    b.set_pair("_reflns_number_gt", std::to_string(block.Nobs));
    if (static_cast<std::size_t>(p) >= in.observations.size()) return;
    const std::vector<PhaseFileReflection>& rows = in.observations[static_cast<std::size_t>(p)];
    if (!Exportable(b, rows)) return;
    const char* calc = squared ? "F_squared_calc" : "intensity_calc";
    const char* meas = squared ? "F_squared_meas" : "intensity_meas";
    const char* sigma = squared ? "F_squared_sigma" : "intensity_sigma";
    cif::Loop& loop = b.init_loop("_refln_", {"index_h", "index_k", "index_l", calc, meas, sigma, "observed_status"});
    for (const PhaseFileReflection& r : rows)
        loop.add_row({std::to_string(r.h), std::to_string(r.k), std::to_string(r.l), text::ShortestReal(r.Icalc),
                      text::ShortestReal(r.Iobs), text::ShortestReal(r.sigma), r.observed ? "o" : "<"});
}

// A user model's generated atoms carry their propagated esds in a copy of
// the update record.
struct GeneratedSigmas {
    UpdateRecord record;
    CifInputs in;
    GeneratedSigmas(const CifInputs& original, const std::vector<GeneratedAtom>& atoms, std::size_t atomCount)
        : in(original) {
        if (atoms.empty()) return;
        if (original.record != nullptr) record = *original.record;
        record.atoms.resize(atomCount);
        for (const GeneratedAtom& g : atoms) {
            auto& sigma = record.atoms[static_cast<std::size_t>(g.atom)];
            for (int k = 0; k < 3; ++k)
                sigma[static_cast<std::size_t>(atom_slot::kX + k - 1)].sigma = static_cast<float>(g.sx[static_cast<std::size_t>(k)]);
            for (int m = 0; m < atom_slot::kBetaCount; ++m)
                sigma[static_cast<std::size_t>(atom_slot::kBeta + m - 1)].sigma = static_cast<float>(g.sbeta[static_cast<std::size_t>(m)]);
        }
        in.record = &record;
    }
};

void AddPhase(cif::Block& b, const std::string& id, ModelStore& store, int p, const CifInputs& original) {
    std::vector<GeneratedAtom> generated;
    const GeneratedCrystalView view(PhaseAtomsOf(store, p), ScatteringEntriesOf(store), store.normal, &generated);
    const GeneratedSigmas sigmas(original, generated, store.atoms.size());
    const CifInputs& in = sigmas.in;
    const PhaseRecord& phase = store.phases[static_cast<std::size_t>(p)];
    const std::vector<int> multiplicity = SiteMultiplicities(store, phase);
    AddChemistry(b, store, p, multiplicity, in);
    AddCell(b, phase, p, in);
    AddSymmetry(b, phase);
    const bool observations = phase.IntegratedIntensities() && p < Limits::NPHT;
    if (observations) {
        // The wavelength of the phase's observation file.
        b.set_pair("_diffrn_radiation_wavelength",
                   Number(store.intensities.phases[static_cast<std::size_t>(p)].wavelength));
    } else if (store.model.Job >= 0) {
        b.set_pair("_diffrn_radiation_wavelength", Number(store.model.lambda1));
    }
    AddAtomTypes(b, store, phase);
    AddAtoms(b, store, p, in, multiplicity);
    if (phase.Magnetic() && !AddMagneticStructure(b, store, p, in.record)) {
        // A model no Shubnikov group describes (propagation vectors, phases,
        // imaginary moments): say so rather than pass the phase off as a
        // plain crystal structure.
        b.items.emplace_back(cif::CommentArg{"# magnetic phase: the magnetic moments and the magnetic symmetry are not exported"});
        b.set_pair("_refine_special_details",
                   cif::quote("Magnetic phase: the atoms carry magnetic moments, which this file does not give."));
    }
    if (observations) {
        AddObservations(b, store, p, in);
        return;
    }
    if (p < Limits::NPHT) {
        b.set_pair("_refine_ls_R_I_factor", Fraction(store.agreement.RB[static_cast<std::size_t>(p)]));
        if (!phase.Magnetic())
            b.set_pair("_refine_ls_R_factor_all", Fraction(store.agreement.RF[static_cast<std::size_t>(p)]));
    }
    AddReflections(b, id, p, in);
}

// The X-ray tube line of a wavelength among the program's anodes.
std::string RadiationType(const Model& m) {
    if (m.Job != 0) return "neutron";
    static const char* kAnodeNames[kAnodes] = {"Cr", "Fe", "Cu", "Mo", "Ag"};
    for (int i = 0; i < kAnodes; ++i)
        if (std::abs(AnodeWavelengths()[static_cast<std::size_t>(i)] - m.lambda1) < 2.0e-3f)
            return std::string(kAnodeNames[i]) + (m.Ratio > 0.0f && m.Lambda2 != m.lambda1 ? " K\\a" : " K\\a~1~");
    return "x-ray";
}

void AddRadiation(cif::Block& b, const ModelStore& store) {
    const Model& m = store.model;
    b.set_pair("_diffrn_radiation_probe", m.Job == 0 ? "x-ray" : "neutron");
    b.set_pair("_diffrn_radiation_type", cif::quote(RadiationType(m)));
    if (m.Job < 0) {
        // t = Zero + Dtt1 d + Dtt2 d^2 in microseconds; the bank's 2theta
        // from the 2 sin(theta) the control file holds.
        const float twoSin = m.GlobalValue(global_slot::kTwoSinTheta);
        if (twoSin > 0.0f && twoSin <= 2.0f) {
            const double bank = 2.0 * std::asin(twoSin / 2.0) * 180.0 / std::numbers::pi;
            b.set_pair("_pd_meas_2theta_fixed", Number(bank, 0.0, 4));
        }
        cif::Loop& calibration = b.init_loop("_pd_calib_d_to_tof.", {"id", "power", "coeff"});
        calibration.add_row({"Zero", "0", Number(m.GlobalValue(global_slot::kZero), 0.0, 5)});
        calibration.add_row({"Dtt1", "1", Number(m.GlobalValue(global_slot::kDtt1), 0.0, 5)});
        calibration.add_row({"Dtt2", "2", Number(m.GlobalValue(global_slot::kDtt2), 0.0, 6)});
        return;
    }
    if (m.Cry != 0) {
        // No pattern: the wavelength is that of the observation files.
        for (std::size_t p = 0; p < store.phases.size() && p < Limits::NPHT; ++p)
            if (store.phases[p].IntegratedIntensities()) {
                b.set_pair("_diffrn_radiation_wavelength", Number(store.intensities.phases[p].wavelength));
                break;
            }
        return;
    }
    if (m.Ratio > 0.0f && m.Lambda2 != m.lambda1) {
        cif::Loop& w = b.init_loop("_diffrn_radiation_", {"wavelength_id", "wavelength", "wavelength_wt"});
        w.add_row({"1", Number(m.lambda1), "1.0"});
        w.add_row({"2", Number(m.Lambda2), Number(m.Ratio, 0.0, 5)});
    } else {
        b.set_pair("_diffrn_radiation_wavelength", Number(m.lambda1));
    }
    // The program adds Zero to the calculated positions; the dictionary's
    // offset is what corrects the measured angle.
    b.set_pair("_pd_calib_2theta_offset", Number(-m.GlobalValue(global_slot::kZero), 0.0, 5));
}

const char* BackgroundWords(const Model& m) {
    switch (SelectBackgroundModel(m.Nba, m.backgroundSign)) {
        case BackgroundModel::kPolynomial: return "polynomial of six terms about Bkpos";
        case BackgroundModel::kSineSum: return "polynomial and six Debye-like terms sin(Qr)/(Qr)";
        case BackgroundModel::kPolynomial12: return "polynomial of twelve terms";
        case BackgroundModel::kFile: return "read from a file, scaled and shifted: a B[(1 + c) x + d] + b";
        case BackgroundModel::kFourierFilter: return "read from a file and adjusted by Fourier filtering after every cycle";
        case BackgroundModel::kLinear: return "linear interpolation between the points given";
        case BackgroundModel::kSpline: return "cubic-spline interpolation between the points given";
    }
    return "?";
}

// Per phase, "phase n: ..." joined by "; "; the text alone when every
// phase has the same.
template <typename Words>
std::string PerPhase(const ModelStore& store, Words words) {
    std::vector<std::string> texts;
    for (const PhaseRecord& phase : store.phases) texts.push_back(words(phase));
    if (std::adjacent_find(texts.begin(), texts.end(), std::not_equal_to<>()) == texts.end())
        return texts.empty() ? std::string("none") : texts.front();
    std::string text;
    for (std::size_t p = 0; p < texts.size(); ++p)
        text += (p == 0 ? "" : "; ") + std::string("phase ") + std::to_string(p + 1) + ": " + texts[p];
    return text;
}

std::string PreferredOrientationWords(const Model& m, const PhaseRecord& phase) {
    const float G1 = phase.slots.Value(phase_slot::kPref1), G2 = phase.slots.Value(phase_slot::kPref2);
    // exp(G1 alpha^2) is 1 for G1 = 0, as is the March function for G1 = 1.
    const bool none = m.Nor == 1 ? (G1 == 1.0f || G2 == 1.0f) : (G1 == 0.0f || G2 == 1.0f);
    if (none) return "none";
    std::string text = m.Nor == 1 ? "March-Dollase function P = G2 + (1 - G2) (G1^2^ cos^2^\\a + sin^2^\\a/G1)^-3/2^"
                                  : "exponential function P = G2 + (1 - G2) exp(G1 \\a^2^)";
    return text + " about [" + text::ShortestReal(phase.Pr1) + " " + text::ShortestReal(phase.Pr2) + " " +
           text::ShortestReal(phase.Pr3) + "], G1 = " + text::ShortestReal(G1) + ", G2 = " + text::ShortestReal(G2);
}

// The refinement: weights, counts, functions and the largest shift.
void AddRefinement(cif::Block& b, const ModelStore& store, const CifInputs& in) {
    const Model& m = store.model;
    b.set_pair("_refine_ls_weighting_scheme", m.Iwg == 2 ? "unit" : m.Iwg == 1 ? "calc" : "sigma");
    const char* variance = m.Cry != 0 ? "w = 1/\\s^2^, the variance of the observation"
                                       : "w = 1/\\s^2^(y~obs~), the variance of the count";
    b.set_pair("_refine_ls_weighting_details",
               cif::quote(m.Iwg == 2 ? "w = 1" : m.Iwg == 1 ? "maximum-likelihood weights" : variance));
    b.set_pair("_refine_ls_number_parameters", std::to_string(store.parameters.MAXS));
    int restraints = 0;
    for (const PhaseRecord& phase : store.phases) restraints += phase.Dis + phase.Mom;
    b.set_pair("_refine_ls_number_restraints", std::to_string(restraints));
    if (in.record != nullptr)
        b.set_pair("_refine_ls_shift/su_max", Number(in.record->largestShiftOverSigma, 0.0, 4));
    // Without a pattern the fit is that of the observations, in their phases' blocks.
    if (m.Cry != 0) return;
    b.set_pair("_pd_proc_ls_profile_function",
               cif::quote(PerPhase(store, [](const PhaseRecord& p) { return std::string(PeakShapeOf(p.Npr).words); })));
    b.set_pair("_pd_proc_ls_background_function", cif::quote(BackgroundWords(m)));
    b.set_pair("_pd_proc_ls_pref_orient_corr",
               cif::quote(PerPhase(store, [&](const PhaseRecord& p) { return PreferredOrientationWords(m, p); })));
    std::string regions;
    for (int e = 0; e < m.Nex; ++e) {
        const auto u = static_cast<std::size_t>(e);
        regions += (regions.empty() ? "" : ", ") + text::ShortestReal(m.excludedFrom[u]) + " to " +
                   text::ShortestReal(m.excludedTo[u]);
    }
    b.set_pair("_pd_proc_info_excluded_regions",
               cif::quote(regions.empty() ? "none"
                                          : std::string(m.Job < 0 ? "time of flight (microseconds) " : "2\\q (degrees) ") +
                                                regions + "; their points have weight 0"));
    const SetFactors& f = store.agreement.all;
    b.set_pair("_pd_proc_ls_prof_R_factor", Fraction(f.Rp));
    b.set_pair("_pd_proc_ls_prof_wR_factor", Fraction(f.Rwp));
    b.set_pair("_pd_proc_ls_prof_wR_expected", Fraction(f.Rexp));
    b.set_pair("_refine_ls_goodness_of_fit_all", Number(std::sqrt(std::max(0.0f, f.chi2)), 0.0, 4));
}

// The points with the weights of the agreement factors: 1/variance, and 0
// for a point of an excluded region, so that Rwp follows from the loop.
void AddPoints(cif::Block& b, const ModelStore& store, const FinalPattern& pattern) {
    const Model& m = store.model;
    const PatternData& d = store.pattern;
    if (m.Cry != 0 || d.NPTS <= 0) return;
    const bool tof = m.Job < 0;
    if (!tof) {
        b.set_pair("_pd_meas_2theta_range_min", text::ShortestReal(d.X[1]));
        b.set_pair("_pd_meas_2theta_range_max", text::ShortestReal(d.X[static_cast<std::size_t>(d.NPTS)]));
        if (d.CONSTEP == 1) b.set_pair("_pd_meas_2theta_range_inc", text::ShortestReal(d.STEP));
    }
    b.set_pair("_pd_proc_number_of_points", std::to_string(d.NPTS));
    const ExcludedPoints excluded = ExcludedPointRanges(d, m.excludedFrom, m.excludedTo, m.Nex);
    cif::Loop& points = b.init_loop("_pd_", {tof ? "meas_time_of_flight" : "meas_2theta_scan", "proc_intensity_total",
                                             "calc_intensity_total", "proc_intensity_bkg_calc", "proc_ls_weight"});
    for (int i = 1; i <= d.NPTS; ++i) {
        const auto u = static_cast<std::size_t>(i);
        const float weight = excluded.Contains(i) || d.VARY[u] <= 0.0f ? 0.0f : 1.0f / d.VARY[u];
        // The dictionary knows no negative calculated intensity: a background
        // function that dips below 0 is written as 0 there.
        points.add_row({text::ShortestReal(d.X[u]), text::ShortestReal(pattern.yobs[u]),
                        text::ShortestReal(std::max(0.0f, pattern.ycalc[u])),
                        text::ShortestReal(std::max(0.0f, d.BACKG[u])), text::ShortestReal(weight)});
    }
}

}  // namespace

std::string CifTypeSymbol(const std::string& type, bool magneticKey) {
    std::string t = Stripped(type);
    if (magneticKey && t.size() > 1 && (t[0] == 'M' || t[0] == 'm')) t.erase(0, 1);
    std::size_t n = 0;
    std::string symbol;
    while (n < t.size() && n < 2 && std::isalpha(static_cast<unsigned char>(t[n])) != 0) {
        const auto c = static_cast<unsigned char>(t[n]);
        symbol += static_cast<char>(n == 0 ? std::toupper(c) : std::tolower(c));
        ++n;
    }
    if (symbol.empty()) return t;
    // The charge: "+2", "2+" or, for a magnetic key, a bare number (a cation).
    char sign = magneticKey ? '+' : '\0';
    std::string digits;
    for (; n < t.size(); ++n) {
        const char c = t[n];
        if (c == '+' || c == '-') sign = c;
        else if (std::isdigit(static_cast<unsigned char>(c)) != 0) digits += c;
        else break;
    }
    if (sign != '\0' && !digits.empty()) symbol += digits + sign;
    return symbol;
}

std::string StructureCifText(ModelStore& store, const FinalPattern& pattern, const CifInputs& inputs) {
    const std::string code = BlockName(Stripped(store.files.controlCode));
    cif::Document doc;
    std::vector<std::string> phaseBlocks;
    for (int p = 0; p < static_cast<int>(store.phases.size()); ++p) {
        const PhaseRecord& phase = store.phases[static_cast<std::size_t>(p)];
        const std::string id = code + "_phase" + std::to_string(p + 1);
        phaseBlocks.push_back(id);
        doc.blocks.emplace_back(id);
        cif::Block& b = doc.blocks.back();
        b.set_pair("_pd_block_id", cif::quote(id));
        b.set_pair("_pd_phase_name", cif::quote(Stripped(phase.name).empty() ? id : Stripped(phase.name)));
        AddPhase(b, id, store, p, inputs);
    }
    const std::string id = code + "_pattern";
    doc.blocks.emplace_back(id);
    cif::Block& b = doc.blocks.back();
    b.set_pair("_pd_block_id", cif::quote(id));
    b.set_pair("_audit_creation_method", cif::quote("Pellamar Rietveld refinement"));
    b.set_pair("_computing_structure_refinement", cif::quote("Pellamar " PELLAMAR_VERSION));
    // The weight fractions of the phases (Hill & Howard, 1987) where they are known.
    const bool fractions = inputs.weights.size() >= phaseBlocks.size();
    std::vector<std::string> tags{"block_id"};
    if (fractions) tags.emplace_back("mass_%");
    cif::Loop& phases = b.init_loop("_pd_phase_", tags);
    for (std::size_t p = 0; p < phaseBlocks.size(); ++p) {
        std::vector<std::string> row{phaseBlocks[p]};
        if (fractions) row.push_back(Number(inputs.weights[p].fraction, inputs.weights[p].fractionSigma, 2));
        phases.add_row(row);
    }
    AddRadiation(b, store);
    AddRefinement(b, store, inputs);
    AddPoints(b, store, pattern);
    std::ostringstream out;
    gemmi::cif::write_cif_to_stream(out, doc, cif::Style::Aligned);
    return out.str();
}

void WriteStructureCif(ModelStore& store, const FinalPattern& pattern, const CifInputs& inputs) {
    ReplaceFileSafely(Stripped(store.files.controlCode) + ".cif", StructureCifText(store, pattern, inputs), store.log);
}

}  // namespace pellamar
