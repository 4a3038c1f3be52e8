// Looks at a picture of the pattern plot pixel by pixel: the frame at its
// place, and inside it the exact colours of the plot (antialiasing is off for
// the plot's lines and markers): red observed points, black curves, green
// Bragg marks. The legend (right of 0.69 of the width) is left out.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <vector>

namespace pellamar::testing {

inline const QColor kProbeRed(255, 0, 0), kProbeBlack(0, 0, 0), kProbeGreen(0, 128, 0);

// Inside the frame, clear of its tick marks (0.01 long) and of the legend.
inline QRect PlotInterior(const QImage& image) {
    const int w = image.width(), h = image.height();
    return QRect(QPoint(static_cast<int>(0.165 * w), static_cast<int>(0.165 * h)),
                 QPoint(static_cast<int>(0.69 * w), static_cast<int>(0.835 * h)));
}

inline bool Is(const QImage& image, int x, int y, const QColor& colour) {
    return image.valid(x, y) && image.pixelColor(x, y).rgb() == colour.rgb();
}

// The frame: black at the middle of each of its four sides.
inline bool FrameIsDrawn(const QImage& image) {
    const int w = image.width(), h = image.height();
    const int left = static_cast<int>(0.15 * w + 0.5), right = static_cast<int>(0.85 * w + 0.5);
    const int top = static_cast<int>(0.15 * h + 0.5), bottom = static_cast<int>(0.85 * h + 0.5);
    return Is(image, left, h / 2, kProbeBlack) && Is(image, right, h / 2, kProbeBlack) &&
           Is(image, w / 2, top, kProbeBlack) && Is(image, w / 2, bottom, kProbeBlack);
}

inline int CountColour(const QImage& image, const QRect& area, const QColor& colour) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) count += Is(image, x, y, colour) ? 1 : 0;
    }
    return count;
}

// The runs of consecutive image rows that hold the colour inside `area`, as
// (first row, last row): one per row of Bragg marks.
inline std::vector<std::pair<int, int>> ColourRowRuns(const QImage& image, const QRect& area, const QColor& colour) {
    std::vector<std::pair<int, int>> runs;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        bool found = false;
        for (int x = area.left(); x <= area.right() && !found; ++x) found = Is(image, x, y, colour);
        if (!found) continue;
        if (!runs.empty() && runs.back().second == y - 1) {
            runs.back().second = y;
        } else {
            runs.push_back({y, y});
        }
    }
    return runs;
}

// True when the colour is within `reach` pixels of (x, y).
inline bool ColourNear(const QImage& image, double x, double y, const QColor& colour, int reach = 2) {
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            if (Is(image, static_cast<int>(x + 0.5) + dx, static_cast<int>(y + 0.5) + dy, colour)) return true;
        }
    }
    return false;
}

}  // namespace pellamar::testing
