#include "imageutil/portable_math.h"

#include <cmath>
#include <limits>

namespace OrxImageUtility {

namespace {

constexpr double kPi = 0x1.921fb54442d18p+1;
constexpr double kHalfPi = 0x1.921fb54442d18p+0;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
constexpr double kLog2E = 0x1.71547652b82fep+0;
// ln 2 and pi / 2 split so that a small integer times the leading part is
// exact: the reductions below then keep every bit of the remainder.
constexpr double kLn2Hi = 0x1.62e42ff000000p-1;
constexpr double kLn2Lo = -0x1.718432a1b0e26p-35;
constexpr double kHalfPi1 = 0x1.921fb54400000p+0;
constexpr double kHalfPi2 = 0x1.0b4611a600000p-34;
constexpr double kHalfPi3 = 0x1.3198a2e037073p-69;

// The largest double that rounds to a finite float (ties go to even, which
// is infinity here).
constexpr double kFloatOverflow = 0x1.ffffffp+127;

float toFloat(double value)
{
    if (value >= kFloatOverflow)
        return std::numeric_limits<float>::infinity();
    if (value <= -kFloatOverflow)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// Taylor series on the reduced ranges, in Horner form. The coefficients are
// worked out by the compiler (each rounded once).
template <int Count>
struct Coefficients {
    double c[Count];
};

constexpr Coefficients<15> kExp = [] {
    Coefficients<15> k{}; // 1 / n!
    double factorial = 1.0;
    for (int n = 0; n < 15; ++n) {
        if (n > 0)
            factorial *= n;
        k.c[n] = 1.0 / factorial;
    }
    return k;
}();

constexpr Coefficients<14> kOdd = [] {
    Coefficients<14> k{}; // 1 / (2n + 1)
    for (int n = 0; n < 14; ++n)
        k.c[n] = 1.0 / (2 * n + 1);
    return k;
}();

constexpr Coefficients<11> kSin = [] {
    Coefficients<11> k{}; // (-1)^n / (2n + 1)!
    double factorial = 1.0;
    for (int n = 0; n < 11; ++n) {
        if (n > 0)
            factorial *= (2.0 * n) * (2.0 * n + 1);
        k.c[n] = (n % 2 ? -1.0 : 1.0) / factorial;
    }
    return k;
}();

constexpr Coefficients<12> kCos = [] {
    Coefficients<12> k{}; // (-1)^n / (2n)!
    double factorial = 1.0;
    for (int n = 0; n < 12; ++n) {
        if (n > 0)
            factorial *= (2.0 * n - 1) * (2.0 * n);
        k.c[n] = (n % 2 ? -1.0 : 1.0) / factorial;
    }
    return k;
}();

template <int Count>
double horner(const Coefficients<Count>& k, double x)
{
    double sum = k.c[Count - 1];
    for (int n = Count - 2; n >= 0; --n)
        sum = sum * x + k.c[n];
    return sum;
}

double expSmall(double r) { return horner(kExp, r); } // |r| <= ln 2 / 2

// m in [sqrt(1/2), sqrt(2)): ln m = 2 atanh(s), s = (m - 1) / (m + 1).
double logNearOne(double m)
{
    const double s = (m - 1.0) / (m + 1.0);
    return 2.0 * s * horner(kOdd, s * s);
}

double atanUnit(double z) // z in [0, 1]
{
    // Two halvings, atan(z) = 2 atan(z / (1 + sqrt(1 + z^2))), bring z below
    // tan(pi / 16); the series alternates in sign.
    for (int i = 0; i < 2; ++i)
        z = z / (1.0 + std::sqrt(1.0 + z * z));
    return 4.0 * z * horner(kOdd, -(z * z));
}

double sinSmall(double r) { return r * horner(kSin, r * r); } // |r| <= pi / 4
double cosSmall(double r) { return horner(kCos, r * r); }     // |r| <= pi / 4

// x = q pi/2 + r with |r| <= pi/4 (a little more for large x); q in 0..3.
double reduceQuarter(double x, int* quarter)
{
    const double n = std::floor(x * kTwoOverPi + 0.5);
    *quarter = std::fabs(n) < 0x1p30 ? static_cast<int>(static_cast<long long>(n) & 3)
                                     : static_cast<int>(std::fmod(n, 4.0) + 4.0) % 4;
    return ((x - n * kHalfPi1) - n * kHalfPi2) - n * kHalfPi3;
}

} // namespace

float ExpF(float x)
{
    if (x != x)
        return x;
    if (x > 89.0f)
        return std::numeric_limits<float>::infinity();
    if (x < -150.0f)
        return 0.0f;
    const double xd = x;
    const double k = std::floor(xd * kLog2E + 0.5);
    const double r = (xd - k * kLn2Hi) - k * kLn2Lo;
    return toFloat(std::ldexp(expSmall(r), static_cast<int>(k)));
}

float LogF(float x)
{
    if (x != x)
        return x;
    if (x < 0.0f)
        return std::numeric_limits<float>::quiet_NaN();
    if (x == 0.0f)
        return -std::numeric_limits<float>::infinity();
    if (x == std::numeric_limits<float>::infinity())
        return x;
    int exponent = 0;
    double m = std::frexp(static_cast<double>(x), &exponent); // [1/2, 1)
    if (m < 0.70710678118654752) {
        m *= 2.0;
        --exponent;
    }
    const double e = exponent;
    return toFloat(e * kLn2Hi + (e * kLn2Lo + logNearOne(m)));
}

float Atan2F(float y, float x)
{
    if (x != x || y != y)
        return x + y;
    const double ax = std::fabs(static_cast<double>(x));
    const double ay = std::fabs(static_cast<double>(y));
    double angle;
    if (std::isinf(ax) && std::isinf(ay))
        angle = kPi / 4;
    else if (std::isinf(ax) || ay == 0.0)
        angle = 0.0;
    else if (std::isinf(ay) || ax == 0.0)
        angle = kHalfPi;
    else if (ay > ax)
        angle = kHalfPi - atanUnit(ax / ay);
    else
        angle = atanUnit(ay / ax);
    if (std::signbit(x))
        angle = kPi - angle;
    return static_cast<float>(std::signbit(y) ? -angle : angle);
}

void SinCosD(double x, double* sine, double* cosine)
{
    if (!std::isfinite(x)) {
        *sine = *cosine = x - x;
        return;
    }
    // Beyond 2^40 the three-part reduction has no bits left to work with and
    // would leave a remainder far outside the quarter turn; fmod by the
    // double nearest 2 pi is exact in every build and keeps the result a
    // sine and cosine, if of an angle that large one no longer meant.
    if (std::fabs(x) >= 0x1p40)
        x = std::fmod(x, 6.283185307179586);
    int quarter = 0;
    const double r = reduceQuarter(x, &quarter);
    const double s = sinSmall(r);
    const double c = cosSmall(r);
    switch (quarter) {
    case 0:
        *sine = s;
        *cosine = c;
        break;
    case 1:
        *sine = c;
        *cosine = -s;
        break;
    case 2:
        *sine = -s;
        *cosine = -c;
        break;
    default:
        *sine = -c;
        *cosine = s;
        break;
    }
}

void SinCosF(float x, float* sine, float* cosine)
{
    double s = 0.0;
    double c = 0.0;
    SinCosD(static_cast<double>(x), &s, &c);
    *sine = static_cast<float>(s);
    *cosine = static_cast<float>(c);
}

} // namespace OrxImageUtility
