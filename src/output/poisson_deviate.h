// Counting noise for a calculated pattern: random counts of the Poisson
// distribution with a given mean.
#pragma once

#include <cstdint>
#include <random>

namespace pellamar {

// The uniform generator on [0, 1) of the simulation. It starts from the same
// state in every run (like a run-time generator that nobody seeds), so a
// simulated pattern with noise comes out the same each time; another seed
// gives another realisation.
class UniformSource {
public:
    static constexpr std::uint32_t kRunTimeSeed = 5489u;
    explicit UniformSource(std::uint32_t seed = kRunTimeSeed) : engine_(seed) {}
    // u in [0, 1).
    double Next() { return std::generate_canonical<double, 53>(engine_); }

private:
    std::mt19937 engine_;
};

// A Poisson count of mean mu: a negative mean gives itself rounded; below 30
// the product-of-uniforms method (Knuth, TAOCP Vol. 2, 3.4.1 F); from 30 the
// square-root transform x = (sqrt(mu) + z/2)^2 - 0.33 of a normal deviate z
// (Box-Muller below 87, the ratio of uniforms of Kinderman & Monahan, ACM TOMS
// 3, 257 (1977), below 500), and from 500 the normal approximation
// mu + z sqrt(mu). Never negative for a mean of 0 or more.
long long PoissonDeviate(double mu, UniformSource& uniform);

}  // namespace pellamar
