// Writing the fixed-column records of a listing: a pattern table of 65536
// points (position, observed, calculated, difference) is the largest one.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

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

// The lines of a calculated pattern's x-y-sigma file, appended to one text.
void BM_FixedFields(benchmark::State& state) {
    std::string text;
    float x = 10.0f;
    for (auto _ : state) {
        text.clear();
        for (int i = 0; i < 100; ++i) {
            const float y = 1234.5678f + 10.0f * static_cast<float>(i);
            pellamar::text::AppendF(text, x, 12, 4);
            pellamar::text::AppendF(text, y, 16, 4);
            pellamar::text::AppendF(text, std::sqrt(y), 12, 4);
            text += '\n';
            x += 0.02f;
        }
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_FixedFields);

}  // namespace
