// Writing the fixed-column records of a listing: a pattern table of 65536
// points (position, observed, calculated, difference) is the largest one.
#include <benchmark/benchmark.h>

#include "text/edit_descriptors.h"

namespace {

void BM_PatternRecord(benchmark::State& state) {
    float x = 10.0f;
    for (auto _ : state) {
        const std::string record = pellamar::text::Record()
                                       .F(x, 10, 4)
                                       .F(12345.678f, 12, 2)
                                       .F(12001.5f, 12, 2)
                                       .F(344.178f, 12, 2)
                                       .E(0.0012345f, 12, 4)
                                       .str();
        benchmark::DoNotOptimize(record);
        x += 0.02f;
    }
}
BENCHMARK(BM_PatternRecord);

}  // namespace
