#include "run/cif_template.h"

// gemmi writes numbers through the C library here (we write no CIF), so
// that the stb_sprintf headers, which Debian's gemmi-dev leaves out, are not
// needed.
#define USE_STD_SNPRINTF 1
#include <gemmi/cif.hpp>
#include <gemmi/smcif.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <vector>

#include "controlfile/item_ranges.h"
#include "crystal/cell.h"
#include "crystal/scattering_tables.h"
#include "data/value_ranges.h"
#include "crystal/symmetry_operators.h"
#include "io/program_stop.h"
#include "output/structure_cif.h"
#include "run/job_driver.h"
#include "run/template_file.h"

namespace pellamar {

namespace {

constexpr double kEightPiSquared = 8.0 * std::numbers::pi * std::numbers::pi;

// Ends the run naming the CIF item (and the site) that the program cannot
// take into a control file.
[[noreturn]] void RefuseItem(MessageLog& log, const std::string& cifPath, const std::string& item,
                             const std::string& problem) {
    log.FatalBox(" => The CIF file " + cifPath + " cannot make a template: " + item + ": " + problem);
}

// The value of `tag` (of site `site` when not empty) by the range table.
double CheckedItem(MessageLog& log, const std::string& cifPath, const char* tag, double value,
                   const std::string& site = {}) {
    const std::string problem = ValueRangeProblem("CIF", tag, value);
    if (!problem.empty()) RefuseItem(log, cifPath, site.empty() ? std::string(tag) : tag + (" of site " + site), problem);
    return value;
}

// The structure and what the block says of its setting: its operators
// (as written) and its Hall symbol, where it gives them.
struct CifStructure {
    gemmi::SmallStructure st;
    std::vector<std::string> symops;
    std::string hall;
};

CifStructure ReadStructure(MessageLog& log, const std::string& cifPath) {
    try {
        gemmi::cif::Document document = gemmi::cif::read_file(cifPath);
        for (gemmi::cif::Block& block : document.blocks) {
            if (!block.find_values("_atom_site_fract_x")) continue;
            // The cell as the file gives it: "?" or a word is named here, not
            // left to a cell of 1 A.
            for (const char* tag : {"_cell_length_a", "_cell_length_b", "_cell_length_c", "_cell_angle_alpha",
                                    "_cell_angle_beta", "_cell_angle_gamma"}) {
                const std::string* value = block.find_value(tag);
                if (value == nullptr) RefuseItem(log, cifPath, tag, "not given");
                CheckedItem(log, cifPath, tag, gemmi::cif::as_number(*value));
            }
            CifStructure cs;
            gemmi::SmallStructure& st = cs.st;
            st = gemmi::make_small_structure_from_block(block);
            for (const char* tag : {"_space_group_symop_operation_xyz", "_symmetry_equiv_pos_as_xyz"}) {
                const gemmi::cif::Column column = block.find_values(tag);
                for (const std::string& op : column)
                    if (!gemmi::cif::is_null(op)) cs.symops.push_back(gemmi::cif::as_string(op));
                if (!cs.symops.empty()) break;
            }
            for (const char* tag : {"_space_group_name_Hall", "_symmetry_space_group_name_Hall"}) {
                const std::string* value = block.find_value(tag);
                if (value != nullptr && !gemmi::cif::is_null(*value)) {
                    cs.hall = gemmi::cif::as_string(*value);
                    break;
                }
            }
            // The phase is named by the CIF's phase or compound name where
            // it has one, else by its data block.
            for (const char* tag : {"_pd_phase_name", "_chemical_name_mineral", "_chemical_name_common",
                                    "_chemical_formula_sum"}) {
                const std::string* value = block.find_value(tag);
                if (value != nullptr && !gemmi::cif::is_null(*value)) {
                    st.name = gemmi::cif::as_string(*value);
                    break;
                }
            }
            return cs;
        }
    } catch (const std::exception& error) {
        log.FatalBox(" => The CIF file " + cifPath + " cannot be read: " + error.what());
    }
    log.FatalBox(" => The CIF file " + cifPath + " holds no atom sites");
}

// Fractional distance from a to b, each component taken to its nearest
// lattice translation.
double PeriodicDistance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    double sum = 0.0;
    for (int j = 0; j < 3; ++j) {
        const double d = a[j] - b[j];
        const double r = d - std::round(d);
        sum += r * r;
    }
    return std::sqrt(sum);
}

// The number of distinct images of a site in the cell (its multiplicity)
// over the number of operators with the centring (the general multiplicity).
double SiteFraction(const gemmi::GroupOps& ops, const gemmi::Fractional& site) {
    const std::array<double, 3> xyz = {site.x, site.y, site.z};
    std::vector<std::array<double, 3>> images;
    for (const gemmi::Op& op : ops) {
        const std::array<double, 3> image = op.apply_to_xyz(xyz);
        bool known = false;
        for (const auto& other : images) known = known || PeriodicDistance(image, other) < 1e-3;
        if (!known) images.push_back(image);
    }
    return static_cast<double>(images.size()) / ops.order();
}

// Uiso, or Ueq = (1/3) sum_ij U^ij a*_i a*_j a_i.a_j of an anisotropic site
// (Fischer & Tillmanns, Acta Cryst. C44 (1988) 775).
double IsotropicU(const gemmi::SmallStructure::Site& site, const gemmi::UnitCell& cell) {
    if (site.u_iso != 0.0 || site.aniso.all_zero()) return site.u_iso;
    const double len[3] = {cell.a, cell.b, cell.c};
    const double rec[3] = {cell.ar, cell.br, cell.cr};
    const double cosine[3] = {std::cos(gemmi::rad(cell.alpha)), std::cos(gemmi::rad(cell.beta)),
                              std::cos(gemmi::rad(cell.gamma))};
    const gemmi::SMat33<double>& u = site.aniso;
    double sum = u.u11 * rec[0] * rec[0] * len[0] * len[0] + u.u22 * rec[1] * rec[1] * len[1] * len[1] +
                 u.u33 * rec[2] * rec[2] * len[2] * len[2];
    sum += 2.0 * u.u12 * rec[0] * rec[1] * len[0] * len[1] * cosine[2];
    sum += 2.0 * u.u13 * rec[0] * rec[2] * len[0] * len[2] * cosine[1];
    sum += 2.0 * u.u23 * rec[1] * rec[2] * len[1] * len[2] * cosine[0];
    return sum / 3.0;
}

// The CIF's own setting: the group of its operators, else of its Hall
// symbol, else of its Hermann-Mauguin symbol (for a group with two origins
// that names the first), with the operators of that setting.
struct CifSetting {
    const gemmi::SpaceGroup* group = nullptr;
    gemmi::GroupOps ops;
};

CifSetting SettingOf(MessageLog& log, const std::string& cifPath, const CifStructure& cs) {
    CifSetting s;
    try {
        if (!cs.symops.empty()) {
            std::vector<gemmi::Op> list;
            for (const std::string& op : cs.symops) list.push_back(gemmi::parse_triplet(op));
            s.ops = gemmi::split_centering_vectors(list);
        } else if (!cs.hall.empty()) {
            s.ops = gemmi::symops_from_hall(cs.hall.c_str());
        } else {
            s.group = cs.st.find_spacegroup();
            if (s.group == nullptr)
                log.FatalBox(" => The space group of the CIF file is not known: '" + cs.st.spacegroup_hm + "'");
            s.ops = s.group->operations();
            return s;
        }
        s.group = gemmi::find_spacegroup_by_ops(s.ops);
    } catch (const std::exception& error) {
        RefuseItem(log, cifPath, cs.symops.empty() ? "_space_group_name_Hall" : "_space_group_symop_operation_xyz",
                   error.what());
    }
    if (s.group == nullptr)
        RefuseItem(log, cifPath, cs.symops.empty() ? "_space_group_name_Hall" : "_space_group_symop_operation_xyz",
                   "the operators are those of no setting of International Tables Vol. A");
    return s;
}

// The change of origin that takes the CIF's coordinates into the setting the
// program gives the written symbol (for groups with two origins, the second:
// the centre of inversion), checked by turning the CIF's operators into the
// program's. A setting that differs by more than its origin is refused.
gemmi::Op OriginShiftToProgram(MessageLog& log, const std::string& cifPath, const CifSetting& cif,
                               const std::string& symbol) {
    std::string written = symbol;
    written.resize(20, ' ');
    SymmetrySet set;
    BuildSymmetryFromSymbol(written, log, set);
    const gemmi::SpaceGroup* program = TablesGroup(FullSet(set));
    const gemmi::Op identity = gemmi::Op::identity();
    if (program == cif.group) return identity;
    const auto refuse = [&]() {
        RefuseItem(log, cifPath, "the space group",
                   "the CIF's setting " + cif.group->xhm() + " is not the one the program reads from '" + symbol +
                       "' (" + (program != nullptr ? program->xhm() : std::string("none")) + ")");
    };
    if (program == nullptr || program->number != cif.group->number) refuse();
    const gemmi::Op shift = cif.group->basisop().inverse() * program->basisop();
    if (shift.rot != identity.rot) refuse();
    gemmi::GroupOps turned = cif.ops;
    for (gemmi::Op& op : turned.sym_ops) op = shift * op * shift.inverse();
    std::vector<std::string> ours, theirs;
    for (gemmi::Op op : turned) ours.push_back(op.wrap().triplet());
    for (gemmi::Op op : program->operations()) theirs.push_back(op.wrap().triplet());
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    if (ours != theirs) refuse();
    return shift;
}

// The scattering-table key of a site: the ion ("CA+2") where the X-ray
// tables have it, else the neutral element.
std::string TypeKey(const gemmi::SmallStructure::Site& site) {
    const std::string element = site.element.uname();
    if (site.charge == 0) return element;
    const std::string ion = element + (site.charge > 0 ? "+" : "-") + std::to_string(std::abs(site.charge));
    return FindXrayFormFactor(LowerKey(Key4(ion))) != nullptr ? ion : element;
}

// Values of the atom lines as the file shows them (F9.5), so that the
// template reads back as written.
float FiveDecimals(double value) { return static_cast<float>(std::round(value * 1e5) / 1e5); }

// Refined parameter n + 1 on a slot: its number and multiplier 1.
void Refine(int& number, float& code, int& count) {
    number = ++count;
    code = 1.0f;
}

// The cell lengths and angles that the lattice leaves free, tied as the
// crystal system ties them (a = b in tetragonal, trigonal and hexagonal
// cells, a = b = c and equal angles in cubic and rhombohedral ones).
void RefineCell(PhaseRecord& p, gemmi::CrystalSystem system, bool rhombohedralAxes, int& count) {
    auto refine = [&](std::initializer_list<int> tied) {
        ++count;
        for (const int j : tied) {
            p.slots.Number(phase_slot::kCell + j) = count;
            p.slots.Code(phase_slot::kCell + j) = 1.0f;
        }
    };
    using S = gemmi::CrystalSystem;
    switch (system) {
        case S::Cubic:
            refine({0, 1, 2});
            break;
        case S::Trigonal:
            if (rhombohedralAxes) {
                refine({0, 1, 2});
                refine({3, 4, 5});
                break;
            }
            [[fallthrough]];
        case S::Tetragonal:
        case S::Hexagonal:
            refine({0, 1});
            refine({2});
            break;
        case S::Orthorhombic:
            for (const int j : {0, 1, 2}) refine({j});
            break;
        case S::Monoclinic:
            for (const int j : {0, 1, 2}) refine({j});
            for (const int j : {3, 4, 5})
                if (std::abs(p.slots.Value(phase_slot::kCell + j) - 90.0f) > 1e-4f) refine({j});
            break;
        case S::Triclinic:
            for (const int j : {0, 1, 2, 3, 4, 5}) refine({j});
            break;
    }
}

}  // namespace

std::string ProgramSpaceGroupSymbol(const std::string& hermannMauguin, bool rhombohedralAxes, bool cubic) {
    std::string symbol = hermannMauguin;
    if (cubic) {
        const auto bar = symbol.find("-3");
        if (bar != std::string::npos) symbol.erase(bar, 1);
    }
    if (rhombohedralAxes) symbol += " R";
    return symbol;
}

namespace {

// A site the control file reads back as written: a label of one word, an
// element of the X-ray tables, a position, occupancy and U in their ranges.
void CheckSite(MessageLog& log, const std::string& cifPath, const gemmi::SmallStructure::Site& site, double U) {
    const std::string label = site.label.substr(0, 4);
    if (label.empty() || label.find_first_of(" \t") != std::string::npos || label.find('!') == 0)
        RefuseItem(log, cifPath, "_atom_site_label '" + site.label + "'",
                   "an atom label of the control file is one word of 1 to 4 characters (the first 4 are kept)");
    if (site.element == gemmi::El::X)
        log.FatalBox(" => The element of the CIF site " + site.label + " is not known: '" + site.type_symbol + "'");
    if (FindXrayFormFactor(LowerKey(Key4(site.element.uname()))) == nullptr)
        RefuseItem(log, cifPath, "_atom_site_type_symbol of site " + site.label,
                   std::string("no X-ray form factor for the element ") + site.element.name());
    CheckedItem(log, cifPath, "_atom_site_fract_x", site.fract.x, site.label);
    CheckedItem(log, cifPath, "_atom_site_fract_y", site.fract.y, site.label);
    CheckedItem(log, cifPath, "_atom_site_fract_z", site.fract.z, site.label);
    CheckedItem(log, cifPath, "_atom_site_occupancy", site.occ, site.label);
    CheckedItem(log, cifPath, "_atom_site_U_iso_or_equiv", U, site.label);
}

// Adds the phase of the structure; returns its space group.
const gemmi::SpaceGroup& AddStructurePhase(ModelStore& store, const std::string& cifPath) {
    MessageLog& log = store.log;
    const CifStructure cs = ReadStructure(log, cifPath);
    const gemmi::SmallStructure& st = cs.st;
    const CifSetting setting = SettingOf(log, cifPath, cs);
    const gemmi::SpaceGroup* group = setting.group;
    if (!st.cell.is_crystal()) log.FatalBox(" => The CIF file gives no cell");
    const bool cubic = group->crystal_system() == gemmi::CrystalSystem::Cubic;
    const std::string symbol = ProgramSpaceGroupSymbol(group->hm, group->ext == 'R', cubic);
    const gemmi::Op shift = OriginShiftToProgram(log, cifPath, setting, symbol);
    PhaseRecord& p = AddTemplatePhase(store, st.name, symbol);
    SetTemplateCell(p, static_cast<float>(st.cell.a), static_cast<float>(st.cell.b), static_cast<float>(st.cell.c),
                    static_cast<float>(st.cell.alpha), static_cast<float>(st.cell.beta),
                    static_cast<float>(st.cell.gamma));
    // Angles that make no cell together, refused as the reader would.
    CellParameters cell{};
    for (int i = 0; i < 6; ++i) cell[static_cast<std::size_t>(i)] = p.slots.Value(phase_slot::kCell + i);
    ReciprocalMetricCoefficients metric{};
    if (std::string failure; !CellReciprocalMetric(cell, metric, failure))
        RefuseItem(log, cifPath, "_cell_length_a to _cell_angle_gamma", failure);
    // ATZ, the mass of the cell's content: each site's chemical occupancy
    // times its images in the cell times the element's mass.
    double cellMass = 0.0;
    for (const gemmi::SmallStructure::Site& site : st.sites) {
        if (static_cast<int>(store.atoms.size()) >= Limits::NATS)
            log.FatalBox(" Too many atoms" + StopPlace(cifPath, 0, "more than " + std::to_string(Limits::NATS) + " sites"));
        const double U = IsotropicU(site, st.cell);
        CheckSite(log, cifPath, site, U);
        // The multiplicity of the site in the CIF's own setting.
        const double fraction = SiteFraction(setting.ops, site.fract);
        // Not rounded: 1/24 as 0.04167 would leave F^2 1.6e-4 off.
        const auto occupancy = static_cast<float>(site.occ * fraction);
        const float B = FiveDecimals(kEightPiSquared * U);
        const std::array<double, 3> xyz = shift.apply_to_xyz({site.fract.x, site.fract.y, site.fract.z});
        const std::string type = TypeKey(site);
        AddTemplateAtom(store, site.label.substr(0, 4), type, FiveDecimals(xyz[0]), FiveDecimals(xyz[1]),
                        FiveDecimals(xyz[2]), B, occupancy);
        if (const std::optional<float> mass = AtomicMass(type)) cellMass += site.occ * fraction * setting.ops.order() * *mass;
    }
    p.ATZ = static_cast<float>(cellMass);
    return *group;
}

// The port of a read-back: nothing is shown, nothing is asked.
class SilentUI : public UserInterface {
public:
    void AppendLog(const std::string&) override {}
    bool AskYesNo(const std::string&, const std::string&) override { return false; }
    std::optional<std::string> ChooseFile(const std::string&, const FileFilter&, const std::string&) override {
        return std::nullopt;
    }
    void ShowBox(const std::string&, const std::string&) override {}
    bool AskContinueRefinement(const std::string&, const std::string&) override { return false; }
    void ShowRefinementFinished(const std::string&, const std::string&) override {}
    bool CanShowDialogs() const override { return false; }
};

// A folder of its own for the read-back, removed with the object.
class ScratchFolder {
public:
    ScratchFolder() {
        std::error_code error;
        const auto base = std::filesystem::temp_directory_path(error);
        for (int attempt = 0; !error && attempt < 100 && path_.empty(); ++attempt) {
            const auto candidate = base / ("pellamar-template-" + std::to_string(::getpid()) + "-" +
                                           std::to_string(attempt));
            if (std::filesystem::create_directory(candidate, error)) path_ = candidate;
        }
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The template as a pattern calculation (Job 2), written beside a scratch
// code and read by a job of its own as a run reads it, up to the
// reflections: the stop's text when the program refuses it. The user's
// template differs only in Job, which needs a data file not there yet.
std::string ReadBackProblem(ModelStore& store) {
    ScratchFolder scratch;
    if (scratch.path().empty()) return "no scratch folder for the read-back";
    const std::string code = (scratch.path() / "template").string();
    const std::string userCode = store.files.controlCode;
    const int Job = store.model.Job;
    store.files.controlCode = code;
    store.model.Job = 2;
    WriteTemplateControlFile(store);
    store.files.controlCode = userCode;
    store.model.Job = Job;

    SilentUI ui;
    ModelStore job(ui);
    job.run.controlCode = code;
    job.run.dataCode = code;
    try {
        StartJob(job);
        EndJob(job);
        job.units.CloseAll();
    } catch (const ProgramStop& stop) {
        job.units.CloseAll();
        return stop.text;
    }
    return {};
}

}  // namespace

void MakeCifTemplate(ModelStore& store, const std::string& cifPath, const std::string& code) {
    SetDefaults(store);
    store.files.controlCode = code;
    store.files.dataCode = code;
    Model& m = store.model;
    m.commentFlag = 1;
    m.title = "Template from " + std::filesystem::path(cifPath).filename().string();
    // A laboratory X-ray pattern in x-y-sigma columns (Ins 10), Cu Ka1 and
    // Ka2; the user changes what differs for the data.
    m.Job = 0;
    m.INSTR = 10;
    SetCopperKalpha(m);
    SetRunnableInstrument(m);
    m.NCY = 20;
    m.Eps = 0.1f;
    m.Thmin = 10.0f;
    m.Step = 0.02f;
    m.Thmax = 120.0f;
    m.GlobalValue(global_slot::kBackground) = 100.0f;
    // Peaks over 40 widths each side: a pseudo-Voigt's Lorentzian tails
    // beyond them hold under 1 % of its area (10 would cut 3 %).
    m.Wdt = 40.0f;
    // A laboratory tube without monochromator: an unpolarised beam,
    // (1 + cos^2 2theta)/2, which is Cthm = 1 (0 would be a beam polarised
    // normal to the diffraction plane).
    m.Cthm = 1.0f;
    const gemmi::SpaceGroup& group = AddStructurePhase(store, cifPath);
    PhaseRecord& p = store.phases.back();
    p.slots.Value(phase_slot::kScale) = 1.0f;
    p.slots.Value(phase_slot::kShape1) = 0.5f;
    p.slots.Value(phase_slot::kU) = 0.01f;
    p.slots.Value(phase_slot::kV) = -0.005f;
    p.slots.Value(phase_slot::kW) = 0.01f;

    // First stage of a refinement: scale, background, zero, cell, widths;
    // positions and B come once these fit.
    int count = 0;
    ParameterVector& parameters = store.parameters;
    Refine(p.slots.Number(phase_slot::kScale), p.slots.Code(phase_slot::kScale), count);
    for (const std::size_t slot : {1u, 2u}) Refine(parameters.globalNumber[slot], m.globalCode[slot], count);
    Refine(parameters.globalNumber[0], m.globalCode[0], count);
    RefineCell(p, group.crystal_system(), group.ext == 'R', count);
    for (const int slot : {phase_slot::kU, phase_slot::kV, phase_slot::kW})
        Refine(p.slots.Number(slot), p.slots.Code(slot), count);
    parameters.MAXS = count;
    // The writer keeps the control file read at the start when the model
    // breaks a rule of the reader; a template has none, so it stops here.
    if (const std::string problem = RefinedModelProblem(store); !problem.empty())
        RefuseItem(store.log, cifPath, "the structure", "the control file would break a rule of its reader: " + problem);
    if (const std::string problem = ReadBackProblem(store); !problem.empty())
        RefuseItem(store.log, cifPath, "the structure", "the template would not read back: " + problem);
    WriteTemplateControlFile(store);
    const std::filesystem::path written = code + ".pcr";
    std::error_code error;
    if (!std::filesystem::is_regular_file(written, error) || std::filesystem::file_size(written, error) == 0)
        store.log.FatalBox(" => Template file " + written.string() + " was not written");
}

}  // namespace pellamar
