/*
 * Draws Poisson counts for simulating noise on a calculated pattern. The method depends on the
 * mean: a direct product of uniforms for small means, a square-root transform of a normal deviate
 * for middle means, and a plain normal approximation for large means. Every uniform comes from the
 * caller's UniformSource, so a fixed seed repeats the same counts.
 */
#include "output/poisson_deviate.h"

#include <cmath>
#include <numbers>

#include "output/final_pattern.h"

namespace pellamar {

namespace {

// u on (0, 1]: the logarithms below must stay finite.
double OpenZero(UniformSource& uniform) { return 1.0 - uniform.Next(); }

double BoxMuller(UniformSource& uniform) {
    const double u1 = OpenZero(uniform);
    const double u2 = uniform.Next();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

double RatioOfUniforms(UniformSource& uniform) {
    for (;;) {
        const double u1 = OpenZero(uniform);
        const double v = 0.8577639 * (2.0 * uniform.Next() - 1.0);
        if (0.25 * v * v / (u1 * u1) <= -std::log(u1)) return v / u1;
    }
}

}  // namespace

long long PoissonDeviate(double mu, UniformSource& uniform) {
    // A negative mean is not sampled; it comes back as its own rounded value.
    if (mu < 0.0) return RoundedCount(mu);
    if (mu < 30.0) {
        const double limit = std::exp(-mu);
        double product = uniform.Next();
        long long count = 0;
        // Keeps multiplying uniforms while the product stays above exp(-mu). A mean of 0 gives a
        // limit of 1, so the count is always 0.
        while (product > limit) {
            product *= uniform.Next();
            ++count;
        }
        return count;
    }
    double x = 0.0;
    if (mu < 500.0) {
        const double z = mu < 87.0 ? BoxMuller(uniform) : RatioOfUniforms(uniform);
        const double r = std::sqrt(mu) + 0.5 * z;
        x = r * r - 0.33;
    } else {
        x = mu + BoxMuller(uniform) * std::sqrt(mu);
    }
    // The transformed value can fall below zero, so the count is floored at 0.
    const long long n = RoundedCount(x);
    return n < 0 ? 0 : n;
}

}  // namespace pellamar
