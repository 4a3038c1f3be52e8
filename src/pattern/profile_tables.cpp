/*
 * Builds the profile tables lazily in double precision. Digamma is used directly and inside
 * GammaRatios, which fills the Gamma-ratio grid and its f-derivative once in a function-local
 * static. GaussLegendreHalf likewise builds every listed order through MakeRule on its first call
 * and then returns references into that static array, which stay valid for the rest of the run.
 */
#include "pattern/profile_tables.h"

#include <cmath>

namespace pellamar {

double Digamma(double x) {
    // Recurrence psi(x) = psi(x + 1) - 1/x up to x >= 10, then the asymptotic
    // series (Abramowitz & Stegun 6.3.18).
    double result = 0.0;
    // The shift is by whole steps, subtracting 1/x each time, so e.g. x = 0.6 takes ten steps to
    // reach 10.6 before the series is applied.
    while (x < 10.0) {
        result -= 1.0 / x;
        x += 1.0;
    }
    const double r = 1.0 / (x * x);
    const double series =
        r * (1.0 / 12 - r * (1.0 / 120 - r * (1.0 / 252 - r * (1.0 / 240 - r * (1.0 / 132)))));
    return result + std::log(x) - 0.5 / x - series;
}

const GammaRatioTable& GammaRatios() {
    static const GammaRatioTable table = [] {
        GammaRatioTable t;
        for (int i = 0; i < GammaRatioTable::kSize; ++i) {
            const double f = GammaRatioTable::kFirst + GammaRatioTable::kStep * i;
            // The ratio is formed as exp of an lgamma difference; on this grid f - 0.5 is at least
            // 0.10, so both arguments stay positive.
            t.ratio[i] = std::exp(std::lgamma(f) - std::lgamma(f - 0.5));
            // The derivative of Gamma(f)/Gamma(f - 1/2) is the ratio times psi(f) - psi(f - 1/2).
            t.derivative[i] = t.ratio[i] * (Digamma(f) - Digamma(f - 0.5));
        }
        return t;
    }();
    return table;
}

namespace {

// Nodes by Newton iteration on the Legendre polynomial from the Tricomi
// starting values (Abramowitz & Stegun 25.4.29, 22.16.6).
GaussLegendreHalfRule MakeRule(int n) {
    GaussLegendreHalfRule rule;
    rule.order = n;
    const int half = n / 2;
    rule.nodes.resize(half);
    rule.weights.resize(half);
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < half; ++i) {
        // i-th largest root
        double x = std::cos(pi * (i + 0.75) / (n + 0.5));
        double dp = 1.0;
        for (int iteration = 0; iteration < 100; ++iteration) {
            double p0 = 1.0, p1 = x;
            for (int k = 2; k <= n; ++k) {
                const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            // dp is P_n'(x) from P_n and P_(n-1); Newton stops once a step is below 1e-16 or after
            // 100 tries.
            dp = n * (x * p1 - p0) / (x * x - 1.0);
            const double step = p1 / dp;
            x -= step;
            if (std::fabs(step) < 1e-16) break;
        }
        // The polynomials are evaluated again at the final x, so the weight uses the derivative at
        // the converged node rather than the one from before the last step.
        double p0 = 1.0, p1 = x;
        for (int k = 2; k <= n; ++k) {
            const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
            p0 = p1;
            p1 = p2;
        }
        dp = n * (x * p1 - p0) / (x * x - 1.0);
        // stored ascending
        rule.nodes[half - 1 - i] = x;
        rule.weights[half - 1 - i] = 2.0 / ((1.0 - x * x) * dp * dp);
    }
    return rule;
}

}  // namespace

const GaussLegendreHalfRule& GaussLegendreHalf(int order) {
    static const std::array<GaussLegendreHalfRule, kGaussLegendreOrders.size()> rules = [] {
        std::array<GaussLegendreHalfRule, kGaussLegendreOrders.size()> r;
        for (std::size_t i = 0; i < r.size(); ++i) r[i] = MakeRule(kGaussLegendreOrders[i]);
        return r;
    }();
    // The order list is searched in ascending order, so e.g. order 45 gets the 60-point rule.
    for (std::size_t i = 0; i < rules.size(); ++i)
        if (kGaussLegendreOrders[i] >= order) return rules[i];
    return rules.back();
}

}  // namespace pellamar
