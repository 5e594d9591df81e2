// Checks shared by the filters' frame tests: one field's lines rendered and
// the other field's kept, geometry the module rejects, renders that must
// fail and leave the output buffer as it was, callbacks without a record.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "host/host.h"
#include "tests/support/filter_run.h"
#include "tests/support/picture.h"
#include "tests/support/support.h"

namespace dspfx::test {

// Renders the input with the setup into a buffer filled with `fill`: the
// lines of the setup's field mode must be `expected` and, in field modes 1
// and 2, the other field's lines must keep the fill.
inline void expectFieldLines(const FilterSetup& setup, const std::vector<std::uint8_t>& input,
                             const std::vector<std::uint8_t>& expected, std::uint8_t fill = 0x6B)
{
    const auto [first, step] = fieldLayout(setup.fieldMode);
    const FilterFrame frame = renderFilter(setup, input, fill);
    ASSERT_EQ(frame.result, kDspOk);
    EXPECT_TRUE(frame.guardsIntact);
    EXPECT_EQ(lines(frame.output, setup.width, setup.height, first, step), expected);
    if (step != 1) {
        // The other field's lines keep what the buffer held.
        for (std::uint8_t b : lines(frame.output, setup.width, setup.height, 1 - first, 2))
            ASSERT_EQ(b, fill);
    }
}

// A prepared run with the input bound, then the frame size (and the surface,
// when given) changed in the record to `w` x `h`: Process refuses it as an
// invalid argument and the output buffer (of the input's size) keeps `fill`.
inline void expectGeometryRejected(FilterRun& run, const std::vector<std::uint8_t>& input, int w, int h,
                                   std::uint8_t fill, std::optional<std::uint32_t> surface = std::nullopt)
{
    GuardedBuffer output(input.size(), fill);
    ASSERT_EQ(run.instance().prepare(), kDspOk);
    ASSERT_EQ(run.instance().setInput(0, const_cast<std::uint8_t*>(input.data())), kDspOk);
    run.instance().record().nWidth = w;
    run.instance().record().nHeight = h;
    if (surface)
        run.instance().record().nSurfaceType = *surface;
    EXPECT_EQ(run.instance().process(output.data()), kDspInvalidArg) << w << "x" << h;
    EXPECT_EQ(output.bytes(), std::vector<std::uint8_t>(input.size(), fill)) << w << "x" << h;
    EXPECT_TRUE(output.intact()) << w << "x" << h;
}

// The render answers `result` and the output buffer (of the input's size)
// keeps `fill`.
inline void expectRenderFails(FilterRun& run, const std::vector<std::uint8_t>& input, DspHResult result,
                              std::uint8_t fill = 0x77)
{
    GuardedBuffer output(input.size(), fill);
    EXPECT_EQ(run.instance().render(input.data(), output.data()), result);
    EXPECT_EQ(output.bytes(), std::vector<std::uint8_t>(input.size(), fill));
}

// Every instance callback given no record fails.
inline void expectCallbacksRefuseNoRecord(const DspEffectDesc& desc)
{
    const DspCallbackSlots& slots = desc.pfnCallbacks;
    for (DspInstanceCallback callback :
         {slots.pfnInitParams, slots.pfnClose, slots.pfnProcess, slots.pfnPrepare, slots.pfnUnprepare})
        EXPECT_EQ(callback(nullptr), kDspFail);
}

} // namespace dspfx::test
