// The Python module `pellamar`: a job of the program driven from a script.
// The log goes to Python's logging (logger "pellamar"), a stop raises
// pellamar.Stop with the stop's text, and the long steps (reading, the
// calculation, the refinement, the outputs) run without the interpreter lock.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <clocale>
#include <cmath>
#include <mutex>

#include "controlfile/codewords.h"
#include "io/program_stop.h"
#include "output/final_pattern.h"
#include "output/phase_reflection_file.h"
#include "python/script_job.h"
#include "refine/parameter_update.h"

namespace py = pybind11;

namespace pellamar {

namespace {

// The port of the program to a script: log lines and boxes to the logger, the
// questions answered as in the terminal (no other job; every cycle runs).
class LoggingUI : public UserInterface {
public:
    void AppendLog(const std::string& line) override { Emit("info", line); }
    bool AskYesNo(const std::string&, const std::string&) override { return false; }
    std::optional<std::string> ChooseFile(const std::string&, const FileFilter&, const std::string&) override {
        return std::nullopt;
    }
    void ShowBox(const std::string& title, const std::string& text) override { Emit("warning", title + ": " + text); }
    bool AskContinueRefinement(const std::string&, const std::string&) override { return true; }
    void ShowRefinementFinished(const std::string& title, const std::string& text) override {
        Emit("info", title + ": " + text);
    }
    bool CanShowDialogs() const override { return false; }

private:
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

py::array_t<float> Array(const std::vector<float>& values) {
    py::array_t<float> out(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}
template <class T>
py::array_t<T> ArrayOf(const std::vector<T>& values) {
    py::array_t<T> out(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

// A job with its own port; steps on one job run one at a time, without the
// interpreter lock, and the accessors copy what they read under the same lock.
class Job {
public:
    Job(const std::string& code, const std::optional<std::string>& data, const std::string& folder) {
        py::gil_scoped_release release;
        std::setlocale(LC_NUMERIC, "C");
        job_ = std::make_unique<ScriptJob>(ui_, code, data.value_or(""), folder);
    }

    void Calculate() { Step([&] { job_->Calculate(); }); }
    bool Refine(std::optional<int> cycles) {
        bool done = false;
        Step([&] { done = job_->Refine(cycles); });
        return done;
    }
    void Write() { Step([&] { job_->Write(); }); }

    py::dict Pattern() {
        std::vector<float> x, yobs, sigma, ycalc, background;
        std::vector<bool> excluded;
        Step([&] {
            const ModelStore& s = job_->Store();
            const FinalPattern f = FormFinalPattern(s);
            const auto n = static_cast<std::size_t>(s.pattern.NPTS);
            x.assign(s.pattern.X.begin() + 1, s.pattern.X.begin() + 1 + n);
            yobs.assign(f.yobs.begin() + 1, f.yobs.begin() + 1 + n);
            ycalc.assign(f.ycalc.begin() + 1, f.ycalc.begin() + 1 + n);
            background.assign(s.pattern.BACKG.begin() + 1, s.pattern.BACKG.begin() + 1 + n);
            for (std::size_t i = 1; i <= n; ++i) {
                sigma.push_back(std::sqrt(std::max(s.pattern.VARY[i], 0.0f)));
                excluded.push_back(InsideExcludedRegion(s.model, s.pattern.X[i]));
            }
        });
        py::array_t<bool> mask(static_cast<py::ssize_t>(excluded.size()));
        std::copy(excluded.begin(), excluded.end(), mask.mutable_data());
        py::dict d;
        d["x"] = Array(x), d["yobs"] = Array(yobs), d["sigma"] = Array(sigma);
        d["ycalc"] = Array(ycalc), d["background"] = Array(background), d["excluded"] = mask;
        return d;
    }

    py::dict Reflections(int phase) {
        std::vector<PhaseFileReflection> rows;
        std::vector<float> position;
        Step([&] {
            const ModelStore& s = job_->Store();
            if (phase < 1 || phase > static_cast<int>(s.phases.size()))
                throw ScriptError{"no phase " + std::to_string(phase)};
            if (s.calculated.records.size() < s.reflections.reflections.size())
                throw ScriptError{"no calculated reflections yet: call calculate() or refine()"};
            rows = PhaseFileReflectionsOf(s, phase - 1);
            // Where the peak stands in the pattern, as the plot file marks it.
            const int first = s.reflections.first[static_cast<std::size_t>(phase - 1)];
            for (std::size_t j = 0; j < rows.size(); ++j)
                position.push_back(CorrectedPosition(s, first + static_cast<int>(j)));
        });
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

    py::dict Agreement() {
        AgreementFactors a;
        int phases = 0;
        Step([&] {
            a = job_->Store().agreement;
            phases = static_cast<int>(job_->Store().phases.size());
        });
        py::dict d;
        for (const auto& [suffix, set] : {std::pair<const char*, const SetFactors*>{"", &a.all}, {"_bragg", &a.bragg}}) {
            d[py::str(std::string("Rp") + suffix)] = set->Rp;
            d[py::str(std::string("Rwp") + suffix)] = set->Rwp;
            d[py::str(std::string("Rexp") + suffix)] = set->Rexp;
            d[py::str(std::string("chi2") + suffix)] = set->chi2;
        }
        d["RB"] = std::vector<float>(a.RB.begin(), a.RB.begin() + phases);
        d["RF"] = std::vector<float>(a.RF.begin(), a.RF.begin() + phases);
        return d;
    }

    // name -> (value, esd, code), the code as the control file writes it.
    py::dict Parameters() {
        std::vector<std::tuple<std::string, float, float, float>> rows;
        Step([&] {
            ModelStore& s = job_->Store();
            const UpdateRecord* record = job_->LastUpdate();
            for (const RefinableValue& v : job_->Values())
                rows.emplace_back(v.name, v.Value(s), record ? v.Sigma(*record) : 0.0f, CodeOf(v));
        });
        py::dict d;
        for (const auto& [name, value, esd, code] : rows) d[py::str(name)] = py::make_tuple(value, esd, code);
        return d;
    }

    py::tuple Parameter(const std::string& name) {
        float value = 0, esd = 0, code = 0;
        Step([&] {
            const RefinableValue& v = job_->Value(name);
            value = v.Value(job_->Store());
            esd = job_->LastUpdate() ? v.Sigma(*job_->LastUpdate()) : 0.0f;
            code = CodeOf(v);
        });
        return py::make_tuple(value, esd, code);
    }

    // A value the range table refuses raises ValueError and leaves the job as it was.
    void Set(const std::string& name, double value) {
        Step([&] {
            job_->NotWritten();
            const std::string problem = SetValue(job_->Store(), job_->Value(name), value);
            if (!problem.empty()) throw ScriptValueError{problem};
        });
    }
    void Free(const std::string& name) {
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
    float CodeOf(const RefinableValue& v) {
        ModelStore& s = job_->Store();
        return Codeword{v.Number(s), v.Multiplier(s)}.Encode();
    }

    template <class F>
    void Step(F&& f) {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> hold(busy_);
        f();
    }

    LoggingUI ui_;
    std::mutex busy_;
    std::unique_ptr<ScriptJob> job_;
};

}  // namespace

}  // namespace pellamar

PYBIND11_MODULE(pellamar, m) {
    using pellamar::Job;
    m.doc() = "Pellamar: Rietveld refinement of crystal and magnetic structures from powder patterns, from scripts";

    static py::exception<pellamar::ProgramStop> stop(m, "Stop", PyExc_RuntimeError);
    static py::exception<pellamar::ScriptError> jobError(m, "JobError", PyExc_RuntimeError);
    static py::exception<pellamar::ScriptValueError> valueError(m, "ValueOutOfRange", PyExc_ValueError);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const pellamar::ProgramStop& e) {
            stop(e.text.c_str());
        } catch (const pellamar::ScriptError& e) {
            jobError(e.text.c_str());
        } catch (const pellamar::ScriptValueError& e) {
            valueError(e.text.c_str());
        }
    });

    py::class_<Job>(m, "Job",
                    "A job: reads CODE.pcr and the data file DATACODE (default CODE) in `folder` as a run does.")
        .def(py::init<const std::string&, const std::optional<std::string>&, const std::string&>(), py::arg("code"),
             py::arg("data") = py::none(), py::arg("folder") = ".")
        .def("calculate", &Job::Calculate, "The calculated pattern and agreement factors of the present values.")
        .def("refine", &Job::Refine, py::arg("cycles") = py::none(),
             "Runs the refinement cycle (cycles replaces NCY when given); False when it stopped without a result.")
        .def("write", &Job::Write, "Writes the final outputs and the new control file; the job ends there.")
        .def_property_readonly("pattern", &Job::Pattern,
                               "x, yobs, sigma, ycalc (Bragg part plus background), background, excluded")
        .def("reflections", &Job::Reflections, py::arg("phase") = 1,
             "h, k, l, multiplicity, position, d, F2 and intensity of the phase's reflections (phase from 1)")
        .def_property_readonly("agreement", &Job::Agreement, "Rp, Rwp, Rexp, chi2 (and _bragg), RB and RF per phase")
        .def_property_readonly("parameters", &Job::Parameters, "name -> (value, esd, code)")
        .def_property_readonly("refined_count", &Job::Refined, "the number of refined parameters")
        .def("parameter", &Job::Parameter, py::arg("name"), "(value, esd, code) of one value")
        .def("set", &Job::Set, py::arg("name"), py::arg("value"),
             "Sets the value; one out of its range raises ValueOutOfRange (a ValueError) and changes nothing")
        .def("free", &Job::Free, py::arg("name"), "Refines the value as a new parameter")
        .def("fix", &Job::Fix, py::arg("name"), "Fixes the value");
}
