#include "output/simulated_pattern.h"

#include "text/edit_descriptors.h"

namespace pellamar {

void AddCountingNoise(FinalPattern& pattern, int NPTS, UniformSource& uniform) {
    for (int i = 1; i <= NPTS; ++i) {
        float& y = pattern.yobs[static_cast<std::size_t>(i)];
        y = static_cast<float>(PoissonDeviate(y, uniform));
    }
}

std::vector<std::string> SimulatedPatternRecords(const ModelStore& store, const FinalPattern& pattern) {
    const PatternData& d = store.pattern;
    std::vector<std::string> out;
    out.push_back(
        text::Record().F(d.THMIN, 14, 4).F(d.STEP, 14, 4).F(d.THMAX, 14, 4).X(2).A(Title70(store.model), 40).str());
    text::Record line;
    for (int i = 1; i <= d.NPTS; ++i) {
        line.I(RoundedCount(pattern.yobs[static_cast<std::size_t>(i)]), 10);
        if (i % 8 == 0 || i == d.NPTS) {
            out.push_back(line.str());
            line = text::Record();
        }
    }
    return out;
}

}  // namespace pellamar
