/*
 * Checks the solver of the normal equations against reference values and against small hand-worked
 * systems. `Build` fills a `NormalEquations` from a seeded generator whose entries match the
 * reference file, and `ReadSolutionReferences` parses that file into one `SolutionReference` per
 * case. `Solve` is expected to return the condition number and also store it in `eq.condition`. It
 * must overwrite `eq.v` with the solution and `eq.a` with the inverse. A singular matrix stops the
 * run through `ProgramStop` after writing to the listing, the screen log and a message box.
 * `ScaleToCovariance`, `StandardDeviation` and `MirrorUpperTriangle` are tested separately on
 * fixed matrices.
 */
#include "refine/normal_solution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "io/program_stop.h"
#include "model/model_store.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

// The generator of make_normal_solution_reference.py: entries k/16, k in -8..7.
struct Draw {
    std::uint64_t state;
    double Next() {
        // Only the top four bits are used: `state >> 60` lies in 0..15, so subtracting 8 gives
        // -8..7. A value of 3, for example, yields -5/16 = -0.3125.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(static_cast<int>(state >> 60) - 8) / 16.0;
    }
};

// A = M M^T + (n/8) I, every sum exact; V drawn after M; one row times 1E20.
void Build(int n, std::uint64_t seed, int scaledRow, NormalEquations& eq) {
    // The same seed always yields the same matrix and right-hand side, so each case is
    // reproducible from its seed alone.
    Draw draw{seed};
    std::vector<double> m(static_cast<std::size_t>(n) * n);
    for (double& x : m) x = draw.Next();
    eq.P = n;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // M M^T is positive semidefinite, and adding n/8 on the diagonal makes A positive
            // definite and therefore never singular.
            double sum = i == j ? n / 8.0 : 0.0;
            for (int k = 0; k < n; ++k) sum += m[i * n + k] * m[j * n + k];
            // `scaledRow` is 1-based, and 0 scales no row because `i + 1` is never 0.
            if (i + 1 == scaledRow) sum *= 1.0e20;
            // A is stored with 1-based indices and narrowed to float, which is the precision
            // `Solve` works in.
            eq.a(i + 1, j + 1) = static_cast<float>(sum);
        }
    // V comes after all n*n entries of M, so the draw order here must stay in step with the
    // reference generator.
    for (int i = 1; i <= n; ++i) eq.v(i) = static_cast<float>(draw.Next());
}

// Holds one case of the reference file: its build parameters, the expected condition number, the
// solution and the diagonal of the inverse. Only some rows of the inverse are kept, each with its
// 1-based row number.
struct SolutionReference {
    int n = 0;
    std::uint64_t seed = 0;
    int scaledRow = 0;
    double condition = 0.0;
    std::vector<double> solution, diagonal;
    std::vector<std::pair<int, std::vector<double>>> rows;  // rows of the inverse
};

// Reads numbers until extraction fails, so it returns an empty vector when the line holds none.
std::vector<double> Numbers(std::istringstream& in) {
    std::vector<double> values;
    double x;
    while (in >> x) values.push_back(x);
    return values;
}

std::vector<SolutionReference> ReadSolutionReferences() {
    // `PELLAMAR_TEST_DATA` is a macro naming the data directory, and its value is joined to the
    // file name.
    std::ifstream file(std::string(PELLAMAR_TEST_DATA) + "/normal_solution_reference.txt");
    std::vector<SolutionReference> cases;
    std::string line;
    // Each line starts with a key, and any key other than "case" fills the most recent case, so a
    // "case" line must come before its data. Lines with unknown keys are skipped.
    while (std::getline(file, line)) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        if (key == "case") {
            cases.emplace_back();
            in >> cases.back().n >> cases.back().seed >> cases.back().scaledRow;
        } else if (key == "condition") {
            in >> cases.back().condition;
        } else if (key == "solution") {
            cases.back().solution = Numbers(in);
        } else if (key == "diagonal") {
            cases.back().diagonal = Numbers(in);
        } else if (key == "inverse") {
            int row = 0;
            in >> row;
            cases.back().rows.emplace_back(row, Numbers(in));
        }
    }
    return cases;
}

// `ui` is declared before `store` because `store` is built with a reference to it, and members are
// initialized in declaration order.
struct SolverRun {
    testing::ScriptedUI ui;
    ModelStore store{ui};
    NormalSolverWork work;
};

TEST(NormalSolution, InverseSolutionAndConditionAgreeWithNumpy) {
    const std::vector<SolutionReference> cases = ReadSolutionReferences();
    // The reference file must hold exactly six cases. If it is missing, no cases are read and the
    // test fails here.
    ASSERT_EQ(cases.size(), 6u);
    for (const SolutionReference& ref : cases) {
        SCOPED_TRACE("n = " + std::to_string(ref.n) + ", row scaled: " + std::to_string(ref.scaledRow));
        SolverRun run;
        NormalEquations& eq = run.store.normal;
        Build(ref.n, ref.seed, ref.scaledRow, eq);
        const float condition = Solve(eq, run.work, run.store.log);
        // The returned value must match the stored one exactly, not just approximately.
        EXPECT_EQ(condition, eq.condition);
        EXPECT_NEAR(condition / ref.condition, 1.0, 1e-5);
        // A well-conditioned normal matrix gives no warning.
        if (ref.scaledRow == 0) {
            // Cases with a scaled row are not checked here, because they may legitimately warn.
            EXPECT_TRUE(run.ui.log.empty());
        }

        double largest = 0.0;
        for (double x : ref.solution) largest = std::max(largest, std::fabs(x));
        // The tolerance is relative to the largest component of the solution, so small components
        // are not held to an unreachable float precision.
        for (int i = 1; i <= ref.n; ++i) EXPECT_NEAR(eq.v(i), ref.solution[i - 1], 2e-6 * largest) << i;
        // Column j of the inverse carries 1/1E20 of the scaled row: compared
        // after undoing that scale.
        const auto columnScale = [&](int j) { return j == ref.scaledRow ? 1.0e20 : 1.0; };
        // Each diagonal element is compared with a tolerance relative to its own unscaled size.
        for (int i = 1; i <= ref.n; ++i)
            EXPECT_NEAR(eq.a(i, i) * columnScale(i), ref.diagonal[i - 1] * columnScale(i),
                        2e-6 * std::fabs(ref.diagonal[i - 1] * columnScale(i)))
                << i;
        // Each stored row is compared with a tolerance relative to its largest unscaled entry.
        for (const auto& [i, row] : ref.rows) {
            double rowLargest = 0.0;
            for (int j = 1; j <= ref.n; ++j) rowLargest = std::max(rowLargest, std::fabs(row[j - 1] * columnScale(j)));
            for (int j = 1; j <= ref.n; ++j)
                EXPECT_NEAR(eq.a(i, j) * columnScale(j), row[j - 1] * columnScale(j), 2e-6 * rowLargest)
                    << i << "," << j;
        }
    }
}

TEST(NormalSolution, OneParameterIsASingleDivision) {
    SolverRun run;
    NormalEquations& eq = run.store.normal;
    eq.P = 1;
    eq.a(1, 1) = 4.0f;
    eq.v(1) = 2.0f;
    // With P = 1 the condition number is 1, the inverse is 1/4 = 0.25 and the solution is 2/4 =
    // 0.5.
    EXPECT_EQ(Solve(eq, run.work, run.store.log), 1.0f);
    EXPECT_EQ(eq.a(1, 1), 0.25f);
    EXPECT_EQ(eq.v(1), 0.5f);
    // No threshold: a tiny element still divides.
    eq.a(1, 1) = 1.0e-39f;
    eq.v(1) = 0.0f;
    EXPECT_NO_THROW(Solve(eq, run.work, run.store.log));
}

TEST(NormalSolution, EqualPivotCandidatesKeepTheEarlierRow) {
    // Both rows have 1 in column 1 after equilibration; the first stays pivot.
    SolverRun run;
    NormalEquations& eq = run.store.normal;
    eq.P = 2;
    eq.a(1, 1) = 1.0f, eq.a(1, 2) = 1.0f;
    eq.a(2, 1) = 1.0f, eq.a(2, 2) = -1.0f;
    eq.v(1) = 3.0f, eq.v(2) = 1.0f;
    Solve(eq, run.work, run.store.log);
    // `order` holds the 0-based pivot row chosen at each step, and an unchanged order shows that
    // the tie went to row 0.
    EXPECT_EQ(run.work.order[0], 0);
    EXPECT_EQ(run.work.order[1], 1);
    // The system x + y = 3 and x - y = 1 gives x = 2 and y = 1.
    EXPECT_EQ(eq.v(1), 2.0f);
    EXPECT_EQ(eq.v(2), 1.0f);
    // The inverse of [[1, 1], [1, -1]] is [[0.5, 0.5], [0.5, -0.5]].
    EXPECT_EQ(eq.a(1, 1), 0.5f);
    EXPECT_EQ(eq.a(2, 2), -0.5f);
}

TEST(NormalSolution, ZeroPivotStopsTheRun) {
    struct Case {
        const char* what;
        std::vector<float> matrix;  // row after row, P = 2
    };
    // Rows [1, 2] and [2, 4] have determinant 0. The second case has a row with no nonzero entry
    // at all.
    const std::vector<Case> cases = {
        {"dependent rows", {1.0f, 2.0f, 2.0f, 4.0f}},
        {"a row of zeros", {1.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        SolverRun run;
        // The listing unit must be open for the message to reach job.out.
        ASSERT_TRUE(run.store.units.Open(unit::kListing, "job.out", OpenStatus::kNew));
        NormalEquations& eq = run.store.normal;
        eq.P = 2;
        // k runs over the four entries row by row: k = 2 maps to a(2, 1) and k = 3 maps to a(2,
        // 2).
        for (int k = 0; k < 4; ++k) eq.a(k / 2 + 1, k % 2 + 1) = c.matrix[k];
        EXPECT_THROW(Solve(eq, run.work, run.store.log), ProgramStop);
        // The units are closed before the file is read so that the written text is complete.
        run.store.units.CloseAll();
        // The listing text begins with " ==> " while the screen line begins with " => ", and the
        // box holds a separate short text.
        EXPECT_EQ(testing::ReadFile(dir.path() / "job.out"), " ==> Singular matrix!!, fix some parameters!\n");
        EXPECT_EQ(run.ui.log, std::vector<std::string>{" => Singular matrix!!, fix some parameters!"});
        EXPECT_EQ(run.ui.boxes, std::vector<std::string>{" Singular Matrix!!"});
    }
}

TEST(NormalSolution, NearlySingularMatrixWarnsWithTheMostCorrelatedPair) {
    testing::TempDir dir;
    SolverRun run;
    ASSERT_TRUE(run.store.units.Open(unit::kListing, "job.out", OpenStatus::kNew));
    NormalEquations& eq = run.store.normal;
    // Parameters 1 and 3 move together; their units differ by 1E4, which the
    // judgement must not count.
    const float c = 0.9999995f;
    // a(i, j) = r(i, j) d(i) d(j), so the diagonal runs from 1E8 down to 1E-8 while the
    // correlations stay those of `r`.
    const float d[3] = {1.0e4f, 1.0f, 1.0e-4f};
    const float r[3][3] = {{1.0f, 0.1f, c}, {0.1f, 1.0f, 0.1f}, {c, 0.1f, 1.0f}};
    eq.P = 3;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) eq.a(i + 1, j + 1) = r[i][j] * d[i] * d[j];
    const std::vector<std::string> names = {"Scale_ph1", "Zero", "Bover"};
    // `names` supplies the parameter labels used in the second warning line.
    EXPECT_NO_THROW(Solve(eq, run.work, run.store.log, names));
    run.store.units.CloseAll();
    ASSERT_EQ(run.ui.log.size(), 2u);
    // `rfind(prefix, 0) == 0` checks that the line starts with the prefix, which leaves the
    // printed condition number free.
    EXPECT_EQ(run.ui.log[0].rfind(" => Warning: nearly singular matrix, condition number:", 0), 0u);
    // The pair reported is (1, 3), whose correlation c is closest to 1. In the inverse their
    // correlation is negative and rounds to -1.0000.
    EXPECT_EQ(run.ui.log[1].rfind(" => Most correlated parameters:   1 (Scale_ph1) and   3 (Bover), correlation: -1.0000", 0), 0u)
        << run.ui.log[1];
    // The listing receives exactly the two screen lines, each followed by a newline.
    EXPECT_EQ(testing::ReadFile(dir.path() / "job.out"), run.ui.log[0] + "\n" + run.ui.log[1] + "\n");
    // A nearly singular matrix only warns: unlike the singular case, it opens no box and does not
    // stop.
    EXPECT_TRUE(run.ui.boxes.empty());

    // The same units without the correlation: no warning.
    SolverRun plain;
    NormalEquations& q = plain.store.normal;
    q.P = 3;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) q.a(i + 1, j + 1) = (i == j ? 1.0f : 0.1f) * d[i] * d[j];
    Solve(q, plain.work, plain.store.log);
    // The plain condition number exceeds 1E6 here, yet no warning appears, so the warning must be
    // judged on a unit-free form of the matrix.
    EXPECT_GT(q.condition, 1.0e6f);  // the plain number grows with the units
    EXPECT_TRUE(plain.ui.log.empty());
}

TEST(NormalSolution, CovarianceAndStandardDeviations) {
    NormalEquations eq;
    eq.P = 2;
    eq.a(1, 1) = 0.25f, eq.a(1, 2) = -0.1f, eq.a(2, 1) = -0.1f, eq.a(2, 2) = 4.0f;
    // Every element is multiplied by 4, so -0.1 becomes -0.4.
    ScaleToCovariance(eq, 4.0f);
    EXPECT_EQ(eq.a(1, 2), -0.4f);
    // sqrt(0.25 * 4) = 1 and sqrt(4 * 4) = 4.
    EXPECT_EQ(StandardDeviation(eq, 1), 1.0f);
    EXPECT_EQ(StandardDeviation(eq, 2), 4.0f);
    // The value is set after scaling, so `StandardDeviation` reads the stored element as it is: a
    // negative -9 gives sqrt(9) = 3.
    eq.a(2, 2) = -9.0f;
    EXPECT_EQ(StandardDeviation(eq, 2), 3.0f);
}

TEST(NormalSolution, MirrorFillsTheLowerTriangle) {
    NormalEquations eq;
    eq.P = 3;
    // Only the upper triangle is set, and the lower one starts at whatever `NormalEquations`
    // default-initializes it to.
    eq.a(1, 2) = 2.0f, eq.a(1, 3) = 3.0f, eq.a(2, 3) = 5.0f;
    MirrorUpperTriangle(eq);
    EXPECT_EQ(eq.a(2, 1), 2.0f);
    EXPECT_EQ(eq.a(3, 1), 3.0f);
    EXPECT_EQ(eq.a(3, 2), 5.0f);
}

}  // namespace
}  // namespace pellamar
