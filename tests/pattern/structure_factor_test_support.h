// Shared helpers of the structure-factor tests: the cctbx reference table of
// tests/data/structure_factor_references.txt (made by
// tests/pattern/make_structure_factor_references.py) and symmetry sets built
// from operator texts.
#pragma once

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crystal/symmetry_operators.h"
#include "pattern/profile_test_support.h"
#include "support/reference_file.h"

namespace pellamar::testing {

struct ReferenceAtom {
    std::string label;
    std::array<double, 3> x{};
    double Biso = 0, Occ = 0;
    std::array<double, 6> beta{};
    std::array<double, 9> coefficients{};  // a1 b1 a2 b2 a3 b3 a4 b4 c
    double fp = 0, fpp = 0;
};

struct ReferenceReflection {
    std::array<int, 3> hkl{};
    double s2 = 0, F2 = 0, F2plus = 0;
};

struct ReferenceStructure {
    std::string name;
    CentringSet centring;
    std::vector<std::string> operators;
    std::vector<ReferenceAtom> atoms;
    std::vector<ReferenceReflection> reflections;
};

struct ReferenceFormFactor {
    std::string key;
    double s2 = 0, j0 = 0;
};

inline std::string ReferencePath() { return std::string(PELLAMAR_TEST_DATA) + "/structure_factor_references.txt"; }

// The "centring N" and "operators N" blocks of a reference table (the word
// already read from `f`, the block's lines from `in`); false for another word.
inline bool ReadSymmetryBlock(const std::string& word, std::istringstream& f, std::istream& in, CentringSet& centring,
                              std::vector<std::string>& operators) {
    std::string line;
    int n = 0;
    if (word == "centring") {
        f >> n;
        for (int i = 0; i < n && std::getline(in, line); ++i) {
            std::istringstream t(line);
            TranslationVector v{};
            t >> v[0] >> v[1] >> v[2];
            centring.push_back(v);
        }
        return true;
    }
    if (word == "operators") {
        f >> n;
        for (int i = 0; i < n && std::getline(in, line); ++i) operators.push_back(line);
        return true;
    }
    return false;
}

inline std::vector<ReferenceStructure> ReadReferenceStructures() {
    std::ifstream in = OpenReference(ReferencePath());
    std::vector<ReferenceStructure> list;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string word;
        f >> word;
        if (word == "structure") {
            list.emplace_back();
            f >> list.back().name;
        } else if (ReadSymmetryBlock(word, f, in, list.back().centring, list.back().operators)) {
        } else if (word == "atom") {
            ReferenceAtom a;
            f >> a.label >> a.x[0] >> a.x[1] >> a.x[2] >> a.Biso >> a.Occ;
            for (double& b : a.beta) f >> b;
            for (double& c : a.coefficients) f >> c;
            f >> a.fp >> a.fpp;
            list.back().atoms.push_back(a);
        } else if (word == "refl") {
            ReferenceReflection r;
            f >> r.hkl[0] >> r.hkl[1] >> r.hkl[2] >> r.s2 >> r.F2 >> r.F2plus;
            list.back().reflections.push_back(r);
        }
    }
    return list;
}

inline std::vector<ReferenceFormFactor> ReadReferenceFormFactors() {
    std::ifstream in = OpenReference(ReferencePath());
    std::vector<ReferenceFormFactor> list;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string word;
        f >> word;
        if (word != "j0") continue;
        ReferenceFormFactor r;
        f >> r.key >> r.s2 >> r.j0;
        list.push_back(r);
    }
    return list;
}

// The reduced operator set (with Cen) of a list of operator texts, identity
// first, and the centring translations.
inline SymmetrySet SymmetryFromTexts(const std::vector<std::string>& texts, const CentringSet& centring) {
    CapturedLog log;
    SymmetrySet set;
    set.centring = centring.empty() ? CentringSet{{0, 0, 0}} : centring;
    set.NLAT = static_cast<int>(set.centring.size());
    std::vector<SymOp> list;
    for (const std::string& t : texts) {
        SymOp op;
        ParseOperator(t, 1, op, log.log);
        list.push_back(op);
    }
    ReduceOperators(list, set);
    return set;
}

}  // namespace pellamar::testing
