#include "pattern/banded_normal_sums.h"

#include <algorithm>
#include <stdexcept>

#include "pattern/blas.h"

namespace pellamar {

namespace {
const float kOne = 1.0f;
const int kUnit = 1;
// Reflections per tile of Rm B.
constexpr int kTile = 64;
// A chunk's reflections and band entries at most (8 MB and 16 MB, with the
// other parameters' products and Rm B some 16 MB more).
constexpr int kMostReflections = 8192;
constexpr std::size_t kMostBand = std::size_t{1} << 22;
}  // namespace

void BandedNormalSums::Configure(int first, int end, int P) {
    if (first < 0 || end <= first || end > P || P > kSide)
        throw std::invalid_argument("BandedNormalSums: a run outside the parameters");
    first_ = first;
    end_ = end;
    P_ = P;
}

bool BandedNormalSums::Pays(int run, int points, int reflections, double span) {
    const double n = run;
    const double pointByPoint = points * (2.0 * n * span + n * n);
    const double band = points * span * span + reflections * (2.0 * n * (span + kTile / 2) + 2.0 * n * n);
    return band < pointByPoint;
}

bool BandedNormalSums::Begin(int lowest, int highest, int span) {
    // A chunk that ended by a stop may have left sums.
    Clear();
    const int count = highest - lowest + 1;
    if (count <= 0 || span <= 0) return false;
    // The band's entries that Finish reads lie within a block's span and a
    // tile of it: (r, c) with r - c < span + kTile.
    const int width = span + kTile;
    if (count > kMostReflections || static_cast<std::size_t>(count) * width > kMostBand) return false;
    lowest_ = lowest;
    count_ = count;
    span_ = span;
    width_ = width;
    // Storage grows with zeros; all of it is zero between chunks, so any
    // width may lay out the next.
    const auto n = static_cast<std::size_t>(count);
    if (band_.size() < n * static_cast<std::size_t>(width)) band_.resize(n * static_cast<std::size_t>(width), 0.0f);
    if (high_.size() < n) {
        high_.resize(n, -1);
        v_.resize(n, 0.0f);
        cross_.resize(n * kSide, 0.0f);
        product_.resize(n * kSide, 0.0f);
    }
    const auto rows = static_cast<std::size_t>(kRows) * static_cast<std::size_t>(span);
    if (scaled_.size() < rows) {
        scaled_.resize(rows);
        weighted_.resize(rows);
    }
    return true;
}

void BandedNormalSums::AddBlock(const float* factors, int rows, int first, int last, const float* derivatives,
                                const float* weight, const float* rootWeight, const float* residual) {
    if (rows <= 0 || last < first) return;
    const int k = last - first + 1;
    if (rows > kRows || first < lowest_ || last >= lowest_ + count_ || k > span_)
        throw std::invalid_argument("BandedNormalSums: a block outside the chunk");
    const int at = first - lowest_;
    for (int c = 0; c < k; ++c) {
        const float* g = factors + static_cast<std::size_t>(c) * kRows;
        float* s = scaled_.data() + static_cast<std::size_t>(c) * kRows;
        float* w = weighted_.data() + static_cast<std::size_t>(c) * kRows;
        for (int r = 0; r < rows; ++r) {
            s[r] = rootWeight[r] * g[r];
            w[r] = weight[r] * g[r];
        }
        high_[static_cast<std::size_t>(at + c)] = std::max(high_[static_cast<std::size_t>(at + c)], at + k - 1);
    }
    const int ld = width_ - 1, side = kSide, blockRows = kRows;
    // B += (sqrt(w) g)^T (sqrt(w) g) over the block's reflections.
    ssyrk_("L", "T", &k, &rows, &kOne, scaled_.data(), &blockRows, &kOne,
           band_.data() + static_cast<std::size_t>(at) * width_, &ld);
    // X^T += D^T (w g) for the parameters before the run and after it (the
    // rows, read column-major, are D^T).
    float* cross = cross_.data() + static_cast<std::size_t>(at) * side;
    if (first_ > 0)
        sgemm_("N", "N", &first_, &k, &rows, &kOne, derivatives, &side, weighted_.data(), &blockRows, &kOne, cross,
               &side);
    const int after = P_ - end_;
    if (after > 0)
        sgemm_("N", "N", &after, &k, &rows, &kOne, derivatives + end_, &side, weighted_.data(), &blockRows, &kOne,
               cross + end_, &side);
    sgemv_("T", &rows, &k, &kOne, weighted_.data(), &blockRows, residual, &kUnit, &kOne,
           v_.data() + at, &kUnit);
}

// With Rm the run's entries of the chunk's reflections (run x reflections,
// read column-major from the table) the run's block of A is Rm B Rm^T.
// With B = L + D + L^T (L strictly lower, D diagonal) and Y = Rm (L + D/2)
// that is Y Rm^T + Rm Y^T, a symmetric rank-2k update; Y is formed a tile
// of reflections at a time, from the tile's lower triangle of B (the
// diagonal halved, which is exact) and the rows below it.
void BandedNormalSums::Finish(const float* entries, int stride, NormalEquations& equations) {
    const int n = count_;
    if (n == 0) return;
    const int run = end_ - first_, ld = width_ - 1, side = kSide;
    const float* R = entries + static_cast<std::size_t>(lowest_) * stride + first_;
    const auto Rat = [&](int j) { return R + static_cast<std::size_t>(j) * stride; };
    const auto B = [&](int r, int c) { return band_.data() + static_cast<std::size_t>(c) * ld + r; };
    for (int t = 0; t < n; ++t) *B(t, t) *= 0.5f;
    for (int t0 = 0; t0 < n; t0 += kTile) {
        const int t1 = std::min(n, t0 + kTile), m = t1 - t0;
        int high = t1 - 1;
        for (int t = t0; t < t1; ++t) high = std::max(high, high_[static_cast<std::size_t>(t)]);
        float* Y = product_.data() + static_cast<std::size_t>(t0) * side;
        for (int t = t0; t < t1; ++t) std::copy_n(Rat(t), run, Y + static_cast<std::size_t>(t - t0) * side);
        strmm_("R", "L", "N", "N", &run, &m, &kOne, B(t0, t0), &ld, Y, &side);
        if (high >= t1) {
            const int k = high - t1 + 1;
            sgemm_("N", "N", &run, &m, &k, &kOne, Rat(t1), &stride, B(t1, t0), &ld, &kOne, Y, &side);
        }
    }
    // A, read column-major, holds the upper triangle as the lower one:
    // element (r, c), r >= c, is a(c + 1, r + 1).
    float* A = equations.A.data();
    ssyr2k_("L", "N", &run, &n, &kOne, product_.data(), &side, R, &stride, &kOne,
            A + static_cast<std::size_t>(first_) * side + first_, &side);
    if (first_ > 0)
        sgemm_("N", "T", &run, &first_, &n, &kOne, R, &stride, cross_.data(), &side, &kOne, A + first_, &side);
    const int after = P_ - end_;
    if (after > 0)
        sgemm_("N", "T", &after, &run, &n, &kOne, cross_.data() + end_, &side, R, &stride, &kOne,
               A + static_cast<std::size_t>(first_) * side + end_, &side);
    sgemv_("N", &run, &n, &kOne, R, &stride, v_.data(), &kUnit, &kOne, equations.V.data() + first_, &kUnit);

    Clear();
}

// Empty for the next chunk: the band as far as it was written, the other
// parameters' products, v.
void BandedNormalSums::Clear() {
    for (int c = 0; c < count_; ++c) {
        const int h = high_[static_cast<std::size_t>(c)];
        float* column = band_.data() + static_cast<std::size_t>(c) * width_;
        if (h >= c) std::fill(column, column + (h - c) + 1, 0.0f);
        high_[static_cast<std::size_t>(c)] = -1;
    }
    std::fill_n(cross_.begin(), static_cast<std::size_t>(count_) * kSide, 0.0f);
    std::fill_n(v_.begin(), count_, 0.0f);
    count_ = 0;
}

}  // namespace pellamar
