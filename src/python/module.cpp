// The Python module `pellamar`: a job of the program driven from a script.
// The log goes to Python's logging (logger "pellamar"), warnings to Python's
// warnings (category pellamar.Warning), a stop raises pellamar.Stop with the
// stop's text, and the long steps (reading, the calculation, the refinement,
// the outputs) run without the interpreter lock.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string_view>

#include "controlfile/codewords.h"
#include "controlfile/joint_patterns.h"
#include "io/program_stop.h"
#include "output/final_pattern.h"
#include "output/phase_reflection_file.h"
#include "python/script_job.h"
#include "refine/parameter_update.h"
#include "run/cif_template.h"

namespace py = pybind11;

namespace pellamar {

namespace {

// The category of the program's warnings, a UserWarning.
py::object& WarningCategory() {
    // Empty until the module's initialisation stores the category created there, so Warn must not
    // run before the module is imported.
    static py::object category;
    return category;
}

// The port of the program to a script: log lines to the logger, warnings and
// boxes that let the job go on to Python's warnings; the box of a stop shows
// nothing, since the stop is raised with its text. The questions are
// answered as in the terminal (no other job; every cycle runs).
class LoggingUI : public UserInterface {
public:
    // Every log line goes to the logger at the info level.
    void AppendLog(const std::string& line) override { Emit("info", line); }
    // Any yes/no question gets "no", which is the terminal's answer that no other job follows.
    bool AskYesNo(const std::string&, const std::string&) override { return false; }
    // No file is ever chosen, since a script has no dialog to pick one.
    std::optional<std::string> ChooseFile(const std::string&, const FileFilter&, const std::string&) override {
        return std::nullopt;
    }
    void ShowBox(const std::string&, const std::string& text) override { Warn(text); }
    void ShowStopBox(const std::string&, const std::string&) override {}
    void ShowWarning(const std::string& line) override { Warn(line); }
    // Always true, so the refinement never stops between cycles to ask.
    bool AskContinueRefinement(const std::string&, const std::string&) override { return true; }
    void ShowRefinementFinished(const std::string& title, const std::string& text) override {
        Emit("info", title + ": " + text);
    }
    // False, so the rest of the program does not expect dialogs from this port.
    bool CanShowDialogs() const override { return false; }

private:
    // Takes the interpreter lock itself, because warnings arrive from steps that run with the lock
    // released.
    static void Warn(const std::string& text) {
        py::gil_scoped_acquire gil;
        // Attributed to the script's line that called the step.
        if (PyErr_WarnEx(WarningCategory().ptr(), text.c_str(), 1) != 0) {
            // A filter that turns warnings into errors: the job goes on, and
            // Python reports the error as it can.
            py::error_already_set error;
            // Clears the pending error and passes it to sys.unraisablehook, so the step that
            // warned goes on.
            error.discard_as_unraisable("pellamar warning");
        }
    }
    // `level` names the logger method that is called, for example "info". Like Warn, it takes the
    // interpreter lock first because steps call it with the lock released.
    static void Emit(const char* level, const std::string& line) {
        py::gil_scoped_acquire gil;
        try {
            py::module_::import("logging").attr("getLogger")("pellamar").attr(level)(line);
        } catch (py::error_already_set& error) {
            // A failing handler must not end the job; Python reports it.
            error.discard_as_unraisable("pellamar log handler");
        }
    }
};

// Copies the floats into a new one-dimensional NumPy array of the same length; an empty vector
// gives an array of length zero.
py::array_t<float> Array(const std::vector<float>& values) {
    py::array_t<float> out(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}
// A single-precision value as the double its shortest decimal reads as: 0.35216
// as typed and printed, not 0.3521600067615509.
double AsTyped(float value) {
    // Infinities and NaN are widened to double without the round trip through text.
    if (!std::isfinite(value)) return value;
    char digits[32];
    // Without a format, to_chars writes the shortest text that reads back as the same float; 32
    // characters hold any float.
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    double out = value;
    // Reads that text as the nearest double, so 0.35216f becomes the double 0.35216. If the parse
    // fails, `out` keeps the widened value.
    std::from_chars(digits, end, out);
    return out;
}

// A refinement code: an int where it is a whole number (11, -21, 0), else the value.
py::object CodeObject(float code) {
    // Only whole values below 1e9 in magnitude become ints, which keeps the cast inside the range
    // of a long. For example, 31.0f gives the int 31 and 0.5f gives the float 0.5.
    if (std::trunc(code) == code && std::abs(code) < 1.0e9f) return py::int_(static_cast<long>(code));
    return py::float_(AsTyped(code));
}

// The named tuple (value, esd, code) of a refinable value.
py::object& ParameterType() {
    // Filled in by the module's initialisation with collections.namedtuple; empty before it runs.
    static py::object type;
    return type;
}

template <class T>
py::array_t<T> ArrayOf(const std::vector<T>& values) {
    // Same as Array for any element type; the reflections use it for their integer columns.
    py::array_t<T> out(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

// A job with its own port; steps on one job run one at a time, without the
// interpreter lock, and the accessors copy what they read under the same lock.
class Job {
public:
    // `data_` falls back to the code only for Repr, while ScriptJob gets an empty data code when
    // none is given. Repr therefore shows a data code only when it differs from the code.
    Job(const std::string& code, const std::optional<std::string>& data, const std::string& folder)
        : code_(code), data_(data.value_or(code)), folder_(folder) {
        // The reading runs without the interpreter lock. LC_NUMERIC is set for the whole process
        // so that numbers are read and written with a '.' decimal point.
        py::gil_scoped_release release;
        std::setlocale(LC_NUMERIC, "C");
        // `ui_` is declared before `job_`, so the port exists when ScriptJob receives it here and
        // is destroyed after the job.
        job_ = std::make_unique<ScriptJob>(ui_, code, data.value_or(""), folder);
    }

    // Writes CODE.pcr in `folder` for the structure of the CIF (as
    // --template-from-cif does), then reads it with its data as a job.
    static std::unique_ptr<Job> FromCif(const std::string& cif, const std::string& code,
                                        const std::optional<std::string>& data, const std::string& folder) {
        {
            // The inner braces end the release before the Job is built, because Job's constructor
            // releases the lock again and must start with it held.
            py::gil_scoped_release release;
            std::setlocale(LC_NUMERIC, "C");
            LoggingUI ui;
            ModelStore store(ui);
            // The CIF path is made absolute against the caller's current directory before the work
            // is handed to RunInFolder for `folder`.
            const std::string source = std::filesystem::absolute(cif).string();
            RunInFolder(folder, [&] {
                // The store's units are closed whether the template is written or MakeCifTemplate
                // throws; on a throw, the exception is passed on after closing.
                try {
                    MakeCifTemplate(store, source, code);
                } catch (...) {
                    store.units.CloseAll();
                    throw;
                }
                store.units.CloseAll();
            });
        }
        return std::make_unique<Job>(code, data, folder);
    }

    // Everything Repr shows is copied under the step lock; the text is built afterwards.
    std::string Repr() {
        std::string state;
        int phases = 0, refined = 0;
        float Rwp = 0.0f;
        Step([&] {
            // A job that ended on a stop reports that state instead of asking the job for one.
            state = job_->Ended() ? "ended on a stop" : job_->State();
            phases = static_cast<int>(job_->Store().phases.size());
            refined = job_->Store().parameters.MAXS;
            Rwp = job_->Store().agreement.all.Rwp;
        });
        std::ostringstream out;
        out << "<pellamar.Job '" << code_ << "'";
        if (data_ != code_) out << " data '" << data_ << "'";
        out << " in '" << folder_ << "': " << phases << (phases == 1 ? " phase, " : " phases, ") << refined
            << " refined parameters, " << state;
        // No Rwp is shown for a job that has only been read or has ended on a stop.
        if (state != "read" && state != "ended on a stop") {
            // As Python prints the value agreement["Rwp"] gives.
            char digits[32];
            // The double that AsTyped gives, printed in its shortest form, matches Python's repr
            // of agreement["Rwp"], for example "12.34".
            const char* end = std::to_chars(digits, digits + sizeof digits, AsTyped(Rwp)).ptr;
            out << ", Rwp " << std::string_view(digits, static_cast<std::size_t>(end - digits));
        }
        out << ">";
        return out.str();
    }

    // Each step runs through Step: without the interpreter lock and one at a time on this job.
    void Calculate() { Step([&] { job_->Calculate(); }); }
    bool Refine(std::optional<int> cycles) {
        bool done = false;
        // `done` stays false when the refinement stopped without a result.
        Step([&] { done = job_->Refine(cycles); });
        return done;
    }
    void Write() { Step([&] { job_->Write(); }); }

    // Copies the pattern's columns under the lock and builds the NumPy arrays after the lock is
    // released.
    py::dict Pattern() {
        std::vector<float> x, yobs, sigma, ycalc, background;
        std::vector<bool> excluded;
        Step([&] {
            const ModelStore& s = job_->Store();
            const FinalPattern f = FormFinalPattern(s);
            // The store's arrays start at index 1, so the copies take n = NPTS entries from index
            // 1 and skip entry 0.
            const auto n = static_cast<std::size_t>(s.pattern.NPTS);
            x.assign(s.pattern.X.begin() + 1, s.pattern.X.begin() + 1 + n);
            yobs.assign(f.yobs.begin() + 1, f.yobs.begin() + 1 + n);
            ycalc.assign(f.ycalc.begin() + 1, f.ycalc.begin() + 1 + n);
            background.assign(s.pattern.BACKG.begin() + 1, s.pattern.BACKG.begin() + 1 + n);
            for (std::size_t i = 1; i <= n; ++i) {
                // A negative variance is clamped to zero, so its sigma is 0 and not NaN.
                sigma.push_back(std::sqrt(std::max(s.pattern.VARY[i], 0.0f)));
                excluded.push_back(InsideExcludedRegion(s.model, s.pattern.X[i]));
            }
        });
        // std::vector<bool> is packed bits with no data pointer, so the mask is copied element by
        // element into a NumPy bool array.
        py::array_t<bool> mask(static_cast<py::ssize_t>(excluded.size()));
        std::copy(excluded.begin(), excluded.end(), mask.mutable_data());
        py::dict d;
        // Comma operators chain the assignments; each key gets its own array.
        d["x"] = Array(x), d["yobs"] = Array(yobs), d["sigma"] = Array(sigma);
        d["ycalc"] = Array(ycalc), d["background"] = Array(background), d["excluded"] = mask;
        return d;
    }

    // `phase` counts from 1. A bad phase, or reflections with no calculation yet, throw
    // ScriptError, which reaches Python as JobError.
    py::dict Reflections(int phase) {
        std::vector<PhaseFileReflection> rows;
        std::vector<float> position;
        Step([&] {
            const ModelStore& s = job_->Store();
            if (phase < 1 || phase > static_cast<int>(s.phases.size()))
                throw ScriptError{"no phase " + std::to_string(phase)};
            // Fewer calculated records than reflections means neither calculate() nor refine() has
            // run since the reflections were formed.
            if (s.calculated.records.size() < s.reflections.reflections.size())
                throw ScriptError{"no calculated reflections yet: call calculate() or refine()"};
            rows = PhaseFileReflectionsOf(s, phase - 1);
            // Where the peak stands in the pattern, as the plot file marks it.
            const int first = s.reflections.first[static_cast<std::size_t>(phase - 1)];
            for (std::size_t j = 0; j < rows.size(); ++j)
                position.push_back(CorrectedPosition(s, first + static_cast<int>(j)));
        });
        // The columns are split out after Step has returned, with the interpreter lock held again.
        std::vector<int> h, k, l, m;
        std::vector<float> d, F2, intensity;
        for (const PhaseFileReflection& r : rows) {
            h.push_back(r.h), k.push_back(r.k), l.push_back(r.l), m.push_back(r.multiplicity);
            d.push_back(r.d), F2.push_back(r.F2), intensity.push_back(r.Icalc);
        }
        py::dict out;
        out["h"] = ArrayOf(h), out["k"] = ArrayOf(k), out["l"] = ArrayOf(l), out["multiplicity"] = ArrayOf(m);
        out["position"] = Array(position), out["d"] = Array(d), out["F2"] = Array(F2);
        out["intensity"] = Array(intensity);
        return out;
    }

    // The agreement factors are copied as a whole under the lock, together with the number of
    // phases.
    py::dict Agreement() {
        AgreementFactors a;
        int phases = 0;
        Step([&] {
            a = job_->Store().agreement;
            phases = static_cast<int>(job_->Store().phases.size());
        });
        py::dict d;
        // The same four factors are given twice: for the whole pattern with no suffix, and with
        // the suffix "_bragg", for example "Rwp" and "Rwp_bragg".
        for (const auto& [suffix, set] : {std::pair<const char*, const SetFactors*>{"", &a.all}, {"_bragg", &a.bragg}}) {
            d[py::str(std::string("Rp") + suffix)] = AsTyped(set->Rp);
            d[py::str(std::string("Rwp") + suffix)] = AsTyped(set->Rwp);
            d[py::str(std::string("Rexp") + suffix)] = AsTyped(set->Rexp);
            d[py::str(std::string("chi2") + suffix)] = AsTyped(set->chi2);
        }
        std::vector<double> RB, RF;
        // RB and RF hold one entry per phase; pybind11's STL support turns the vectors into Python
        // lists.
        for (int i = 0; i < phases; ++i) RB.push_back(AsTyped(a.RB[i])), RF.push_back(AsTyped(a.RF[i]));
        d["RB"] = RB;
        d["RF"] = RF;
        return d;
    }

    // name -> Parameter(value, esd, code), the code as the control file writes it.
    py::dict Parameters() {
        // Plain C++ tuples are collected inside Step, because Python objects may not be made while
        // the interpreter lock is released.
        std::vector<std::tuple<std::string, float, float, float>> rows;
        Step([&] {
            ModelStore& s = job_->Store();
            // With no update record, which means no refinement has run, every esd is 0.
            const UpdateRecord* record = job_->LastUpdate();
            for (const RefinableValue& v : job_->Values())
                rows.emplace_back(v.name, v.Value(s), record ? v.Sigma(*record) : 0.0f, CodeOf(v));
        });
        py::dict d;
        for (const auto& [name, value, esd, code] : rows) d[py::str(name)] = NamedParameter(value, esd, code);
        return d;
    }

    py::object Parameter(const std::string& name) {
        float value = 0, esd = 0, code = 0;
        Step([&] {
            const RefinableValue& v = job_->Value(name);
            value = v.Value(job_->Store());
            esd = job_->LastUpdate() ? v.Sigma(*job_->LastUpdate()) : 0.0f;
            code = CodeOf(v);
        });
        return NamedParameter(value, esd, code);
    }

    // A value the range table refuses raises ValueError and leaves the job as it was.
    void Set(const std::string& name, double value) {
        Step([&] {
            const std::string problem = SetValue(job_->Store(), job_->Value(name), value);
            if (!problem.empty()) throw ScriptValueError{problem};
        });
    }
    void Free(const std::string& name) {
        // Free and Fix run through the job's InFolder, unlike Set, which calls SetValue directly.
        Step([&] { job_->InFolder([&] { FreeValue(job_->Store(), job_->Value(name)); }); });
    }
    void Fix(const std::string& name) {
        Step([&] { job_->InFolder([&] { FixValue(job_->Store(), job_->Value(name)); }); });
    }
    int Refined() {
        int P = 0;
        Step([&] { P = job_->Store().parameters.MAXS; });
        return P;
    }

private:
    // Value and esd go through AsTyped, and the code through CodeObject, so they read as typed in
    // the control file.
    static py::object NamedParameter(float value, float esd, float code) {
        return ParameterType()(AsTyped(value), AsTyped(esd), CodeObject(code));
    }

    // Packs the value's parameter number and multiplier into one code with Codeword::Encode, the
    // 10*k + m form the Parameter docstring describes.
    float CodeOf(const RefinableValue& v) {
        ModelStore& s = job_->Store();
        return Codeword{v.Number(s), v.Multiplier(s)}.Encode();
    }

    // The interpreter lock is released before the mutex is taken. A thread that waits for a busy
    // job therefore does not hold the lock that a running step needs in Emit or Warn, so the two
    // cannot deadlock. The mutex is released before the interpreter lock is taken back.
    template <class F>
    void Step(F&& f) {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> hold(busy_);
        f();
    }

    std::string code_, data_, folder_;
    LoggingUI ui_;
    std::mutex busy_;
    // Declared last, so the job is destroyed before the port and mutex it may use.
    std::unique_ptr<ScriptJob> job_;
};

}  // namespace

}  // namespace pellamar

// WarningCategory and ParameterType are set here before anything else uses them; every Job warns
// and names its parameters through them.
PYBIND11_MODULE(pellamar, m) {
    using pellamar::Job;
    m.doc() = "Pellamar: Rietveld refinement of crystal and magnetic structures from powder patterns, from scripts";
    m.attr("__version__") = PELLAMAR_VERSION;
    // reinterpret_steal takes over the new reference that PyErr_NewExceptionWithDoc returns. The
    // category derives from UserWarning.
    pellamar::WarningCategory() = py::reinterpret_steal<py::object>(
        PyErr_NewExceptionWithDoc("pellamar.Warning", "A warning of the program; the job goes on.",
                                  PyExc_UserWarning, nullptr));
    m.attr("Warning") = pellamar::WarningCategory();
    // module="pellamar" makes the tuple's type appear as pellamar.Parameter.
    pellamar::ParameterType() = py::module_::import("collections")
                                    .attr("namedtuple")("Parameter", py::make_tuple("value", "esd", "code"),
                                                        py::arg("module") = "pellamar");
    pellamar::ParameterType().attr("__doc__") =
        "A refinable value: its value, its standard deviation after a refinement (0 before), and its code "
        "as the control file writes it (10*k + m; an int when whole)";
    m.attr("Parameter") = pellamar::ParameterType();

    // Static, so the exception types outlive this function for the translator that refers to them.
    static py::exception<pellamar::ProgramStop> stop(m, "Stop", PyExc_RuntimeError);
    static py::exception<pellamar::ScriptError> jobError(m, "JobError", PyExc_RuntimeError);
    static py::exception<pellamar::ScriptValueError> valueError(m, "ValueOutOfRange", PyExc_ValueError);
    // Only the program's three error types are mapped here; any other exception is left to
    // pybind11's other translators.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            // A null pointer is passed over without raising anything.
            if (p) std::rethrow_exception(p);
        } catch (const pellamar::ProgramStop& e) {
            stop(e.text.c_str());
        } catch (const pellamar::ScriptError& e) {
            jobError(e.text.c_str());
        } catch (const pellamar::ScriptValueError& e) {
            valueError(e.text.c_str());
        }
    });

    // Reads the control file with the interpreter lock held; unlike the Job steps, it never
    // releases it.
    m.def(
        "patterns",
        [](const std::string& code, const std::string& folder) {
            py::list out;
            pellamar::RunInFolder(folder, [&] {
                // A pattern with an empty data code gets None, meaning it uses the run's own data.
                for (const pellamar::JointPattern& p : pellamar::JointPatternsOf(code + ".pcr"))
                    out.append(py::make_tuple(p.number, p.dataCode.empty() ? py::object(py::none()) : py::str(p.dataCode),
                                              p.weight));
            });
            return out;
        },
        py::arg("code"), py::arg("folder") = ".",
        "The patterns of CODE.pcr as a list of (number, data code, weight): one pattern (data code None: the run's) "
        "for a control file of one pattern, one per PATTERN line for several refined together.");
    // Each method below goes through Job, so each runs as a locked step on that job.
    py::class_<Job>(m, "Job",
                    "A job: reads CODE.pcr and the data file DATACODE (default CODE) in `folder` as a run does.")
        .def(py::init<const std::string&, const std::optional<std::string>&, const std::string&>(), py::arg("code"),
             py::arg("data") = py::none(), py::arg("folder") = ".")
        .def_static("from_cif", &Job::FromCif, py::arg("cif"), py::arg("code"), py::arg("data") = py::none(),
                    py::arg("folder") = ".",
                    "Writes CODE.pcr in `folder` for the structure of the CIF (cell, space group, atoms; a "
                    "laboratory Cu K-alpha pattern DATACODE.dat in x-y-sigma columns), then reads it as a Job.")
        .def("__repr__", &Job::Repr)
        .def("calculate", &Job::Calculate, "The calculated pattern and agreement factors of the present values.")
        .def("refine", &Job::Refine, py::arg("cycles") = py::none(),
             "Runs the refinement cycle (cycles replaces NCY when given); False when it stopped without a result.")
        .def("write", &Job::Write,
             "Writes the final outputs and the new control file; the job goes on from the refined model.")
        .def_property_readonly("pattern", &Job::Pattern,
                               "x, yobs, sigma, ycalc (Bragg part plus background), background, excluded")
        .def("reflections", &Job::Reflections, py::arg("phase") = 1,
             "h, k, l, multiplicity, position, d, F2 and intensity of the phase's reflections (phase from 1)")
        .def_property_readonly("agreement", &Job::Agreement, "Rp, Rwp, Rexp, chi2 (and _bragg), RB and RF per phase")
        .def_property_readonly("parameters", &Job::Parameters, "name -> Parameter(value, esd, code)")
        .def_property_readonly("refined_count", &Job::Refined, "the number of refined parameters")
        .def("parameter", &Job::Parameter, py::arg("name"), "Parameter(value, esd, code) of one value")
        .def("set", &Job::Set, py::arg("name"), py::arg("value"),
             "Sets the value; one out of its range raises ValueOutOfRange (a ValueError) and changes nothing")
        .def("free", &Job::Free, py::arg("name"), "Refines the value as a new parameter")
        .def("fix", &Job::Fix, py::arg("name"), "Fixes the value");
}
