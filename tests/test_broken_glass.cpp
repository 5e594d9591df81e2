// BrokenGlass through the exported interface. With Degree 1 and a seed whose
// 16 shard offsets are all different, the output tells for every pixel away
// from the right and bottom edges which shard it lies in: the crack pattern
// is read back from the picture and checked against the crack table.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "tests/support/filter_run.h"
#include "tests/support/support.h"

namespace dspfx::test {
namespace {

constexpr const char* kBrokenGlass = "Orx_Dsp_Vi_BrokenGlass";
constexpr int kMaxOffset = 19;

struct Offsets {
    int horizontal[16], vertical[16];
};

// Seeding sets the state; then for each shard the horizontal and the
// vertical offset, each draw mod 20.
Offsets offsetsFor(std::uint32_t seed)
{
    Offsets offsets;
    Lcg lcg{seed};
    for (int k = 0; k < 16; ++k) {
        offsets.horizontal[k] = lcg.next() % 20;
        offsets.vertical[k] = lcg.next() % 20;
    }
    return offsets;
}

// The first seed from `from` on whose 16 offset pairs are all different.
std::uint32_t distinctSeed(std::uint32_t from)
{
    for (std::uint32_t seed = from;; ++seed) {
        const Offsets o = offsetsFor(seed);
        std::set<std::pair<int, int>> pairs;
        for (int k = 0; k < 16; ++k)
            pairs.insert({o.horizontal[k], o.vertical[k]});
        if (pairs.size() == 16)
            return seed;
    }
}

FilterSetup glassSetup(int width, int height, std::uint32_t seed, float degree = 1.0f)
{
    FilterSetup setup(kBrokenGlass, width, height);
    setup.seed = seed;
    setup.params = {{"P1", host::ParamValue::ofFloat(degree)}};
    return setup;
}

// The shard of every pixel with x, y < size - 19 (where no offset is
// clamped), read back from a rendered position frame.
struct ShardPicture {
    int width = 0, height = 0;
    std::vector<int> shard;
    int at(int x, int y) const { return shard[static_cast<std::size_t>(y) * width + x]; }
};

ShardPicture readShards(int width, int height, std::uint32_t seed)
{
    const Offsets o = offsetsFor(seed);
    const FilterFrame frame = renderFilter(glassSetup(width, height, seed), positionFrame(width, height));
    EXPECT_EQ(frame.result, kDspOk);
    EXPECT_TRUE(frame.guardsIntact);
    ShardPicture picture;
    picture.width = width - kMaxOffset;
    picture.height = height - kMaxOffset;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const Position from = positionAt(&frame.output[4 * (static_cast<std::size_t>(y) * width + x)]);
            int found = -1;
            for (int k = 0; k < 16; ++k)
                if (from.x == x + o.horizontal[k] && from.y == y + o.vertical[k])
                    found = k;
            EXPECT_NE(found, -1) << "pixel " << x << ", " << y << " moved by no shard's offsets";
            picture.shard.push_back(found);
        }
    return picture;
}

// The pixel at `degrees` and `radius` from the frame centre (y down).
std::pair<int, int> polar(int width, int height, float degrees, float radius)
{
    const double a = degrees * 3.14159265358979 / 180.0;
    return {width / 2 + static_cast<int>(std::lround(radius * std::cos(a))),
            height / 2 + static_cast<int>(std::lround(radius * std::sin(a)))};
}

TEST(BrokenGlass, ShardsOnCommonFrameSizes)
{
    const std::uint32_t seed = distinctSeed(7);
    const int sizes[][2] = {{640, 480}, {720, 576}, {1280, 720}, {1920, 1080}};
    for (const auto& size : sizes) {
        const int width = size[0], height = size[1];
        SCOPED_TRACE(::testing::Message() << width << " x " << height);
        const ShardPicture picture = readShards(width, height, seed);
        const auto shardAt = [&](float degrees, float radius) {
            const auto [x, y] = polar(width, height, degrees, radius);
            return picture.at(x, y);
        };
        // The centre, theta = atan2(0, 0) = 0, lies in shard 7 (-15 to 30 degrees).
        EXPECT_EQ(picture.at(width / 2, height / 2), 7);
        // Near the centre no crack has kinked yet: straight sectors.
        EXPECT_EQ(shardAt(0, 20), 7);
        EXPECT_EQ(shardAt(180, 20), 15);  // straight left
        EXPECT_EQ(shardAt(-175, 20), 15); // crack 0 is at -170
        EXPECT_EQ(shardAt(-165, 20), 0);
        EXPECT_EQ(shardAt(-85, 20), 4);
        EXPECT_EQ(shardAt(90, 20), 11); // straight down
        EXPECT_EQ(shardAt(60, 20), 9);
        EXPECT_EQ(shardAt(140, 20), 13);

        // Every row crosses at most 10 shards' worth of runs.
        int most = 0;
        for (int y = 0; y < picture.height; ++y) {
            int runs = 1;
            for (int x = 1; x < picture.width; ++x)
                runs += picture.at(x, y) != picture.at(x - 1, y);
            most = std::max(most, runs);
        }
        EXPECT_LE(most, 10);
        EXPECT_GE(most, 6);
    }
}

// On 720 x 576, R = 461: crack 10 (70 degrees) kinks by -10 degrees beyond
// 0.1 R (about 46 pixels), bending the far part of sector 10 into shard 9;
// crack 11 (85 degrees) kinks only beyond 0.9 R.
TEST(BrokenGlass, KinksBeyondTheirRadius)
{
    const std::uint32_t seed = distinctSeed(100);
    const int width = 720, height = 576;
    const ShardPicture picture = readShards(width, height, seed);
    const auto shardAt = [&](float degrees, float radius) {
        const auto [x, y] = polar(width, height, degrees, radius);
        return picture.at(x, y);
    };
    EXPECT_EQ(shardAt(72, 40), 10);
    EXPECT_EQ(shardAt(72, 200), 9);
    EXPECT_EQ(shardAt(84, 200), 10);
    EXPECT_EQ(shardAt(86, 200), 11);
}

TEST(BrokenGlass, DegreeZeroSeedsAndFormats)
{
    const std::vector<std::uint8_t> input = randomFrame(64, 48, 3);
    EXPECT_EQ(renderFilter(glassSetup(64, 48, 5, 0.0f), input).output, input);

    const FilterFrame first = renderFilter(glassSetup(64, 48, 5), input);
    EXPECT_EQ(renderFilter(glassSetup(64, 48, 5), input).output, first.output);
    EXPECT_NE(renderFilter(glassSetup(64, 48, 6), input).output, first.output);
    // Whole pixels move: pixel format, field mode and threads do not matter.
    FilterSetup other = glassSetup(64, 48, 5);
    other.format = kDspFormatAYUV;
    other.threads = 3;
    EXPECT_EQ(renderFilter(other, input).output, first.output);
}

// Near the right and bottom edges the last column and row repeat; half the
// degree halves the offsets (truncated).
TEST(BrokenGlass, EdgesRepeatAndDegreeScales)
{
    const std::uint32_t seed = distinctSeed(1);
    const Offsets o = offsetsFor(seed);
    const int width = 50, height = 40;
    const FilterFrame frame = renderFilter(glassSetup(width, height, seed, 0.5f), positionFrame(width, height));
    ASSERT_EQ(frame.result, kDspOk);
    std::set<int> shardsSeen;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Position from = positionAt(&frame.output[4 * (static_cast<std::size_t>(y) * width + x)]);
            bool matched = false;
            for (int k = 0; k < 16; ++k) {
                const int sx = std::min(x + o.horizontal[k] / 2, width - 1);
                const int sy = std::min(y + o.vertical[k] / 2, height - 1);
                if (from.x == sx && from.y == sy) {
                    matched = true;
                    shardsSeen.insert(k);
                }
            }
            EXPECT_TRUE(matched) << "pixel " << x << ", " << y;
        }
    EXPECT_GE(shardsSeen.size(), 12u);
}

} // namespace
} // namespace dspfx::test
