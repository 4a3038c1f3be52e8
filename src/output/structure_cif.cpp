#include "output/structure_cif.h"

#include <gemmi/cifdoc.hpp>
#include <gemmi/symmetry.hpp>
#include <gemmi/to_cif.hpp>

#include <cctype>
#include <cmath>
#include <numbers>
#include <sstream>

#include "crystal/site_symmetry.h"
#include "crystal/symmetry_operators.h"
#include "crystal/thermal_ellipsoid.h"
#include "io/safe_replace.h"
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

// The group of the operators among the settings of International Tables
// Vol. A as gemmi holds them; none for another setting.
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

// The name is that of the Tables' setting of the operators (the control
// file may use an older symbol, "F m 3 m"); operators of another setting
// keep the control file's symbol, unless the control file gave them
// explicitly, which leaves the operators alone.
void AddSymmetry(cif::Block& b, const PhaseRecord& phase) {
    const std::vector<SymOp> all = FullSet(phase.symmetry);
    if (const gemmi::SpaceGroup* sg = TablesGroup(all)) {
        b.set_pair("_space_group_name_H-M_alt", cif::quote(sg->xhm()));
        b.set_pair("_space_group_IT_number", std::to_string(sg->number));
    } else if (phase.Isy == 0) {
        b.set_pair("_space_group_name_H-M_alt", cif::quote(Stripped(phase.symbol)));
    }
    cif::Loop& ops = b.init_loop("_space_group_symop_", {"id", "operation_xyz"});
    int id = 0;
    for (const SymOp& op : all) ops.add_row({std::to_string(++id), OperatorText(op)});
}

void AddAtoms(cif::Block& b, ModelStore& store, int p, const CifInputs& in) {
    const PhaseRecord& phase = store.phases[static_cast<std::size_t>(p)];
    if (phase.Nat <= 0 || phase.Jbt == 4 || phase.Jbt == -4) return;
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
        const int m = SiteSymmetry(phase.symmetry, v(atom_slot::kX), v(atom_slot::kY), v(atom_slot::kZ), store.log)
                          .multiplicity;
        // The program's occupancy is the chemical one times m / M, the site's
        // share of the general position.
        const double toChemical = general / m;
        std::vector<std::string> row{cif::quote(label),
                                     cif::quote(CifTypeSymbol(atom.type, phase.Magnetic() && phase.Jbt != 10 &&
                                                                             phase.Jbt != -10)),
                                     Number(v(atom_slot::kX), s(atom_slot::kX)),
                                     Number(v(atom_slot::kY), s(atom_slot::kY)),
                                     Number(v(atom_slot::kZ), s(atom_slot::kZ)),
                                     Number(v(atom_slot::kOcc) * toChemical, s(atom_slot::kOcc) * toChemical, 5),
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

// The fraction form of a percentage R factor.
std::string Fraction(float percent) { return Number(percent / 100.0, 0.0, 5); }

void AddPattern(cif::Block& b, const ModelStore& store, const FinalPattern& pattern) {
    const Model& m = store.model;
    const bool tof = m.Job < 0;
    b.set_pair("_diffrn_radiation_probe", m.Job == 0 ? "x-ray" : "neutron");
    if (!tof) {
        if (m.Ratio > 0.0f && m.Lambda2 != m.lambda1) {
            cif::Loop& w = b.init_loop("_diffrn_radiation_", {"wavelength_id", "wavelength", "wavelength_wt"});
            w.add_row({"1", Number(m.lambda1), "1.0"});
            w.add_row({"2", Number(m.Lambda2), Number(m.Ratio, 0.0, 5)});
        } else {
            b.set_pair("_diffrn_radiation_wavelength", Number(m.lambda1));
        }
    }
    const SetFactors& f = store.agreement.all;
    b.set_pair("_pd_proc_ls_prof_R_factor", Fraction(f.Rp));
    b.set_pair("_pd_proc_ls_prof_wR_factor", Fraction(f.Rwp));
    b.set_pair("_pd_proc_ls_prof_wR_expected", Fraction(f.Rexp));
    b.set_pair("_refine_ls_goodness_of_fit_all", Number(std::sqrt(std::max(0.0f, f.chi2)), 0.0, 4));
    b.set_pair("_refine_ls_number_parameters", std::to_string(store.parameters.MAXS));
    const PatternData& d = store.pattern;
    if (m.Cry != 0 || d.NPTS <= 0) return;
    b.set_pair("_pd_proc_number_of_points", std::to_string(d.NPTS));
    cif::Loop& points = b.init_loop("_pd_", {tof ? "meas_time_of_flight" : "meas_2theta_scan", "proc_intensity_total",
                                             "proc_intensity_total_su", "calc_intensity_total",
                                             "proc_intensity_bkg_calc"});
    for (int i = 1; i <= d.NPTS; ++i) {
        const auto u = static_cast<std::size_t>(i);
        points.add_row({text::ShortestReal(d.X[u]), text::ShortestReal(pattern.yobs[u]),
                        text::ShortestReal(std::sqrt(std::max(0.0f, d.VARY[u]))), text::ShortestReal(pattern.ycalc[u]),
                        text::ShortestReal(d.BACKG[u])});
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
        AddCell(b, phase, p, inputs);
        AddSymmetry(b, phase);
        AddAtoms(b, store, p, inputs);
        if (p < Limits::NPHT) {
            b.set_pair("_refine_ls_R_I_factor", Fraction(store.agreement.RB[static_cast<std::size_t>(p)]));
            b.set_pair("_refine_ls_R_F_factor", Fraction(store.agreement.RF[static_cast<std::size_t>(p)]));
        }
    }
    const std::string id = code + "_pattern";
    doc.blocks.emplace_back(id);
    cif::Block& b = doc.blocks.back();
    b.set_pair("_pd_block_id", cif::quote(id));
    b.set_pair("_audit_creation_method", cif::quote("Pellamar Rietveld refinement"));
    // The weight fractions of the phases (Hill & Howard, 1987) where they are known.
    const bool fractions = inputs.weights.size() >= phaseBlocks.size();
    std::vector<std::string> tags{"id", "block_id"};
    if (fractions) tags.emplace_back("mass_%");
    cif::Loop& phases = b.init_loop("_pd_phase_", tags);
    for (std::size_t p = 0; p < phaseBlocks.size(); ++p) {
        std::vector<std::string> row{std::to_string(p + 1), phaseBlocks[p]};
        if (fractions) row.push_back(Number(inputs.weights[p].fraction, inputs.weights[p].fractionSigma, 2));
        phases.add_row(row);
    }
    AddPattern(b, store, pattern);
    std::ostringstream out;
    gemmi::cif::write_cif_to_stream(out, doc, cif::Style::Aligned);
    return out.str();
}

void WriteStructureCif(ModelStore& store, const FinalPattern& pattern, const CifInputs& inputs) {
    ReplaceFileSafely(Stripped(store.files.controlCode) + ".cif", StructureCifText(store, pattern, inputs), store.log);
}

}  // namespace pellamar
