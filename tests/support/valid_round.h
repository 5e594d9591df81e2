// What makes a call one that a host could send on a good day: parameter
// values inside the catalogue range, a frame whose square working frame can
// be rendered, a surface type the effect declares. Such a call must succeed.
// Header-only and free of the test framework, so the fuzz target uses it too.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/host.h"

namespace dspfx::test {

// True when every value of the packed block lies in its catalogue range:
// finite floats, colours without bits above blue, and what the host library
// accepts as in range.
inline bool blockInRange(const DspEffectDesc& effect, const std::uint8_t* block, std::size_t size)
{
    std::size_t offset = 0;
    for (std::uint32_t k = 0; k < effect.nParamCount; ++k) {
        const DspParamDesc& desc = effect.pParams[k];
        if (offset + desc.nSize > size)
            return false;
        host::ParamValue value;
        value.type = desc.nType;
        value.bytes.assign(block + offset, block + offset + desc.nSize);
        if (desc.nType == kDspParamFloat || desc.nType == kDspParamRect || desc.nType == kDspParamPoint) {
            for (std::size_t i = 0; i + 4 <= value.bytes.size(); i += 4) {
                float f;
                std::memcpy(&f, value.bytes.data() + i, 4);
                if (!std::isfinite(f))
                    return false;
            }
        }
        if (desc.nType == kDspParamColor && value.bytes.size() == 4 && value.bytes[3] != 0)
            return false;
        if (!host::paramValueInRange(desc, value))
            return false;
        offset += desc.nSize;
    }
    return true;
}

// The square working frame of the effects that care about the aspect: false
// when it has no valid size, when the 32-bit products that decide it would
// wrap, or, with non-square pixels, when it is too small for the resize to
// move anything (under 2 x 2).
inline bool workingFrameValid(std::int32_t width, std::int32_t height, std::int32_t aspectWidth,
                              std::int32_t aspectHeight)
{
    if (aspectWidth < 0 || aspectHeight < 0 || width < 1 || height < 1)
        return false;
    const std::int64_t w = width, h = height;
    const std::int64_t wa = aspectWidth ? aspectWidth : w;
    const std::int64_t ha = aspectHeight ? aspectHeight : h;
    constexpr std::int64_t kInt32Max = 0x7FFFFFFF;
    if (w * ha > kInt32Max || h * wa > kInt32Max)
        return false;
    if (w * ha == h * wa)
        return true;
    const std::int64_t working = wa * h / ha;
    return working >= 2 && h >= 2 && w >= 2 && working <= host::kMaxFrameSide;
}

// The nSurfaceMask bit that declares a surface type (both values of each
// pair; 512 and 1024 under either kernel bit); 0 for an unknown type.
inline std::uint32_t surfaceBits(std::uint32_t surface)
{
    switch (surface) {
    case 1:
        return 0x1;
    case 2:
    case 4:
        return 0x4;
    case 8:
    case 16:
        return 0x10;
    case 128:
    case 256:
        return 0x100;
    case 512:
    case 1024:
        return 0x600;
    default:
        return 0;
    }
}

} // namespace dspfx::test
