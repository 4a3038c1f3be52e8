/*
 * Holds one constant table of peak-shape properties and the listing text of the shapes that print
 * one. Entry i of the table is the shape whose file number is i, so the order of its 13 entries
 * must follow FileNumber. PeakShapeOf turns a ProfileCode into that entry, and
 * ProfileDescriptionLines copies the entry's description span into strings. The two time-of-flight
 * codes share one text, and the Gaussian, both Lorentzians, both modified Lorentzians and the
 * combined pseudo-Voigt have an empty description.
 */
#include "pattern/peak_shapes.h"

#include <array>

namespace pellamar {

namespace {

// Listing lines for the variable-eta pseudo-Voigt. Each of these arrays becomes a span of its own
// length in the table, so a line added here is printed with no count to change.
constexpr const char* kPseudoVoigtText[] = {
    " => Pseudo-Voigt function (ETA variable)",
    "                 X-parameter correspond to: ETA=ETA0+X*2theta",
    "                       pV(x)= ETA*L(x)+(1-ETA)*G(x)",
};
// The tripled pseudo-Voigt's lines, showing the outer weights X and Y and the offset D taken from
// Shp1 and tan(theta).
constexpr const char* kTripledText[] = {
    " => Tripled pseudo-Voigt function (ETA unique)",
    "      p4(x) = X*pV(x-D) + (1-X-Y)*pV(x) + Y*pV(x+D) ",
    "          D = Shp1*tan(theta)      ",
    "      pV(x) = ETA*L(x)+(1-ETA)*G(x)",
};
// The Pearson VII lines, with the exponent m formed from m0 and the X and Y terms.
constexpr const char* kPearsonText[] = {
    " => Normalized Pearson VII (m exponent variable)",
    "                 X and Y parameters correspond to:",
    "                m=m0+100*X/2theta+10000*Y/2theta**2 ",
};
// A single line: the numerical profile describes only where it comes from.
constexpr const char* kNumericalText[] = {" => Numerical profile provided by user in file GLOBAL.SHP"};
// Used by both time-of-flight entries, so the two codes print the same description.
constexpr const char* kTimeOfFlightText[] = {
    " => T.O.F Profile Function #1 ",
    "    Decay double Exponential convoluted with pseudo-Voigt:",
    "    Omega(DT) = (1-eta)N {Exp(u).Erfc(y)+ Exp(v).Erfc(z)} +  ",
    "                2N eta/pi{-Im[Exp(p)E1(p)]-Im[Exp(q)E1(q)]}  ",
};
// The split pseudo-Voigt lines, with separate mixing and FWHM on each side of the peak and their
// shared normalisation N.
constexpr const char* kSplitText[] = {
    " => Split pseudo-Voigt function ",
    "    For x<=0 eta and FWHM (H) are different than for x>0",
    "     x<=0    pV(x)= {ETAl*L(x,Hl)+(1-ETAl)*G(x,Hl)}/(N/4)",
    "     x>0     pV(x)= {ETAr*L(x,Hr)+(1-ETAr)*G(x,Hr)}/(N/4)",
    "   L(x,H)=1/{1+4*(x/H)^2};  G(x,H)= exp{-4Ln2*(x/H)^2}",
    "   N ={Hl*((pi-a)*ETAl+a)+Hr*((pi-a)*ETAr+a)}; a=sqrt(pi/Ln2)",
};
// Axial divergence: L.W. Finger, D.E. Cox and A.P. Jephcoat, J. Appl. Cryst.
// 27, 892-900 (1994).
constexpr const char* kAxialText[] = {
    " => Pseudo-Voigt function (ETA variable)",
    "                 X-parameter correspond to: ETA=ETA0+X*2theta",
    "                       pV(x)= ETA*L(x)+(1-ETA)*G(x)",
    "    convoluted with the axial divergence asymmetry function of",
    "    Finger, Cox & Jephcoat, J.Appl.Cryst. 27,892(1994): SHP1=S/L, SHP2=D/L",
};

using W = WidthFamily;
using S = ShapeParameters;
using V = VectorProfile;
using C = ProfileCode;

// By file number.
const std::array<PeakShapeKind, 13> kShapes = {{
    {C::kGaussian, W::kSingle, S::kNone, false, {}, V::kGaussian, "Gaussian"},
    {C::kLorentzian, W::kSingle, S::kNone, false, {}, V::kLorentzian, "Lorentzian"},
    {C::kModifiedLorentzian2, W::kSingle, S::kNone, false, {}, V::kNone, "modified Lorentzian 1/(1 + C x^2^)^2^"},
    {C::kModifiedLorentzian15, W::kSingle, S::kNone, false, {}, V::kNone, "intermediate Lorentzian 1/(1 + C x^2^)^1.5^"},
    {C::kTripledPseudoVoigt, W::kSingle, S::kTripled, false, kTripledText, V::kNone, "tripled pseudo-Voigt X pV(x - D) + (1 - X - Y) pV(x) + Y pV(x + D), D = Shp1 tan(\\q)"},
    {C::kPseudoVoigt, W::kSingle, S::kEta, false, kPseudoVoigtText, V::kPseudoVoigt, "pseudo-Voigt, \\h = \\h~0~ + X 2\\q"},
    {C::kPearsonVII, W::kSingle, S::kPearsonM, false, kPearsonText, V::kNone, "Pearson VII, m = m~0~ + 100 X / 2\\q + 10000 Y / (2\\q)^2^"},
    {C::kCombinedPseudoVoigt, W::kGaussLorentz, S::kCombinedEta, false, {}, V::kPseudoVoigt, "Thompson-Cox-Hastings pseudo-Voigt (J. Appl. Cryst. 20 (1987) 79), Gaussian and Lorentzian widths combined"},
    {C::kNumerical, W::kSingle, S::kNone, false, kNumericalText, V::kNone, "numerical profile read from the shape file"},
    {C::kTimeOfFlight, W::kTimeOfFlight, S::kNone, false, kTimeOfFlightText, V::kNone, "back-to-back exponentials convoluted with a pseudo-Voigt function"},
    {C::kTimeOfFlight2, W::kTimeOfFlight, S::kNone, false, kTimeOfFlightText, V::kNone, "back-to-back exponentials convoluted with a pseudo-Voigt function"},
    {C::kSplitPseudoVoigt, W::kSplit, S::kEta, false, kSplitText, V::kNone, "split pseudo-Voigt, widths and mixing apart for x <= 0 and x > 0"},
    {C::kAxialDivergence, W::kSingle, S::kEta, true, kAxialText, V::kNone, "pseudo-Voigt convoluted with the axial-divergence asymmetry of Finger, Cox & Jephcoat, J. Appl. Cryst. 27 (1994) 892"},
}};

}  // namespace

// FileNumber(code) must give 0 to 12, because the index is not checked against the 13 entries.
const PeakShapeKind& PeakShapeOf(ProfileCode code) { return kShapes[static_cast<std::size_t>(FileNumber(code))]; }

// For a shape whose entry has an empty description, the vector comes back empty.
std::vector<std::string> ProfileDescriptionLines(ProfileCode code) {
    // A view into the static arrays above; the strings are only built on the next line.
    const auto lines = PeakShapeOf(code).description;
    // A std::string is built from each const char* in the span, in listing order.
    return {lines.begin(), lines.end()};
}

}  // namespace pellamar
