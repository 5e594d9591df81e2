// The media library's BGRA <-> VUYA conversion: colours chosen so that
// changing any constant of the colour matrix by one changes at least one of
// them, and every colour converted as the image library converts it (at every
// processing level), in both directions.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "imageutil/image.h"
#include "media/frames.h"

namespace dspfx::test {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

TEST(MediaColours, PinnedColoursCatchEveryConstant)
{
    struct Case {
        Pixel in, out;
    };
    // B, G, R, A -> V, U, Y, A
    const Case toVuya[] = {
        {{114, 190, 49, 1}, {72, 115, 135, 1}},
        {{252, 200, 148, 2}, {101, 159, 180, 2}},
        {{196, 7, 0, 3}, {111, 212, 39, 3}},
        {{179, 13, 0, 254}, {111, 203, 40, 254}},
    };
    // V, U, Y, A -> B, G, R, A (the first two clamp B at 0)
    const Case toBgra[] = {
        {{160, 92, 43, 5}, {0, 19, 83, 5}},
        {{199, 87, 72, 6}, {0, 24, 178, 6}},
        {{0, 190, 0, 7}, {106, 61, 0, 7}},
        {{0, 191, 0, 255}, {109, 61, 0, 255}},
    };
    for (const Case& c : toVuya) {
        Pixel out{};
        media::bgraToVuya(c.in.data(), out.data(), 1);
        EXPECT_EQ(out, c.out) << "from B G R " << int(c.in[0]) << " " << int(c.in[1]) << " " << int(c.in[2]);
    }
    for (const Case& c : toBgra) {
        Pixel out{};
        media::vuyaToBgra(c.in.data(), out.data(), 1);
        EXPECT_EQ(out, c.out) << "from V U Y " << int(c.in[0]) << " " << int(c.in[1]) << " " << int(c.in[2]);
    }
}

TEST(MediaColours, EveryColourAsTheImageLibraryConvertsIt)
{
    // All 2^24 colour triples in strips of 4096 x 64, alpha varying.
    const int w = 4096, h = 64;
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    std::vector<std::uint8_t> in(4 * pixels), media(in.size()), image(in.size());
    for (std::uint32_t strip = 0; strip < (1u << 24) / pixels; ++strip) {
        for (std::uint32_t i = 0; i < pixels; ++i) {
            const std::uint32_t c = strip * static_cast<std::uint32_t>(pixels) + i;
            in[4 * i + 0] = std::uint8_t(c);
            in[4 * i + 1] = std::uint8_t(c >> 8);
            in[4 * i + 2] = std::uint8_t(c >> 16);
            in[4 * i + 3] = std::uint8_t(i * 13);
        }
        for (int direction = 0; direction < 2; ++direction) {
            if (direction == 0)
                media::bgraToVuya(in.data(), media.data(), pixels);
            else
                media::vuyaToBgra(in.data(), media.data(), pixels);
            for (int level : {1, 3, 4}) {
                if (direction == 0) {
                    OrxImageUtility::CImageARGB source(in.data(), w, h, 4 * w);
                    OrxImageUtility::CImageAYUV destination(image.data(), w, h, 4 * w);
                    source.SetLevel(level);
                    source.ConvertToAYUV(destination);
                } else {
                    OrxImageUtility::CImageAYUV source(in.data(), w, h, 4 * w);
                    OrxImageUtility::CImageARGB destination(image.data(), w, h, 4 * w);
                    source.SetLevel(level);
                    source.ConvertToARGB(destination);
                }
                ASSERT_EQ(media, image) << (direction == 0 ? "to VUYA" : "to BGRA") << ", level " << level << ", strip "
                                        << strip;
            }
        }
    }
}

} // namespace
} // namespace dspfx::test
