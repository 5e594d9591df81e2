// What the tests of the masked effects (MoonLight, PencilSketch) share: the
// mask parameters, declared by both in one order (the area rectangle, its
// shape, the soft border's depth, the inverse switch), and an instance
// rendering through the recording GPU stand-in.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/gpu_recorder/recorder.h"
#include "tests/support/gpu_recording.h"
#include "tests/support/support.h"

namespace dspfx::test {

struct MaskSettings {
    float left = 0.0f, top = 0.0f, right = 1.0f, bottom = 1.0f;
    int shape = 0;
    float depth = 0.0f;
    bool inverse = false;
};

// Sets the mask parameters, the rectangle being parameter `first` (counted
// from 0) and the shape, depth and inverse switch the three after it.
inline void applyMask(host::Instance& instance, const MaskSettings& mask, int first)
{
    using host::ParamValue;
    std::string error;
    ASSERT_TRUE(instance.setParam(first, ParamValue::ofRect(mask.left, mask.top, mask.right, mask.bottom), &error))
        << error;
    ASSERT_TRUE(instance.setParam(first + 1, ParamValue::ofEnum(mask.shape), &error)) << error;
    ASSERT_TRUE(instance.setParam(first + 2, ParamValue::ofFloat(mask.depth), &error)) << error;
    ASSERT_TRUE(instance.setParam(first + 3, ParamValue::ofSwitch(mask.inverse), &error)) << error;
}

// The instance's private block's n-th 8-byte field.
template <class T>
T* privateField(host::Instance& instance, int n)
{
    return reinterpret_cast<T* const*>(instance.privateBlock())[n];
}

// An instance of the effect with the stand-in attached (declared first, so
// it outlives the instance), a random input of `width` x `height` (`seed`)
// and an output filled with 0x44: set up by `configure`, prepared, then set
// to `surface` with the stand-in's log emptied.
struct MaskedGpuRun {
    GpuRecording gpu;
    host::Instance inst;
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;

    MaskedGpuRun(const char* effectName, int width, int height, std::uint32_t seed, std::uint32_t surface,
                 std::uint32_t format, const std::function<void(host::Instance&)>& configure)
        : inst(module(), effect(effectName)),
          in(randomFrame(width, height, seed)),
          out(in.size(), 0x44)
    {
        gpu.attach(inst.record());
        inst.setFrame(width, height);
        inst.setPixelFormat(format);
        configure(inst);
        EXPECT_EQ(inst.prepare(), kDspOk);
        inst.setSurfaceType(surface);
        gpu.reset();
    }
    DspHResult frame() { return inst.render(in.data(), out.data()); }
    static std::uint64_t a(const void* p) { return gpurec::arg(p); }
    template <class T>
    T* field(int n)
    {
        return privateField<T>(inst, n);
    }
};

} // namespace dspfx::test
