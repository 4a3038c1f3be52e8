// Shared helpers of the peak-profile tests: a message log that captures its
// output, the scipy reference table and a quadrature over the whole line.
#pragma once

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "io/message_log.h"
#include "io/units.h"
#include "ui/terminal/terminal_ui.h"
#include "support/reference_file.h"

namespace pellamar::testing {

struct CapturedLog {
    std::ostringstream logText, boxText;
    TerminalUI ui{logText, boxText};
    UnitTable units;
    MessageLog log{ui, units};
};

// One reference block: a header line of numbers followed by (x, value) rows.
struct ReferenceBlock {
    std::vector<double> header;
    std::vector<std::pair<double, double>> rows;
};

// The blocks of tests/data/profile_references.txt with the given tag; rows
// are the lines tagged rowTag that follow a header (made by
// tests/pattern/make_profile_references.py).
inline std::vector<ReferenceBlock> ReadReferences(const std::string& tag, const std::string& rowTag) {
    std::ifstream in = OpenReference(std::string(PELLAMAR_TEST_DATA) + "/profile_references.txt");
    std::vector<ReferenceBlock> blocks;
    std::string line;
    bool inBlock = false;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string word;
        fields >> word;
        if (word == tag) {
            blocks.emplace_back();
            double v;
            while (fields >> v) blocks.back().header.push_back(v);
            inBlock = true;
        } else if (inBlock && !rowTag.empty() && word == rowTag) {
            double x, y;
            fields >> x >> y;
            blocks.back().rows.emplace_back(x, y);
        } else {
            inBlock = false;
        }
    }
    return blocks;
}

// The integral of f over the whole real line, through Delta = centre +
// scale tan(t): composite 8-point Gauss-Legendre over `panels` panels of t.
inline double IntegrateLine(const std::function<double(double)>& f, double centre, double scale,
                            int panels = 4000) {
    static const double node[4] = {0.1834346424956498, 0.5255324099163290, 0.7966664774136267,
                                   0.9602898564975363};
    static const double weight[4] = {0.3626837833783620, 0.3137066458778873, 0.2223810344533745,
                                     0.1012285362903763};
    const double halfPi = 1.5707963267948966;
    const double width = 2.0 * halfPi / panels;
    double sum = 0.0;
    for (int p = 0; p < panels; ++p) {
        const double mid = -halfPi + (p + 0.5) * width;
        for (int k = 0; k < 4; ++k) {
            for (int sign = -1; sign <= 1; sign += 2) {
                const double t = mid + sign * node[k] * 0.5 * width;
                const double c = std::cos(t);
                sum += weight[k] * 0.5 * width * f(centre + scale * std::tan(t)) * scale / (c * c);
            }
        }
    }
    return sum;
}

// Central finite difference of f at p with step h.
inline double CentralDifference(const std::function<double(double)>& f, double p, double h) {
    return (f(p + h) - f(p - h)) / (2.0 * h);
}

}  // namespace pellamar::testing
