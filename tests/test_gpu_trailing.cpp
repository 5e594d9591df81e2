// The common trailing arguments of GPU service calls (the CUDA call mode's
// value and byte with the hand-back cell, the kernel object's values,
// selectors and mode) and the wrapper look-up in the host's GPU library,
// here the recording stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/gpu_services.h"
#include "platform/platform.h"
#include "tests/support/gpu_recording.h"
#include "tests/support/support.h"

namespace dspfx::test {
namespace {

// Checks the call helpers against tables of expected results, using plain lambdas as the GPU
// service or CPU render, and then the wrapper functions against a recording library. State travels
// in the DspInstance: a test sets its fields, makes the call and reads back both the result and
// the fields the helper changed. The wrapper tests also read the recorder's call log and its count
// of live wrappers, which shows whether a release really reached the library.
struct CudaCase {
    std::int32_t mode;
    std::uint64_t value; // expected trailing value (handback below)
    std::uint8_t flag;
    bool called;
};

// Non-zero and different from each value the callback stores, so an old value left in place cannot
// pass for a new one.
constexpr std::uint64_t kHandback = 0x1234567890ABCDEFull;

TEST(CudaTrailing, ModeGivesValueAndByteAndTheCellComesBack)
{
    const CudaCase cases[] = {
        {0, 0, 1, true},  {1, 0, 0, true},   {2, kHandback, 0, true}, {3, kHandback, 1, true},
        {4, 0, 0, false}, {-1, 0, 0, false}, {99, 0, 0, false},
    };
    for (const CudaCase& c : cases) {
        // Only 0 counts as success; a positive and a negative result must both come out as Failed.
        for (std::int32_t result : {0, 1, -5}) {
            SCOPED_TRACE("mode " + std::to_string(c.mode) + " result " + std::to_string(result));
            DspInstance inst{};
            inst.nCudaCallMode = c.mode;
            inst.nGpuHandback = kHandback;
            int calls = 0;
            // Differs by mode, for example 0xFEED for mode 0 and 0xFEF0 for mode 3.
            const std::uint64_t stored = 0xFEEDull + static_cast<std::uint64_t>(c.mode);
            CudaOutcome outcome = callCuda(&inst, [&](std::uint64_t value, std::uint64_t* cell, std::uint8_t flag) {
                ++calls;
                EXPECT_EQ(value, c.value);
                EXPECT_EQ(flag, c.flag);
                // The old hand-back reaches the callee only through the value argument, and only
                // in modes 2 and 3; the cell never carries it in.
                EXPECT_EQ(*cell, 0u); // the result cell starts at 0
                *cell = stored;
                return result;
            });
            if (c.called) {
                EXPECT_EQ(calls, 1);
                // Checked for failing results too: the cell is copied back whatever the call
                // returned.
                EXPECT_EQ(inst.nGpuHandback, stored);
                EXPECT_EQ(outcome, result == 0 ? CudaOutcome::Succeeded : CudaOutcome::Failed);
            } else {
                EXPECT_EQ(calls, 0);
                // An unknown mode still clears the old hand-back, although the callback never ran.
                EXPECT_EQ(inst.nGpuHandback, 0u);
                EXPECT_EQ(outcome, CudaOutcome::NotCalled);
            }
        }
    }
}

// A call that leaves the cell alone hands back 0, not the old value.
TEST(CudaTrailing, UntouchedCellHandsBackZero)
{
    DspInstance inst{};
    // Mode 3 passes the old value in, so a helper that reused its input as the result would be
    // caught here.
    inst.nCudaCallMode = 3;
    inst.nGpuHandback = kHandback;
    callCuda(&inst, [](std::uint64_t, std::uint64_t*, std::uint8_t) { return 0; });
    EXPECT_EQ(inst.nGpuHandback, 0u);
}

TEST(CudaTrailing, RenderAgainOnCpuSwitchesToSystemMemory)
{
    // The lambda captures nothing, so it reports through static locals. They are reset by hand
    // because static initialisers run only once, even when the test is repeated in one process.
    static std::uint32_t s_seenSurface;
    static int s_calls;
    s_seenSurface = 0;
    s_calls = 0;
    DspInstance inst{};
    inst.nSurfaceType = 4;
    DspHResult hr = renderAgainOnCpu(&inst, [](DspInstance* instance) -> DspHResult {
        ++s_calls;
        s_seenSurface = instance->nSurfaceType;
        return kDspOk;
    });
    EXPECT_EQ(hr, kDspOk);
    EXPECT_EQ(s_calls, 1);
    // The surface type must already be 1 when the render starts, not just after it returns, and
    // the old type is not restored.
    EXPECT_EQ(s_seenSurface, 1u);
    EXPECT_EQ(inst.nSurfaceType, 1u);

    // A CPU render that cannot be made good reports its own failure.
    inst.nSurfaceType = 2;
    hr = renderAgainOnCpu(&inst, [](DspInstance*) -> DspHResult { return kDspOutOfMemory; });
    EXPECT_EQ(hr, kDspOutOfMemory);
}

TEST(KernelTrailing, ValuesSelectorsAndMode)
{
    struct Case {
        std::int32_t in;
        std::int32_t selector;
    };
    // Selectors 0 to 2 pass through and anything else becomes 0. Pairing every entry with every
    // other shows that neither selector affects the other.
    const Case selectors[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}, {100, 0}};
    for (const Case& s1 : selectors)
        for (const Case& s2 : selectors) {
            DspInstance inst{};
            // The two values differ so that swapping them would fail.
            inst.nGpuValue1 = 0x1111222233334444ull;
            inst.nGpuValue2 = 0x5555666677778888ull;
            inst.nGpuSelector1 = s1.in;
            inst.nGpuSelector2 = s2.in;
            const KernelTrailing t = kernelTrailing(&inst);
            EXPECT_EQ(t.value1, 0x1111222233334444ull);
            EXPECT_EQ(t.value2, 0x5555666677778888ull);
            EXPECT_EQ(t.selector1, s1.selector) << s1.in;
            EXPECT_EQ(t.selector2, s2.selector) << s2.in;
        }
    // Modes accept 3, which the selectors turn into 0. The field is unsigned, so 0xFFFFFFFF stands
    // in for a negative mode and must also give 0.
    const std::pair<std::uint32_t, std::int32_t> modes[] = {{0, 0}, {1, 1},           {2, 2},   {3, 3},
                                                            {4, 0}, {0xFFFFFFFFu, 0}, {1024, 0}};
    for (const auto& m : modes) {
        DspInstance inst{};
        inst.nGpuMode = m.first;
        EXPECT_EQ(kernelTrailing(&inst).mode, m.second) << m.first;
    }
}

// ---- wrapper look-up in the GPU library -------------------------------------

class WrapperLookup : public ::testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body, so the tests can rely on a loaded
    // library. Each test gets a new fixture, and the exact log sizes below depend on the log
    // starting empty.
    void SetUp() override
    {
        ASSERT_TRUE(m_gpu.ready());
        m_inst.hGpuModule = m_gpu.handle();
    }

    std::vector<gpurec::Call> calls() const { return m_gpu.allCalls(); }

    GpuRecording m_gpu;
    DspInstance m_inst{};
};

TEST_F(WrapperLookup, CudartWrapperIsObtainedAndReleasedOnce)
{
    DspCudartWrapper* wrapper = getCudartWrapper(&m_inst);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(m_gpu.control().wrappersAlive(), 1);
    // The pointer is taken by reference and set to null, which is what makes the second release
    // harmless. The log size of 2 below proves that it never reached the library.
    releaseCudartWrapper(&m_inst, wrapper);
    EXPECT_EQ(wrapper, nullptr);
    releaseCudartWrapper(&m_inst, wrapper); // null: nothing happens
    EXPECT_EQ(m_gpu.control().wrappersAlive(), 0);

    const std::vector<gpurec::Call> log = calls();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].object, "GetCudartWrapper");
    EXPECT_EQ(log[0].args, std::vector<std::uint64_t>{0});
    EXPECT_EQ(log[1].object, "ReleaseCudartWrapper");
    ASSERT_EQ(log[1].args.size(), 1u);
    EXPECT_NE(log[1].args[0], 0u);
}

TEST_F(WrapperLookup, BrookWrapperIsObtainedAndReleasedOnce)
{
    DspBrookWrapper* wrapper = getBrookWrapper(&m_inst);
    ASSERT_NE(wrapper, nullptr);
    // The address has to be saved before the release, which clears the pointer; it is compared
    // later with the argument the library received.
    const std::uint64_t address = gpurec::arg(static_cast<const void*>(wrapper));
    releaseBrookWrapper(&m_inst, wrapper);
    EXPECT_EQ(wrapper, nullptr);
    releaseBrookWrapper(&m_inst, wrapper);

    const std::vector<gpurec::Call> log = calls();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].object, "GetBrookWrapper");
    EXPECT_EQ(log[0].args, std::vector<std::uint64_t>{0});
    EXPECT_EQ(log[1].object, "ReleaseBrookWrapper");
    EXPECT_EQ(log[1].args, std::vector<std::uint64_t>{address});
    EXPECT_EQ(m_gpu.control().wrappersAlive(), 0);
}

// Without a GPU library, or one that lacks the functions, there is no
// wrapper and nothing is called.
TEST_F(WrapperLookup, MissingLibraryOrFunctionGivesNoWrapper)
{
    DspInstance none{};
    EXPECT_EQ(getCudartWrapper(&none), nullptr);
    EXPECT_EQ(getBrookWrapper(&none), nullptr);

    // A library that really loads but lacks the wrapper functions, so the look-up fails on the
    // function name and not on a null handle.
    platform::ModuleHandle module = platform::loadLibrary(platform::toPath(modulePath()));
    ASSERT_NE(module, nullptr);
    DspInstance withoutFunctions{};
    withoutFunctions.hGpuModule = module;
    EXPECT_EQ(getCudartWrapper(&withoutFunctions), nullptr);
    EXPECT_EQ(getBrookWrapper(&withoutFunctions), nullptr);
    // A wrapper obtained elsewhere is kept when the release function is
    // missing, but the pointer is cleared all the same.
    DspCudartWrapper* cudart = getCudartWrapper(&m_inst);
    ASSERT_NE(cudart, nullptr);
    releaseCudartWrapper(&withoutFunctions, cudart);
    EXPECT_EQ(cudart, nullptr);
    // Unloading comes after the last use of withoutFunctions, whose handle is stale from here on.
    platform::unloadLibrary(module);

    EXPECT_EQ(calls().size(), 1u); // only the one GetCudartWrapper
    // The wrapper is still alive because its release function was never found, and with the
    // pointer cleared this test can no longer release it.
    EXPECT_EQ(m_gpu.control().wrappersAlive(), 1);
}

} // namespace
} // namespace dspfx::test
