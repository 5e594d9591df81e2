// Distances in units in the last place, for the tests of the effects' own
// float and double functions against the library's.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace dspfx::test {

// Distance in units in the last place between two floats.
inline std::int64_t ulpDistance(float a, float b)
{
    auto order = [](float f) {
        std::int32_t bits;
        std::memcpy(&bits, &f, 4);
        return bits < 0 ? static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min()) - bits
                        : static_cast<std::int64_t>(bits);
    };
    return std::llabs(order(a) - order(b));
}

// The same between two doubles.
inline std::int64_t ulpDistance(double a, double b)
{
    auto order = [](double f) {
        std::int64_t bits;
        std::memcpy(&bits, &f, 8);
        return bits < 0 ? std::numeric_limits<std::int64_t>::min() - bits : bits;
    };
    return std::llabs(order(a) - order(b));
}

} // namespace dspfx::test
