// The dspfx command-line tool, run as a subprocess the way a person or a
// script runs it: pictures of every PNG colour type, raw video through the
// real ffmpeg, V,U,Y,A frames made here, field modes, transitions, the
// gallery, and every error case (non-zero exit, a message, no output file).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace dspfx::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// ---- running the tool -------------------------------------------------------

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes readBytes(const fs::path& path)
{
    const std::string text = readText(path);
    return Bytes(text.begin(), text.end());
}

void writeBytes(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string quote(const std::string& text) { return "'" + text + "'"; }

class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device device;
        m_dir = fs::temp_directory_path() / ("dspfx-cli-" + std::to_string(device()));
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    fs::path path(const std::string& name) const { return m_dir / name; }
    std::string tool() const { return quote(besideExecutable("dspfx")); }

    // Runs a shell command line in the test's directory; "dspfx" at the
    // start of a pipeline stage is the tool beside the test.
    Result shell(const std::string& command) const
    {
        const std::string line = "cd " + quote(m_dir.string()) + " && ( " + command + " ) > " +
                                 quote(path("stdout").string()) + " 2> " + quote(path("stderr").string()) +
                                 "; echo $? > " + quote(path("status").string());
        std::system(line.c_str());
        Result run;
        run.code = std::atoi(readText(path("status")).c_str());
        run.out = readText(path("stdout"));
        run.err = readText(path("stderr"));
        return run;
    }
    Result dspfx(const std::string& arguments) const { return shell(tool() + " " + arguments); }

    fs::path m_dir;
};

bool haveFfmpeg() { return std::system("ffmpeg -version > /dev/null 2>&1 && ffprobe -version > /dev/null 2>&1") == 0; }

// ---- a small PNG writer for fixtures (stored deflate blocks) ------------------

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0)
{
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void putBig32(Bytes& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void chunk(Bytes& png, const char* type, const Bytes& data)
{
    putBig32(png, static_cast<std::uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    putBig32(png, crc32(body.data(), body.size()));
}

Bytes zlibStored(const Bytes& raw)
{
    Bytes z = {0x78, 0x01};
    std::size_t pos = 0;
    do {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
        z.push_back(pos + n == raw.size() ? 1 : 0);
        z.push_back(static_cast<std::uint8_t>(n));
        z.push_back(static_cast<std::uint8_t>(n >> 8));
        z.push_back(static_cast<std::uint8_t>(~n));
        z.push_back(static_cast<std::uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos), raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
    } while (pos < raw.size());
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    putBig32(z, (b << 16) | a);
    return z;
}

// A PNG from rows of already packed samples (filter type 0 is added).
Bytes makePng(int width, int height, int depth, int colorType, const std::vector<Bytes>& rows, const Bytes& palette = {},
              const Bytes& transparency = {})
{
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    putBig32(header, static_cast<std::uint32_t>(width));
    putBig32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(colorType), 0, 0, 0});
    chunk(png, "IHDR", header);
    if (!palette.empty())
        chunk(png, "PLTE", palette);
    if (!transparency.empty())
        chunk(png, "tRNS", transparency);
    Bytes raw;
    for (const Bytes& row : rows) {
        raw.push_back(0);
        raw.insert(raw.end(), row.begin(), row.end());
    }
    chunk(png, "IDAT", zlibStored(raw));
    chunk(png, "IEND", {});
    return png;
}

// A fixture: the PNG file and the BGRA pixels a reader must get from it.
struct Fixture {
    const char* name;
    Bytes png;
    Bytes bgra;
    bool alpha;
    int depth; // 8 or 16 as written back
};

constexpr int kW = 7, kH = 5;

std::uint8_t sample(int x, int y, int c) { return static_cast<std::uint8_t>((x * 37 + y * 59 + c * 83 + 11) & 0xFF); }

std::vector<Fixture> fixtures()
{
    std::vector<Fixture> list;
    const auto build = [&](const char* name, int depth, int colorType, int channels, bool alpha) {
        Fixture f{name, {}, {}, alpha, depth == 16 ? 16 : 8};
        std::vector<Bytes> rows;
        for (int y = 0; y < kH; ++y) {
            Bytes row;
            for (int x = 0; x < kW; ++x) {
                std::uint8_t v[4];
                for (int c = 0; c < channels; ++c)
                    v[c] = sample(x, y, c);
                for (int c = 0; c < channels; ++c) {
                    row.push_back(v[c]);
                    if (depth == 16)
                        row.push_back(v[c]); // v * 257 scales back to v exactly
                }
                const bool grey = channels <= 2;
                const std::uint8_t r = v[0], g = grey ? v[0] : v[1], b = grey ? v[0] : v[2];
                const std::uint8_t a = alpha ? v[channels - 1] : 255;
                f.bgra.insert(f.bgra.end(), {b, g, r, a});
            }
            rows.push_back(row);
        }
        f.png = makePng(kW, kH, depth, colorType, rows);
        list.push_back(f);
    };
    build("grey8", 8, 0, 1, false);
    build("grey16", 16, 0, 1, false);
    build("greyalpha8", 8, 4, 2, true);
    build("rgb8", 8, 2, 3, false);
    build("rgb16", 16, 2, 3, false);
    build("rgba8", 8, 6, 4, true);
    build("rgba16", 16, 6, 4, true);

    // A 4-bit palette with transparency for two entries.
    {
        Fixture f{"palette4", {}, {}, true, 8};
        Bytes palette, trns = {0, 128};
        for (int i = 0; i < 16; ++i)
            palette.insert(palette.end(), {static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i * 8),
                                           static_cast<std::uint8_t>(i * 5)});
        std::vector<Bytes> rows;
        for (int y = 0; y < kH; ++y) {
            Bytes row((kW + 1) / 2, 0);
            for (int x = 0; x < kW; ++x) {
                const int index = (x + 3 * y) % 16;
                row[x / 2] |= static_cast<std::uint8_t>(index << (x % 2 ? 0 : 4));
                const std::uint8_t a = index < 2 ? trns[index] : 255;
                f.bgra.insert(f.bgra.end(), {palette[index * 3 + 2], palette[index * 3 + 1], palette[index * 3], a});
            }
            rows.push_back(row);
        }
        f.png = makePng(kW, kH, 4, 3, rows, palette, trns);
        list.push_back(f);
    }
    // 1-bit grey.
    {
        Fixture f{"grey1", {}, {}, false, 8};
        std::vector<Bytes> rows;
        for (int y = 0; y < kH; ++y) {
            Bytes row(1, 0);
            for (int x = 0; x < kW; ++x) {
                const bool on = (x + y) % 3 == 0;
                row[0] |= static_cast<std::uint8_t>(on << (7 - x));
                const std::uint8_t v = on ? 255 : 0;
                f.bgra.insert(f.bgra.end(), {v, v, v, 255});
            }
            rows.push_back(row);
        }
        f.png = makePng(kW, kH, 1, 0, rows);
        list.push_back(f);
    }
    return list;
}

// Solarize with threshold 0 inverts every colour byte and keeps alpha.
Bytes inverted(Bytes bgra)
{
    for (std::size_t i = 0; i < bgra.size(); ++i)
        if (i % 4 != 3)
            bgra[i] = static_cast<std::uint8_t>(255 - bgra[i]);
    return bgra;
}

// IHDR bit depth and colour type of a PNG file.
std::pair<int, int> pngDepthAndType(const Bytes& png)
{
    if (png.size() < 26)
        return {-1, -1};
    return {png[24], png[25]};
}

std::pair<int, int> pngSize(const Bytes& png)
{
    if (png.size() < 24)
        return {-1, -1};
    const auto big = [&](std::size_t at) {
        return (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    };
    return {big(16), big(20)};
}

// ---- pictures -----------------------------------------------------------------

TEST_F(Cli, ReadsEveryPngColourTypeAndWritesItBack)
{
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        const std::string in = std::string(f.name) + ".png";
        writeBytes(path(in), f.png);

        // PNG in, raw BGRA out: the decoded pixels, inverted.
        Result run = dspfx("apply solarize " + in + " - -p threshold=0");
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == inverted(f.bgra));

        // PNG in, PNG out: alpha and depth kept; inverting again gives the
        // original pixels back.
        const std::string out = std::string(f.name) + "-out.png";
        run = dspfx("apply solarize " + in + " " + out + " -p threshold=0");
        ASSERT_EQ(run.code, 0) << run.err;
        const Bytes written = readBytes(path(out));
        EXPECT_EQ(pngDepthAndType(written), std::make_pair(f.depth, f.alpha ? 6 : 2));
        run = dspfx("apply solarize " + out + " - -p P1=0");
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == f.bgra);
    }
    // No temporary file is left beside the outputs.
    for (const auto& entry : fs::directory_iterator(m_dir))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

TEST_F(Cli, AyuvFormatConvertsPicturesLikeTheModule)
{
    const Fixture f = fixtures()[3]; // rgb8
    writeBytes(path("in.png"), f.png);
    // Through the module's AYUV path, Solarize works on the converted RGB
    // values; the result differs from the ARGB path only by the rounding of
    // the two conversions.
    const Result argb = dspfx("apply solarize in.png - -p threshold=0");
    const Result ayuv = dspfx("apply solarize in.png - -p threshold=0 --format ayuv");
    ASSERT_EQ(argb.code, 0) << argb.err;
    ASSERT_EQ(ayuv.code, 0) << ayuv.err;
    ASSERT_EQ(argb.out.size(), ayuv.out.size());
    bool differs = false;
    for (std::size_t i = 0; i < argb.out.size(); ++i) {
        const int d = static_cast<std::uint8_t>(argb.out[i]) - static_cast<std::uint8_t>(ayuv.out[i]);
        EXPECT_LE(std::abs(d), 12) << "byte " << i;
        differs = differs || d != 0;
    }
    EXPECT_TRUE(differs) << "studio-range conversion changes some values";
}

// ---- raw video ------------------------------------------------------------------

TEST_F(Cli, RawVideoRoundTripsThroughFfmpeg)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string source = "ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=5 -frames:v 3 -f rawvideo ";
    for (const char* pix : {"bgra", "yuva444p"}) {
        SCOPED_TRACE(pix);
        const std::string video = std::string("out-") + pix + ".mkv";
        const Result run = shell(source + "-pix_fmt " + pix + " - | " + tool() + " apply solarize - - --size 64x48 --pix " +
                              pix + " | ffmpeg -v error -y -f rawvideo -pix_fmt " + pix + " -s 64x48 -i - " + video);
        ASSERT_EQ(run.code, 0) << run.err;
        const Result probe = shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=width,height,nb_read_frames -of csv=p=0 " + video);
        ASSERT_EQ(probe.code, 0) << probe.err;
        EXPECT_EQ(probe.out, "64,48,3\n");
    }

    // The bytes themselves: BGRA through the tool equals the rule applied here.
    ASSERT_EQ(shell(source + "-pix_fmt bgra frames.bgra").code, 0);
    const Bytes in = readBytes(path("frames.bgra"));
    ASSERT_EQ(in.size(), 3u * 64 * 48 * 4);
    const Result run = dspfx("apply solarize frames.bgra out.bgra --size 64x48 -p threshold=0 --frames 3");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(readBytes(path("out.bgra")) == inverted(in));
}

// Effects that write only the colour bytes (Glass, GlassTile, ColorEdge,
// Woodcut) leave the alpha the frame held: the tool's output frame starts as
// the input, so a raw frame's alpha comes through unchanged.
TEST_F(Cli, AlphaOfEffectsThatWriteOnlyColourComesFromTheInput)
{
    Bytes in(static_cast<std::size_t>(24) * 16 * 4);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 17 + (i / 4) % 200 : (i * 7) & 0xFF);
    writeBytes(path("in.bgra"), in);
    for (const char* effect : {"glass", "glasstile", "coloredge", "woodcut"}) {
        SCOPED_TRACE(effect);
        const Result run = dspfx(std::string("apply ") + effect + " in.bgra out.bgra --size 24x16");
        ASSERT_EQ(run.code, 0) << run.err;
        const Bytes out = readBytes(path("out.bgra"));
        ASSERT_EQ(out.size(), in.size());
        for (std::size_t i = 3; i < in.size(); i += 4)
            ASSERT_EQ(out[i], in[i]) << "pixel " << i / 4;
    }
}

// The module's AYUV conversion, written out here to check the V,U,Y,A path.
void toBgra(const std::uint8_t* vuya, std::uint8_t* bgra)
{
    const int y = (vuya[2] - 16) * 4768, u = vuya[1] - 128, v = vuya[0] - 128;
    const auto clamp = [](int x) { return static_cast<std::uint8_t>(std::min(255, std::max(0, x))); };
    bgra[0] = clamp((y + 8266 * u + 2048) >> 12);
    bgra[1] = clamp((y - 1602 * u - 3330 * v + 2048) >> 12);
    bgra[2] = clamp((y + 6537 * v + 2048) >> 12);
    bgra[3] = vuya[3];
}

void toVuya(const std::uint8_t* bgra, std::uint8_t* vuya)
{
    const int b = bgra[0], g = bgra[1], r = bgra[2];
    vuya[2] = static_cast<std::uint8_t>((1053 * r + 2064 * g + 401 * b + 67584) >> 12);
    vuya[1] = static_cast<std::uint8_t>((-606 * r - 1192 * g + 1798 * b + 526336) >> 12);
    vuya[0] = static_cast<std::uint8_t>((1798 * r - 1507 * g - 291 * b + 526336) >> 12);
    vuya[3] = bgra[3];
}

TEST_F(Cli, VuyaAndPlanarFramesTakeTheAyuvPath)
{
    constexpr int w = 9, h = 4, frames = 2;
    const std::size_t pixels = w * h;
    Bytes vuya = randomBytes(pixels * 4 * frames, 5);
    Bytes expected(vuya.size());
    for (std::size_t p = 0; p < pixels * frames; ++p) {
        std::uint8_t bgra[4];
        toBgra(&vuya[4 * p], bgra);
        for (int c = 0; c < 3; ++c)
            bgra[c] = bgra[c] < 128 ? bgra[c] : static_cast<std::uint8_t>(255 - bgra[c]);
        toVuya(bgra, &expected[4 * p]);
    }
    writeBytes(path("in.vuya"), vuya);
    Result run = dspfx("apply solarize in.vuya out.vuya --size 9x4 --pix vuya -p threshold=128");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(readBytes(path("out.vuya")) == expected);

    // The same frames as Y, U, V, A planes.
    const auto planar = [&](const Bytes& packed) {
        Bytes out(packed.size());
        for (int f = 0; f < frames; ++f)
            for (std::size_t p = 0; p < pixels; ++p) {
                const std::uint8_t* px = &packed[4 * (f * pixels + p)];
                std::uint8_t* plane = &out[4 * f * pixels];
                plane[p] = px[2];
                plane[pixels + p] = px[1];
                plane[2 * pixels + p] = px[0];
                plane[3 * pixels + p] = px[3];
            }
        return out;
    };
    writeBytes(path("in.yuva"), planar(vuya));
    run = shell("cat in.yuva | " + tool() + " apply solarize - - --size 9x4 --pix yuva444p -p threshold=128");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == planar(expected));
}

TEST_F(Cli, FieldModesLeaveTheOtherFieldAlone)
{
    constexpr int w = 16, h = 10;
    const Bytes frame = randomBytes(w * h * 4, 9);
    writeBytes(path("in.bgra"), frame);
    // Solarize honours the field layout itself; Halftone does not, and the
    // tool hands it the field's lines as a picture of their own.
    for (const char* effect : {"solarize", "halftone"}) {
        for (int field : {1, 2}) {
            SCOPED_TRACE(std::string(effect) + " field " + std::to_string(field));
            const Result run = dspfx(std::string("apply ") + effect + " in.bgra - --size 16x10 --field " +
                                  std::to_string(field) + " -p P1=0");
            ASSERT_EQ(run.code, 0) << run.err;
            ASSERT_EQ(run.out.size(), frame.size());
            bool changed = false;
            for (int y = 0; y < h; ++y) {
                const bool ours = (y % 2) == (field - 1);
                const std::size_t row = static_cast<std::size_t>(y) * w * 4;
                const bool same = std::equal(frame.begin() + row, frame.begin() + row + w * 4,
                                             reinterpret_cast<const std::uint8_t*>(run.out.data()) + row);
                if (!ours) {
                    EXPECT_TRUE(same) << "line " << y << " belongs to the other field";
                }
                changed = changed || (ours && !same);
            }
            EXPECT_TRUE(changed);
        }
    }
}

// ---- transitions ----------------------------------------------------------------

TEST_F(Cli, TransitionRunsTheProgressFromZeroToOne)
{
    const Fixture a = fixtures()[3], b = fixtures()[5]; // rgb8, rgba8
    writeBytes(path("a.png"), a.png);
    writeBytes(path("b.png"), b.png);
    fs::create_directories(path("seq"));
    Result run = dspfx("transition rotatecw a.png b.png seq/f%03d.png --frames 3");
    ASSERT_EQ(run.code, 0) << run.err;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path("seq")))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"f000.png", "f001.png", "f002.png"}));
    EXPECT_EQ(pngDepthAndType(readBytes(path("seq/f001.png"))), std::make_pair(8, 6)) << "B has alpha";

    // Raw frames: frame i of N at i / (N - 1). Frame 1 of 3 and frame 2 of
    // 5 are both at 0.5; one frame alone is at 0.
    const std::size_t frameBytes = kW * kH * 4;
    const Result three = dspfx("transition rotatecw a.png b.png - --frames 3");
    const Result five = dspfx("transition rotatecw a.png b.png - --frames 5");
    const Result one = dspfx("transition rotatecw a.png b.png - --frames 1");
    const Result half = dspfx("transition rotatecw a.png b.png half.png --frames 1");
    ASSERT_EQ(three.code, 0) << three.err;
    ASSERT_EQ(five.code, 0) << five.err;
    ASSERT_EQ(one.code, 0) << one.err;
    ASSERT_EQ(half.code, 0) << half.err;
    ASSERT_EQ(three.out.size(), 3 * frameBytes);
    ASSERT_EQ(five.out.size(), 5 * frameBytes);
    ASSERT_EQ(one.out.size(), frameBytes);
    EXPECT_EQ(three.out.substr(frameBytes, frameBytes), five.out.substr(2 * frameBytes, frameBytes));
    EXPECT_EQ(three.out.substr(0, frameBytes), one.out);
    EXPECT_NE(three.out.substr(0, frameBytes), three.out.substr(2 * frameBytes, frameBytes));
    EXPECT_TRUE(fs::exists(path("half.png")));

    // A stream as B: raw frames from standard input, each used once.
    writeBytes(path("b.bgra"), Bytes(frameBytes * 2, 0x80));
    run = shell("cat b.bgra | " + tool() + " transition flocking a.png - - --frames 2 --size 7x5");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out.size(), 2 * frameBytes);
    run = shell("cat b.bgra | " + tool() + " transition flocking a.png - out.bgra --frames 3 --size 7x5");
    EXPECT_NE(run.code, 0);
    EXPECT_NE(run.err.find("ended after 2 frames"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(path("out.bgra")));
}

// ---- gallery ----------------------------------------------------------------------

TEST_F(Cli, GalleryShowsEveryEffectOnOneSheet)
{
    const Result run = dspfx("gallery");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find(path("gallery.png").string()), std::string::npos) << run.out;
    const Bytes png = readBytes(path("gallery.png"));
    // 5 columns of 320 x 240 tiles with 22-pixel labels, 8-pixel gaps and a
    // 30-pixel title: 2 pictures and 23 effects make 5 rows.
    constexpr int kSheetW = 5 * 320 + 6 * 8, kSheetH = 30 + 5 * (240 + 22) + 6 * 8;
    ASSERT_EQ(pngSize(png), std::make_pair(kSheetW, kSheetH));

    // Decode the sheet through the tool: inverted raw pixels, inverted back.
    const Result raw = dspfx("apply solarize gallery.png - -p threshold=0");
    ASSERT_EQ(raw.code, 0) << raw.err;
    const Bytes sheet = inverted(Bytes(raw.out.begin(), raw.out.end()));
    ASSERT_EQ(sheet.size(), static_cast<std::size_t>(kSheetW) * kSheetH * 4);
    const auto tile = [&](int index) {
        const int x = 8 + (index % 5) * (320 + 8), y = 30 + 8 + (index / 5) * (240 + 22 + 8);
        Bytes out;
        for (int j = 0; j < 240; ++j) {
            const std::size_t at = (static_cast<std::size_t>(y + j) * kSheetW + x) * 4;
            out.insert(out.end(), sheet.begin() + static_cast<std::ptrdiff_t>(at),
                       sheet.begin() + static_cast<std::ptrdiff_t>(at + 320 * 4));
        }
        return out;
    };
    const Bytes original = tile(0);
    int rendered = 0;
    for (int e = 0; e < module().effectCount(); ++e) {
        const std::string name = host::displayName(module().effect(e).pszNameId);
        if (run.err.find(name) != std::string::npos &&
            run.err.find("not implemented") != std::string::npos)
            continue; // listed as not implemented: a marked empty tile
        EXPECT_FALSE(tile(2 + e) == original) << name << " looks like the untouched picture";
        ++rendered;
    }
    EXPECT_GT(rendered, 0);
}

// ---- list, help, bench --------------------------------------------------------------

TEST_F(Cli, ListHelpAndBench)
{
    Result run = dspfx("list");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("23 effects"), std::string::npos);
    EXPECT_NE(run.out.find("Threshold"), std::string::npos);
    run = dspfx("list moonlight --json");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("\"items\": [\"box\", \"circle\"]"), std::string::npos) << run.out;
    run = dspfx("list --json");
    ASSERT_EQ(run.code, 0) << run.err;
    std::size_t ids = 0;
    for (std::size_t at = run.out.find("\"id\": "); at != std::string::npos; at = run.out.find("\"id\": ", at + 1))
        ++ids;
    EXPECT_EQ(ids, 23u);

    for (const char* command : {"", "list ", "apply ", "transition ", "gallery ", "bench "}) {
        run = dspfx(std::string(command) + "--help");
        EXPECT_EQ(run.code, 0) << command;
        EXPECT_NE(run.out.find("Examples:"), std::string::npos) << command;
    }

    run = dspfx("bench --size 32x16 --threads 2 --effects solarize,rotatecw --seconds 0.01 --json");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("\"name\": \"Solarize\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"threads\": 2"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"msPerFrame\""), std::string::npos) << run.out;

    // The table names the level it ran and the processor's forms.
    run = dspfx("bench --size 32x16 --threads 1 --effects solarize --seconds 0.01 --level 1");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("level 1 (CPU forms: "), std::string::npos) << run.out;
    run = dspfx("bench --size 32x16 --threads 1 --effects solarize --seconds 0.01 --level 4 --json");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("\"level\": 4, \"cpuForms\": \""), std::string::npos) << run.out;
}

// ---- errors ----------------------------------------------------------------------

TEST_F(Cli, ErrorsExplainThemselvesAndLeaveNoOutput)
{
    const Fixture f = fixtures()[3];
    writeBytes(path("in.png"), f.png);
    writeBytes(path("truncated.png"), Bytes(f.png.begin(), f.png.begin() + static_cast<std::ptrdiff_t>(f.png.size() / 2)));
    writeBytes(path("text.png"), Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    writeBytes(path("short.bgra"), Bytes(kW * kH * 4 * 3 / 2, 7));
    writeBytes(path("one.png"), makePng(1, 1, 8, 0, {{0x40}}));

    const struct {
        const char* arguments;
        const char* message;
    } cases[] = {
        {"apply solarise in.png out.png", "did you mean Solarize"},
        {"apply solarize in.png out.png -p thresold=9", "did you mean Threshold"},
        {"apply solarize in.png out.png -p threshold=dark", "expected a whole number 0 to 255"},
        {"apply fisheye in.png out.png -p position=0.5", "expected a point x,y"},
        {"apply moonlight in.png out.png -p masktype=triangle", "one of box, circle"},
        {"apply tiles in.png out.png -p bgcolor=#12", "#RRGGBB or r,g,b"},
        {"apply solarize missing.png out.png", "cannot open missing.png"},
        {"apply solarize text.png out.png", "not a PNG picture"},
        {"apply solarize truncated.png out.png", "truncated"},
        {"apply solarize in.png out.png --size 8x8", "but --size says 8x8"},
        {"apply solarize short.bgra out.png --size 7x5", "ended inside frame 2"},
        {"apply solarize short.bgra out.bgra --size 7x5", "ended inside frame 2"},
        {"apply solarize in.png out.png --size 0x5", "each side must be 1 to 16384"},
        {"apply solarize in.png out.png --aspect 65535:1 --size 7x5", "square working frame"},
        {"apply rotatecw in.png out.png", "is a transition"},
        {"transition solarize in.png in.png out.png --frames 1", "is a filter"},
        {"transition rotatecw in.png one.png out.png --frames 1", "both inputs need the same size"},
        {"transition rotatecw in.png in.png out.png --frames 4", "frame number pattern"},
        {"transition rotatecw in.png in.png out%s.png --frames 4", "bad frame name pattern"},
        {"apply solarize in.png out.png --module no/such.so", "cannot open the effect module"},
        {"apply solarize in.png out.png --pix rgb24", "expected bgra, vuya or yuva444p"},
    };
    for (const auto& c : cases) {
        const Result run = dspfx(c.arguments);
        EXPECT_NE(run.code, 0) << c.arguments;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << "\n" << run.err;
        EXPECT_FALSE(fs::exists(path("out.png"))) << c.arguments;
        EXPECT_FALSE(fs::exists(path("out.bgra"))) << c.arguments;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one message: " << run.err;
    }
    // A raw stream to a frame sequence: a short final frame removes the
    // frames written before it as well.
    fs::create_directories(path("seq"));
    const Result run = dspfx("apply solarize short.bgra seq/%d.png --size 7x5");
    EXPECT_NE(run.code, 0);
    EXPECT_TRUE(fs::is_empty(path("seq")));
    // Nothing at all is left behind in the directory, temporary files included.
    for (const auto& entry : fs::directory_iterator(m_dir))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

} // namespace
} // namespace dspfx::test
