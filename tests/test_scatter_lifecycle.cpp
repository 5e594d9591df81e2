// Lifecycle and frame-path robustness of Shear, Wave, Wind, Glass, BumpMap
// and BrokenGlass through the exported interface: what Prepare obtains,
// Unprepare and Close release in any order; a failed allocation leaves
// nothing behind; Process refuses missing inputs and bad geometry without
// touching the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/support/allocation_failure.h"
#include "tests/support/support.h"

namespace dspfx::test {
namespace {

struct Effect {
    const char* id;
    std::vector<int> owned;                 // private-block fields (8-byte, 0-based) Prepare fills
    bool hostFlag1, hostFlag2;              // the host flags Prepare sets
    DspHResult tableFailure;                // result when a table (not the pool) cannot be had
    std::vector<std::uint32_t> gpuSurfaces; // GPU surface types the catalogue row declares
};

const Effect kEffects[] = {
    {"Orx_Dsp_Vi_Shear", {2, 3, 4}, true, true, kDspOutOfMemory, {}},
    {"DSP_VI_Wave", {2}, true, true, kDspOutOfMemory, {}},
    {"DSP_VI_Wind", {2}, false, false, kDspOutOfMemory, {}},
    {"DSP_VI_Glass", {2, 3, 4}, false, true, kDspOutOfMemory, {}},
    {"DSP_VI_BumpMap", {2}, false, true, kDspOutOfMemory, {512, 1024}},
    // BrokenGlass reports a run table it cannot allocate as a plain failure.
    {"Orx_Dsp_Vi_BrokenGlass", {2}, true, false, kDspFail, {}},
};

std::uint64_t field(host::Instance& instance, int n)
{
    std::uint64_t value;
    std::memcpy(&value, instance.privateBlock() + 8 * n, 8);
    return value;
}

bool ownedFieldsClear(host::Instance& instance, const Effect& e)
{
    for (int n : e.owned)
        if (field(instance, n) != 0)
            return false;
    return true;
}

class ScatterLifecycle : public ::testing::TestWithParam<Effect> {};

TEST_P(ScatterLifecycle, PrepareThenUnprepareAndCloseInAnyOrder)
{
    const Effect& e = GetParam();
    const long baseline = liveAllocations();
    {
        host::Instance instance(module(), effect(e.id));
        instance.setFrame(37, 11);
        instance.setThreads(3);
        DspInstance& record = instance.record();
        const auto& slots = instance.effect().pfnCallbacks;

        ASSERT_EQ(slots.pfnPrepare(&record), kDspOk);
        EXPECT_EQ(record.bHostFlag1, e.hostFlag1 ? 1 : 0);
        EXPECT_EQ(record.bHostFlag2, e.hostFlag2 ? 1 : 0);
        for (int n : e.owned)
            EXPECT_NE(field(instance, n), 0u) << "field " << n;
        // A second Prepare replaces what the first obtained.
        ASSERT_EQ(slots.pfnPrepare(&record), kDspOk);

        EXPECT_EQ(slots.pfnUnprepare(&record), kDspOk);
        EXPECT_TRUE(ownedFieldsClear(instance, e));
        EXPECT_EQ(slots.pfnClose(&record), kDspOk);
        EXPECT_EQ(slots.pfnUnprepare(&record), kDspOk);

        ASSERT_EQ(slots.pfnPrepare(&record), kDspOk);
        EXPECT_EQ(slots.pfnClose(&record), kDspOk);
        EXPECT_TRUE(ownedFieldsClear(instance, e));
        EXPECT_EQ(slots.pfnClose(&record), kDspOk);
        EXPECT_EQ(slots.pfnUnprepare(&record), kDspOk);
    }
    EXPECT_EQ(liveAllocations(), baseline);
}

// Every allocation of Prepare fails in turn: each failure is reported and
// leaves nothing allocated; the first attempt that gets all its memory works.
TEST_P(ScatterLifecycle, FailedAllocationsInPrepareLeaveNothing)
{
    const Effect& e = GetParam();
    host::Instance instance(module(), effect(e.id));
    instance.setFrame(64, 20);
    DspInstance& record = instance.record();
    const auto& slots = instance.effect().pfnCallbacks;

    int failures = 0;
    for (long allowed = 0; allowed < 50; ++allowed) {
        const long before = liveAllocations();
        failAllocationsAfter(allowed);
        const DspHResult result = slots.pfnPrepare(&record);
        stopFailingAllocations();
        if (result == kDspOk)
            break;
        ++failures;
        SCOPED_TRACE(allowed);
        if (allowed == 0 || e.tableFailure == kDspOutOfMemory)
            EXPECT_EQ(result, kDspOutOfMemory);
        else
            EXPECT_TRUE(result == kDspOutOfMemory || result == e.tableFailure) << std::hex << result;
        EXPECT_TRUE(ownedFieldsClear(instance, e));
        EXPECT_EQ(liveAllocations(), before);
    }
    EXPECT_GE(failures, 1);
    for (int n : e.owned)
        EXPECT_NE(field(instance, n), 0u) << "field " << n;
    const long prepared = liveAllocations();
    EXPECT_EQ(slots.pfnUnprepare(&record), kDspOk);
    EXPECT_LT(liveAllocations(), prepared);
}

TEST_P(ScatterLifecycle, ProcessWithoutInputOrWithBadGeometryWritesNothing)
{
    const Effect& e = GetParam();
    host::Instance instance(module(), effect(e.id));
    instance.setFrame(16, 8);
    instance.setThreads(2);
    ASSERT_EQ(instance.prepare(), kDspOk);
    std::vector<std::uint8_t> input = randomFrame(16, 8, 3);
    GuardedBuffer output(input.size(), 0x5A);
    const std::vector<std::uint8_t> untouched = output.bytes();

    // SetInput never called: no input buffer.
    EXPECT_EQ(instance.process(output.data()), kDspFail);
    EXPECT_EQ(output.bytes(), untouched);
    EXPECT_EQ(instance.process(nullptr), kDspFail);

    ASSERT_EQ(instance.setInput(0, input.data()), kDspOk);
    const std::int32_t sizes[][2] = {{0, 8}, {16, 0}, {-4, 8}, {16, -1}, {16385, 1}, {1, 16385}};
    for (const auto& size : sizes) {
        instance.record().nWidth = size[0];
        instance.record().nHeight = size[1];
        EXPECT_EQ(instance.process(output.data()), kDspInvalidArg) << size[0] << " x " << size[1];
        EXPECT_EQ(output.bytes(), untouched);
    }
    instance.record().nWidth = 16;
    instance.record().nHeight = 8;
    EXPECT_EQ(instance.process(output.data()), kDspOk);
    EXPECT_TRUE(output.intact());
}

// Frames in GPU memory of a kind the catalogue row does not declare (or a
// surface type that names no memory at all) are refused: the buffers may not
// be read or written as system memory.
TEST_P(ScatterLifecycle, UndeclaredSurfacesAreRefused)
{
    const Effect& e = GetParam();
    host::Instance instance(module(), effect(e.id));
    instance.setFrame(16, 8);
    ASSERT_EQ(instance.prepare(), kDspOk);
    std::vector<std::uint8_t> input = randomFrame(16, 8, 5);
    const std::vector<std::uint8_t> original = input;
    GuardedBuffer output(input.size(), 0x5A);
    const std::vector<std::uint8_t> untouched = output.bytes();
    ASSERT_EQ(instance.setInput(0, input.data()), kDspOk);
    for (std::uint32_t surface : {0u, 2u, 3u, 4u, 8u, 16u, 128u, 256u, 512u, 1024u, 2048u}) {
        if (std::find(e.gpuSurfaces.begin(), e.gpuSurfaces.end(), surface) != e.gpuSurfaces.end())
            continue;
        instance.record().nSurfaceType = surface;
        EXPECT_EQ(instance.process(output.data()), kDspInvalidArg) << "surface " << surface;
        EXPECT_EQ(output.bytes(), untouched) << "surface " << surface;
        EXPECT_EQ(input, original) << "surface " << surface;
    }
    instance.record().nSurfaceType = 1;
    EXPECT_EQ(instance.process(output.data()), kDspOk);
    EXPECT_NE(output.bytes(), untouched);
}

INSTANTIATE_TEST_SUITE_P(Effects, ScatterLifecycle, ::testing::ValuesIn(kEffects),
                         [](const ::testing::TestParamInfo<Effect>& info) {
                             std::string name = info.param.id;
                             return name.substr(name.find_last_of('_') + 1);
                         });

// Effects that keep tables for the frame size of their last Prepare refuse a
// frame of another size rather than read past their tables.
TEST(ScatterLifecycle, TablesOfAnotherFrameSizeAreNotUsed)
{
    for (const char* id : {"Orx_Dsp_Vi_Shear", "DSP_VI_Glass", "Orx_Dsp_Vi_BrokenGlass"}) {
        SCOPED_TRACE(id);
        host::Instance instance(module(), effect(id));
        instance.setFrame(16, 8);
        ASSERT_EQ(instance.prepare(), kDspOk);
        std::vector<std::uint8_t> input = randomFrame(32, 8, 4);
        GuardedBuffer output(input.size(), 0x5A);
        const std::vector<std::uint8_t> untouched = output.bytes();
        ASSERT_EQ(instance.setInput(0, input.data()), kDspOk);
        instance.record().nWidth = 32;
        EXPECT_EQ(instance.process(output.data()), kDspFail);
        EXPECT_EQ(output.bytes(), untouched);
        // Process after Unprepare has no tables at all.
        instance.record().nWidth = 16;
        ASSERT_EQ(instance.unprepare(), kDspOk);
        EXPECT_EQ(instance.process(output.data()), kDspFail);
        EXPECT_EQ(output.bytes(), untouched);
    }
}

} // namespace
} // namespace dspfx::test
