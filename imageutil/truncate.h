// Float-to-integer truncation toward zero that is defined for every input:
// values beyond the integer range give its nearest end, NaN gives 0.
#pragma once

#include <cstdint>
#include <limits>

namespace OrxImageUtility {

inline std::int32_t TruncToInt32(float value)
{
    if (!(value == value))
        return 0;
    if (value >= 2147483648.0f)
        return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

inline std::int64_t TruncToInt64(float value)
{
    if (!(value == value))
        return 0;
    if (value >= 9223372036854775808.0f)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0f)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

} // namespace OrxImageUtility
