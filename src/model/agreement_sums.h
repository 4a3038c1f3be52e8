// The agreement of the calculated with the observed pattern: the sums of one
// pass over the points and the factors formed from them, for all
// non-excluded points and for the points that receive Bragg intensity, and
// the Bragg R and RF values of every phase.
#pragma once

#include <array>

#include "model/limits.h"

namespace pellamar {

// The sums over one set of points (single precision, as stored).
struct PointSetSums {
    float absDifference = 0.0f;  // sum |yobs - ycalc|
    float yobs = 0.0f;           // sum yobs
    float ycalc = 0.0f;          // sum ycalc (background + Bragg)
    float wYobs2 = 0.0f;         // sum yobs^2 / sigma^2
    float residual = 0.0f;       // S = sum (yobs - ycalc)^2 / sigma^2
    float ynet = 0.0f;           // sum (yobs - background)
    float wYnet2 = 0.0f;         // sum (yobs - background)^2 / sigma^2
    float deviance = 0.0f;       // sum yobs ln|yobs/ycalc| - (yobs - ycalc)
    float inverseYcalc = 0.0f;   // sum 1/ycalc
    float deltaR2 = 0.0f;        // sum (r_p - r_prev)^2, r the weighted residual
};

struct AgreementSums {
    PointSetSums all;       // every non-excluded point
    PointSetSums noBragg;   // the points without Bragg contribution
    PointSetSums bragg;     // all - noBragg
    int N = 0;              // non-excluded points
    int NB = 0;             // those with Bragg contributions
};

// The factors of one point set (percentages for the R values).
struct SetFactors {
    float Rp = 0.0f, Rwp = 0.0f, Rexp = 0.0f, chi2 = 0.0f;
    float DW = 0.0f, DWexpected = 0.0f;
    float deviance = 0.0f;          // D = 2 sum dev
    float inverseYcalcSixth = 0.0f; // sum 1/ycalc / 6
    float expectedDeviance = 0.0f;  // E(D)
    float devStar = 0.0f;           // D / E(D)
    float GoF = 0.0f;               // sqrt(S/N)
    float Nsigma = 0.0f;            // (chi2 - 1) sqrt((N - P)/2)
    float conventionalRp = 0.0f, conventionalRwp = 0.0f, conventionalRexp = 0.0f, conventionalChi2 = 0.0f;
    int NminusP = 0;                // printed as "N-P+C"
};

struct AgreementFactors {
    SetFactors all;
    SetFactors bragg;
    // Per phase: the Bragg R-factor (also written into the new control file)
    // and the RF-factor, in percent.
    std::array<float, Limits::NPHT> RB{};
    std::array<float, Limits::NPHT> RF{};
};

}  // namespace pellamar
