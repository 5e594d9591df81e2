// The dspfx command-line tool, run as a subprocess the way a person or a
// script runs it: pictures of every PNG colour type, raw video through the
// real ffmpeg, V,U,Y,A frames made here, field modes, transitions, the
// gallery, and every error case (non-zero exit, a message, no output file).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "module/catalogue.h"
#include "tests/support/support.h"

namespace dspfx::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// ---- running the tool -------------------------------------------------------

struct Result {
    // Stands for "not run" until shell() has read the status file.
    int code = -1;
    std::string out;
    std::string err;
};

// Reads in binary so that pixel data comes through unchanged. A file that cannot be opened gives
// an empty string, which callers see as a wrong size or a missing text.
std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Goes through char and back to unsigned bytes, which keeps the values: 0xFF stays 0xFF whether or
// not char is signed.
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

// Single quotes keep the shell from touching spaces, dollar signs and the like. The text itself
// must not contain a single quote, as none of the paths and commands built here do.
std::string quote(const std::string& text) { return "'" + text + "'"; }

// Gives each test a directory of its own, in which the tool runs as a real process. Tests put
// their inputs there with path(), name them relative to it in the command, and look at the exit
// code, the captured streams and the files left behind.
class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A random number in the name keeps tests that run side by side out of each other's
        // directories.
        std::random_device device;
        m_dir = fs::temp_directory_path() / ("dspfx-cli-" + std::to_string(device()));
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        // The overload with an error code does not throw, so a failed clean-up cannot turn a
        // passed test into a failed one.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    fs::path path(const std::string& name) const { return m_dir / name; }
    // The path is quoted here, so the result can be pasted into any stage of a command line.
    std::string tool() const { return quote(besideExecutable("dspfx")); }

    // Runs a shell command line in the test's directory; "dspfx" at the
    // start of a pipeline stage is the tool beside the test.
    Result shell(const std::string& command) const
    {
        // The brackets make a subshell, so the redirections cover the output of a whole pipeline
        // and an exit inside the command ends only the subshell. The status that echo records is
        // that of the pipeline's last stage, so a test with the tool in the middle also has to
        // look at what came out at the end.
        const std::string line = "cd " + quote(m_dir.string()) + " && ( " + command + " ) > " +
                                 quote(path("stdout").string()) + " 2> " + quote(path("stderr").string()) +
                                 "; echo $? > " + quote(path("status").string());
        std::system(line.c_str());
        Result run;
        // Standard output, standard error and status are files in the test's directory, named
        // stdout, stderr and status. A test must not use those names for its own files, and each
        // run overwrites the previous run's.
        run.code = std::atoi(readText(path("status")).c_str());
        run.out = readText(path("stdout"));
        run.err = readText(path("stderr"));
        return run;
    }
    Result dspfx(const std::string& arguments) const { return shell(tool() + " " + arguments); }

    fs::path m_dir;
};

// The peak resident memory of the tool running `arguments` in `dir`, in
// bytes (the shell execs the tool, so the child's usage is the tool's).
long long peakMemoryOf(const std::string& tool, const fs::path& dir, const std::string& arguments)
{
    // exec replaces the shell by the tool instead of starting it as a further process. The memory
    // that wait4 reports for the child is then the tool's.
    const std::string line = "cd " + quote(dir.string()) + " && exec " + tool + " " + arguments + " >/dev/null 2>&1";
    // Forked by hand because the usage of one particular child is wanted, which std::system does
    // not return.
    const pid_t child = fork();
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        // Reached only if the shell could not be started. _exit leaves at once, without running
        // the exit handlers or flushing the buffers that the child inherited from the test.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // A failed fork, a child ended by a signal and a non-zero exit all give -1, so a run that
    // broke off early is not mistaken for one that used little memory.
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    // Linux reports ru_maxrss in units of 1024 bytes.
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}

// Both programs are needed: ffmpeg makes and decodes the clips, ffprobe reads their properties.
bool haveFfmpeg() { return std::system("ffmpeg -version > /dev/null 2>&1 && ffprobe -version > /dev/null 2>&1") == 0; }

// ---- a small PNG writer for fixtures (stored deflate blocks) ------------------

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0)
{
    // Inverted on entry and again on return, which lets a call continue an earlier one: passing
    // the previous result as crc picks up the register where it was. With the default 0 it starts
    // as 0xFFFFFFFF, as PNG requires.
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // One turn per bit, lowest first. 0u - (crc & 1u) is all ones when the low bit is set and
        // zero when it is not, so the polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG and the zlib checksum store numbers with the high byte first: 7 becomes 00 00 00 07.
void putBig32(Bytes& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Writes length, type, data and checksum. The length counts the data alone, whereas the checksum
// covers the type as well, which is why both are gathered in body first. IEND has no data and gets
// length 0.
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
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
                 raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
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
Bytes makePng(int width, int height, int depth, int colourType, const std::vector<Bytes>& rows,
              const Bytes& palette = {}, const Bytes& transparency = {})
{
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    putBig32(header, static_cast<std::uint32_t>(width));
    putBig32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(colourType), 0, 0, 0});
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
    // Decides what the tool writes back: colour type 6, RGB with alpha, or 2, plain RGB.
    bool alpha;
    int depth; // 8 or 16 as written back
};

// The odd width leaves unused bits at the end of the 4-bit and 1-bit rows, which a reader has to
// skip. Different sides make exchanged width and height show up.
constexpr int kW = 7, kH = 5;

// A fixed pattern that differs from one pixel and channel to the next, so exchanged channels or
// shifted rows change the result. The first pixel has 11, 94 and 177 in its first three channels;
// larger sums wrap at 256.
std::uint8_t sample(int x, int y, int c) { return static_cast<std::uint8_t>((x * 37 + y * 59 + c * 83 + 11) & 0xFF); }

std::vector<Fixture> fixtures()
{
    std::vector<Fixture> list;
    const auto build = [&](const char* name, int depth, int colourType, int channels, bool alpha) {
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
        f.png = makePng(kW, kH, depth, colourType, rows);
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
    // Every fourth byte is alpha and is skipped. Applying the function twice gives the input back,
    // which the tests use to decode a picture through the tool.
    for (std::size_t i = 0; i < bgra.size(); ++i)
        if (i % 4 != 3)
            bgra[i] = static_cast<std::uint8_t>(255 - bgra[i]);
    return bgra;
}

// IHDR bit depth and colour type of a PNG file.
std::pair<int, int> pngDepthAndType(const Bytes& png)
{
    // Signature, chunk length and chunk type take 16 bytes and the two sides 8 more, so the depth
    // is byte 24 and the colour type byte 25. Anything shorter gives a pair that no real file has.
    if (png.size() < 26)
        return {-1, -1};
    return {png[24], png[25]};
}

std::pair<int, int> pngSize(const Bytes& png)
{
    if (png.size() < 24)
        return {-1, -1};
    // The width starts at byte 16 and the height at byte 20, both with the high byte first.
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
        // Compared inside EXPECT_TRUE so that a mismatch does not print both pictures byte by
        // byte.
        EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == inverted(f.bgra));

        // PNG in, PNG out: alpha and depth kept; inverting again gives the
        // original pixels back.
        const std::string out = std::string(f.name) + "-out.png";
        run = dspfx("apply solarize " + in + " " + out + " -p threshold=0");
        ASSERT_EQ(run.code, 0) << run.err;
        const Bytes written = readBytes(path(out));
        // Grey and palette pictures come back as RGB or RGBA, so only the presence of alpha
        // decides between 2 and 6. The 1-bit and 4-bit files are written with 8 bits, and 16-bit
        // files keep their depth.
        EXPECT_EQ(pngDepthAndType(written), std::make_pair(f.depth, f.alpha ? 6 : 2));
        // Solarize runs a second time on its own output, which undoes the inversion. The parameter
        // goes by its key P1 here and by its name above, so both ways of naming it are exercised.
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
    // The bound alone would also hold if --format had no effect and both runs took the same path.
    // At least one differing byte shows that the conversion took place.
    bool differs = false;
    for (std::size_t i = 0; i < argb.out.size(); ++i) {
        const int d = static_cast<std::uint8_t>(argb.out[i]) - static_cast<std::uint8_t>(ayuv.out[i]);
        EXPECT_LE(std::abs(d), 12) << "byte " << i;
        differs = differs || d != 0;
    }
    EXPECT_TRUE(differs) << "studio-range conversion changes some values";
}

TEST_F(Cli, JpegPicturesInAndOut)
{
    // A smooth picture survives JPEG coding within a few levels.
    std::vector<Bytes> rows;
    Bytes bgra;
    for (int y = 0; y < 32; ++y) {
        Bytes row;
        for (int x = 0; x < 48; ++x) {
            // The ramps stay well inside the byte range, red from 60 to 201 and green from 40 to
            // 164, so the inverted picture has no clipped areas.
            const std::uint8_t r = static_cast<std::uint8_t>(60 + 3 * x), g = static_cast<std::uint8_t>(40 + 4 * y),
                               b = 150;
            row.insert(row.end(), {r, g, b});
            bgra.insert(bgra.end(), {b, g, r, 255});
        }
        rows.push_back(row);
    }
    writeBytes(path("smooth.png"), makePng(48, 32, 8, 2, rows));
    // The second name has its ending in capitals, which must select JPEG just the same.
    for (const char* name : {"out.jpg", "out.JPEG"}) {
        SCOPED_TRACE(name);
        Result run = dspfx(std::string("apply solarize smooth.png ") + name + " -p threshold=0 --quality 95");
        ASSERT_EQ(run.code, 0) << run.err;
        const Bytes jpeg = readBytes(path(name));
        ASSERT_GE(jpeg.size(), 3u);
        // FF D8 opens every JPEG file. Checking the bytes shows that the name really chose the
        // format.
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8);
        // Read back (from standard input too, where it cannot be re-read).
        run = shell("cat " + std::string(name) + " | " + tool() + " apply solarize - - -p threshold=0");
        ASSERT_EQ(run.code, 0) << run.err;
        ASSERT_EQ(run.out.size(), bgra.size());
        // The read-back run inverts again, so its output is compared with the original pixels. The
        // largest difference over all bytes counts, alpha included, and covers two conversions and
        // the JPEG coding.
        int worst = 0;
        for (std::size_t i = 0; i < bgra.size(); ++i)
            worst = std::max(worst, std::abs(static_cast<std::uint8_t>(run.out[i]) - bgra[i]));
        EXPECT_LE(worst, 6);
    }
    // A JPEG sequence, and a truncated JPEG is refused rather than padded with grey.
    fs::create_directories(path("seq"));
    // out.jpg was made from smooth.png and has the same 48 x 32 size, which a transition needs
    // from its two inputs.
    Result run = dspfx("transition rotatecw smooth.png out.jpg seq/%02d.jpg --frames 3");
    ASSERT_EQ(run.code, 0) << run.err;
    for (const char* name : {"seq/00.jpg", "seq/01.jpg", "seq/02.jpg"})
        EXPECT_EQ(readBytes(path(name)).at(0), 0xFF) << name;
    const Bytes jpeg = readBytes(path("out.jpg"));
    // The first half keeps the header intact, so the file is still recognised as a JPEG and the
    // fault is found only while decoding.
    writeBytes(path("cut.jpg"), Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2)));
    run = dspfx("apply solarize cut.jpg cut.png");
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("truncated JPEG"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(path("cut.png")));
}

TEST_F(Cli, OutputFormatComesFromTheNameOrTheLayout)
{
    const Fixture f = fixtures()[3]; // rgb8
    writeBytes(path("in.png"), f.png);
    // The expected V,U,Y,A frame, worked out from the fixture without the tool.
    Bytes vuya(f.bgra.size());
    for (std::size_t i = 0; i < f.bgra.size(); i += 4) {
        // Solarize at 0 on the ARGB path, then the studio-range conversion.
        const int b = 255 - f.bgra[i], g = 255 - f.bgra[i + 1], r = 255 - f.bgra[i + 2];
        // Fixed-point arithmetic with 12 fraction bits. 526336 is 128.5 * 4096 and 67584 is 16.5 *
        // 4096: the offset of the component plus a half for rounding. For white, Y is (3518 * 255
        // + 67584) >> 12 = 235, and the V weights cancel out, leaving 128.
        vuya[i + 0] = static_cast<std::uint8_t>(std::clamp((1798 * r - 1507 * g - 291 * b + 526336) >> 12, 0, 255));
        vuya[i + 1] = static_cast<std::uint8_t>(std::clamp((-606 * r - 1192 * g + 1798 * b + 526336) >> 12, 0, 255));
        vuya[i + 2] = static_cast<std::uint8_t>(std::clamp((1053 * r + 2064 * g + 401 * b + 67584) >> 12, 0, 255));
        vuya[i + 3] = 255;
    }
    // A null expected pointer stands for the BGRA frame. Each layout is reached once through the
    // ending of the name and once through --pix with an ending that says nothing.
    const struct {
        const char* output;
        const char* options;
        const Bytes* expected;
    } written[] = {
        {"out.bgra", "", nullptr},
        {"out.dat", "--pix bgra", nullptr},
        {"out.vuya", "", &vuya},
        {"out.raw", "--pix vuya", &vuya},
    };
    const Bytes bgra = inverted(f.bgra);
    for (const auto& c : written) {
        SCOPED_TRACE(c.output);
        const Result run = dspfx(std::string("apply solarize in.png ") + c.output + " -p threshold=0 " + c.options);
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_TRUE(readBytes(path(c.output)) == (c.expected ? *c.expected : bgra));
    }
    // Names that say no known format: an error, and nothing written.
    for (const char* output : {"out.tif", "out", "seq%03d.tif", "out.mp4.part"}) {
        // Covers an unknown ending, no ending at all, a numbered pattern with an unknown ending,
        // and a known ending that is not the last one.
        SCOPED_TRACE(output);
        const Result run = dspfx(std::string("apply solarize in.png ") + output);
        EXPECT_EQ(run.code, 2);
        EXPECT_NE(run.err.find("cannot tell the"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(path(output)));
    }
}

// A large picture costs the decoded picture and a few frames more, not a
// copy per step: the filter reads the decoded frame itself and the PNG is
// written a row at a time.
TEST_F(Cli, LargePicturesTakeAFewFramesOfMemory)
{
    constexpr int kSide = 4096;
    const long long frame = 4LL * kSide * kSide;
    writeBytes(path("big.bgra"), Bytes(static_cast<std::size_t>(frame), 0x80));
    Result run = dspfx("apply tvsimulator big.bgra big.png --size 4096x4096 -q");
    ASSERT_EQ(run.code, 0) << run.err;
    fs::remove(path("big.bgra"));

    const long long base = peakMemoryOf(tool(), m_dir, "list");
    const long long peak = peakMemoryOf(tool(), m_dir, "apply solarize big.png out.png -q --threads 2");
    ASSERT_GT(base, 0);
    ASSERT_GT(peak, 0);
    EXPECT_LE(peak - base, frame * 9 / 2) << "peak " << peak / (1 << 20) << " MiB over a base of " << base / (1 << 20)
                                          << " MiB for frames of " << frame / (1 << 20) << " MiB";
    EXPECT_TRUE(fs::exists(path("out.png")));
}

TEST_F(Cli, PictureSequencesAreInputs)
{
    const std::vector<Fixture> all = fixtures();
    fs::create_directories(path("in"));
    // Numbered from 1 (as ffmpeg writes them) up to the first gap.
    writeBytes(path("in/001.png"), all[3].png);
    // With 003 missing, the sequence ends after 002, and 004 must not turn up in the output. The
    // expected result is therefore two frames one behind the other.
    writeBytes(path("in/002.png"), all[5].png);
    writeBytes(path("in/004.png"), all[6].png);
    Result run = dspfx("apply solarize in/%03d.png out.bgra -p threshold=0");
    ASSERT_EQ(run.code, 0) << run.err;
    Bytes expected = inverted(all[3].bgra);
    const Bytes second = inverted(all[5].bgra);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_TRUE(readBytes(path("out.bgra")) == expected);

    // Closes the gap with a picture of another size. The sequence now runs on past 002, and the
    // run fails there without leaving the frames it had already dealt with.
    writeBytes(path("in/003.png"), makePng(1, 1, 8, 0, {{0x40}}));
    run = dspfx("apply solarize in/%03d.png out2.bgra");
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("but the sequence's first picture is 7x5"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(path("out2.bgra")));
    run = dspfx("apply solarize none/%03d.png out2.bgra");
    EXPECT_EQ(run.code, 1);
    // The message names 001 after a "nor", since a sequence may start at 0 or at 1 and neither
    // file is there.
    EXPECT_NE(run.err.find("nor none/001.png exists"), std::string::npos) << run.err;
}

// ---- outputs that are not regular files ---------------------------------------

TEST_F(Cli, OutputsThatAreNotRegularFilesStayWhatTheyAre)
{
    const Fixture f = fixtures()[3];
    writeBytes(path("in.png"), f.png);
    const Bytes expected = inverted(f.bgra);
    const std::string apply = tool() + " apply solarize in.png ";
    fs::create_directories(path("data"));
    writeBytes(path("data/target.bgra"), Bytes{1, 2, 3});
    fs::permissions(path("data/target.bgra"), fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("data/target.bgra", path("link.bgra"));
    fs::create_symlink("link.bgra", path("link2.bgra"));
    fs::create_symlink("data/made.bgra", path("dangling.bgra"));

    const struct {
        const char* name;
        std::string command;
        const char* result; // the file that holds the frame afterwards
    } cases[] = {
        // A FIFO's reader gets the frame; the FIFO is not replaced.
        {"fifo", "mkfifo pipe && { cat pipe > got & } && " + apply + "pipe -p threshold=0; s=$?; wait; exit $s", "got"},
        // Links are followed: the target gets the frame, the links stay.
        {"symlink", apply + "link2.bgra -p threshold=0", "data/target.bgra"},
        {"dangling symlink", apply + "dangling.bgra -p threshold=0", "data/made.bgra"},
        {"standard output", apply + "- -p threshold=0 > got-stdout", "got-stdout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result run = shell(c.command);
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_TRUE(readBytes(path(c.result)) == expected);
    }
    EXPECT_TRUE(fs::is_fifo(path("pipe")));
    EXPECT_TRUE(fs::is_symlink(path("link.bgra")));
    EXPECT_TRUE(fs::is_symlink(path("link2.bgra")));
    EXPECT_TRUE(fs::is_symlink(path("dangling.bgra")));
    EXPECT_FALSE(fs::exists(path("-")));
    // The regular target was replaced by a rename and keeps its permissions.
    EXPECT_EQ(fs::status(path("data/target.bgra")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    for (const auto& entry : fs::recursive_directory_iterator(m_dir))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();

    // A loop of links and a directory are errors.
    fs::create_symlink("loop-b", path("loop-a"));
    fs::create_symlink("loop-a", path("loop-b"));
    Result run = dspfx("apply solarize in.png loop-a --pix bgra");
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("symbolic links"), std::string::npos) << run.err;
    run = dspfx("apply solarize in.png data --pix bgra");
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("is a directory"), std::string::npos) << run.err;
}

TEST_F(Cli, ADeviceIsWrittenInPlace)
{
    const Fixture f = fixtures()[3];
    writeBytes(path("in.png"), f.png);
    // The null device, made here: it takes the frame and stays a device.
    if (std::system(("mknod " + quote(path("null").string()) + " c 1 3 2> /dev/null").c_str()) != 0)
        GTEST_SKIP() << "making a character device needs root (mknod failed)";
    // The name has no ending and no --pix is given. For a regular file that is an error, as the
    // test of output formats shows, but a device is accepted.
    const Result run = dspfx("apply solarize in.png null");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(fs::is_character_file(path("null")));
    // Reading the null device ends at once. Had it been replaced by a regular file, the frame
    // would be found here.
    EXPECT_TRUE(readBytes(path("null")).empty());
    for (const auto& entry : fs::directory_iterator(m_dir))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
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
        const Result run =
            shell(source + "-pix_fmt " + pix + " - | " + tool() + " apply solarize - - --size 64x48 --pix " + pix +
                  " | ffmpeg -v error -y -f rawvideo -pix_fmt " + pix + " -s 64x48 -i - " + video);
        ASSERT_EQ(run.code, 0) << run.err;
        const Result probe = shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                   "stream=width,height,nb_read_frames -of csv=p=0 " +
                                   video);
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

// ---- video files -----------------------------------------------------------------

class VideoCli : public Cli {
protected:
    void SetUp() override
    {
        if (!haveFfmpeg())
            GTEST_SKIP() << "ffmpeg is not installed";
        Cli::SetUp();
    }
    // ffprobe's answer for the given entries, as CSV without the section names.
    std::string probe(const std::string& file, const std::string& entries, const std::string& streams = "")
    {
        const Result run = shell("ffprobe -v error " + (streams.empty() ? "" : "-select_streams " + streams + " ") +
                                 "-show_entries " + entries + " -of csv=p=0 " + file);
        EXPECT_EQ(run.code, 0) << run.err;
        return run.out;
    }
    Bytes decoded(const std::string& file, const std::string& pix)
    {
        const Result run =
            shell("ffmpeg -v error -i " + file + " -map 0:v -vsync passthrough -f rawvideo -pix_fmt " + pix + " -");
        EXPECT_EQ(run.code, 0) << run.err;
        return Bytes(run.out.begin(), run.out.end());
    }
    void make(const std::string& file, const std::string& video, const std::string& codecs, double seconds = 1.0,
              int hertz = 440)
    {
        const Result run =
            shell("ffmpeg -v error -y -f lavfi -i " + video + " -f lavfi -i sine=frequency=" + std::to_string(hertz) +
                  ":sample_rate=48000 -t " + std::to_string(seconds) + " " + codecs + " " + file);
        ASSERT_EQ(run.code, 0) << run.err;
    }
};

TEST_F(VideoCli, ApplyKeepsTimingColourRotationAndSound)
{
    // 29.97 fps, 4:2:0 H.264 tagged BT.709 and rotated, AAC sound.
    make("src.mp4", "testsrc2=size=64x48:rate=30000/1001",
         "-c:v libx264 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 -c:a aac "
         "-metadata:s:v rotate=90");
    Result run = dspfx("apply solarize src.mp4 out.mp4 -q");
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string timing = "stream=codec_name,pix_fmt,r_frame_rate,nb_frames,duration,color_space,color_primaries";
    // Source and output are probed with the same entries and compared as text, so the test does
    // not depend on how ffprobe writes each value.
    EXPECT_EQ(probe("out.mp4", timing, "v"), probe("src.mp4", timing, "v"));
    EXPECT_EQ(probe("out.mp4", "stream=codec_name,pix_fmt", "v"), "h264,yuv420p\n");
    EXPECT_EQ(probe("out.mp4", "format=duration"), probe("src.mp4", "format=duration"));
    EXPECT_EQ(probe("out.mp4", "stream_side_data=rotation", "v"), probe("src.mp4", "stream_side_data=rotation", "v"));
    // The sound is copied packet for packet.
    const Result in = shell("ffmpeg -v error -i src.mp4 -map 0:a -c copy -f md5 -");
    const Result out = shell("ffmpeg -v error -i out.mp4 -map 0:a -c copy -f md5 -");
    ASSERT_EQ(out.code, 0) << out.err;
    EXPECT_EQ(out.out, in.out);
    // Two failed runs would both print nothing and compare as equal. Looking for the digest's
    // label rules that out.
    EXPECT_NE(out.out.find("MD5="), std::string::npos);

    // An encoder the container cannot hold is refused before anything is written.
    run = dspfx("apply solarize src.mp4 lossless.mp4 --lossless -q");
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("cannot hold ffv1"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(path("lossless.mp4")));

    // A source whose frames repeat timestamps still gives every frame, in order.
    ASSERT_EQ(shell("ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=25 -t 0.4 -vf 'setpts=floor(N/2)/(25*TB)' "
                    "-vsync passthrough -c:v ffv1 repeated.mkv")
                  .code,
              0);
    // The filter in the source gives frames 0 and 1 the same time, then 2 and 3, and so on. 0.4
    // seconds at 25 steps per second are 10 different times with two frames each, so 20 frames
    // must arrive. Taking one frame per timestamp would give 10.
    run = dspfx("apply solarize repeated.mkv repeated.mp4 -q");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(shell("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 repeated.mp4").out,
              "20\n");

    // A container that cannot hold AAC gets the sound encoded in its own codec.
    run = dspfx("apply solarize src.mp4 out.webm -q --crf 40");
    ASSERT_EQ(run.code, 0) << run.err;
    // The source has H.264 and AAC, and both are exchanged here. This is the counterpart to the
    // mp4 case above, where the sound is copied.
    EXPECT_EQ(probe("out.webm", "stream=codec_type,codec_name"), "vp9,video\nopus,audio\n");
    EXPECT_EQ(probe("out.webm", "stream=r_frame_rate", "v"), "30000/1001\n");
}

// On a terminal (here the one `script` provides) the progress bar counts
// towards the total wherever the length is known.
TEST_F(VideoCli, ProgressShowsTheTotalWhenTheLengthIsKnown)
{
    if (std::system("script --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "script (util-linux) is not installed";
    // 0.8 seconds at 25 frames per second give the total of 20 expected below. The raw file made
    // next holds exactly 7 frames, a total that can follow only from its size.
    make("src.mkv", "testsrc2=size=64x48:rate=25", "-c:v ffv1 -c:a pcm_s16le", 0.8);
    writeBytes(path("frames.bgra"), Bytes(7u * 64 * 48 * 4, 9));
    const struct {
        const char* arguments;
        const char* total;
    } cases[] = {
        {"apply solarize src.mkv out.mkv", "20/20 frames"},
        {"apply solarize frames.bgra out.bgra --size 64x48", "7/7 frames"},
        {"apply solarize src.mkv out.mkv --frames 5", "5/5 frames"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        // script runs the command on a terminal of its own and passes the exit status on. What the
        // tool writes to either stream arrives together on standard output, which is why out is
        // searched and not err.
        const Result run = shell("script -qec " + quote(tool() + " " + c.arguments) + " /dev/null");
        ASSERT_EQ(run.code, 0) << run.out;
        EXPECT_NE(run.out.find(c.total), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("left"), std::string::npos) << run.out;
    }
}

TEST_F(VideoCli, LosslessOutputHoldsExactlyTheFramesOfTheRawPipe)
{
    const struct {
        const char* pix;     // of the source and of the comparison
        const char* options; // of dspfx
    } cases[] = {
        {"bgra", ""},
        // A YUV source reaches the module's AYUV path without RGB.
        {"yuv444p", "--format ayuv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pix);
        make("src.mkv", "testsrc2=size=64x48:rate=25", std::string("-c:v ffv1 -pix_fmt ") + c.pix + " -c:a pcm_s16le");
        const Result run = dspfx(std::string("apply wave src.mkv out.mkv --lossless -q ") + c.options);
        ASSERT_EQ(run.code, 0) << run.err;
        const std::string raw = c.pix == std::string("bgra") ? "bgra" : "yuva444p";
        const Result pipe = shell("ffmpeg -v error -i src.mkv -f rawvideo -pix_fmt " + raw + " - | " + tool() +
                                  " apply wave - - --size 64x48 --pix " + raw);
        ASSERT_EQ(pipe.code, 0) << pipe.err;
        const Bytes frames = decoded("out.mkv", raw);
        EXPECT_EQ(frames.size(), 25u * 64 * 48 * 4);
        EXPECT_TRUE(frames == Bytes(pipe.out.begin(), pipe.out.end()));
        EXPECT_EQ(probe("out.mkv", "stream=codec_name", "v"), "ffv1\n");
        EXPECT_EQ(probe("out.mkv", "stream=codec_name", "a"), "pcm_s16le\n");
    }
    // An RGB source with alpha to mp4: 4:2:0 YUV in studio range, tagged as
    // such (not as RGB), and the sound encoded as AAC.
    make("rgb.mkv", "testsrc2=size=64x48:rate=25", "-c:v ffv1 -pix_fmt bgra -c:a pcm_s16le");
    const Result run = dspfx("apply solarize rgb.mkv rgb.mp4 -q");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(probe("rgb.mp4", "stream=codec_name,pix_fmt,color_range,color_space", "v"),
              "h264,yuv420p,tv,smpte170m\n");
    EXPECT_EQ(probe("rgb.mp4", "stream=codec_name", "a"), "aac\n");
}

// Frame i of a render draws from the seed and i alone: a range rendered on
// its own (--start, --frames), or a piece cut from the input and numbered
// with --index, holds exactly the frames the whole render holds there, for
// the effects that draw random numbers in Prepare (Shear) and every frame.
TEST_F(VideoCli, AFrameRangeRenderedAloneEqualsTheWholeRender)
{
    make("src.mkv", "testsrc2=size=64x48:rate=10", "-c:v ffv1 -pix_fmt bgra -c:a pcm_s16le", 2.0);
    const std::size_t frame = 64u * 48 * 4;
    const struct {
        const char* effect;
        const char* options;
        // True where an effect's output changes with the frame number. It is the expected outcome
        // of the last comparison in the loop, where the same frames are rendered under other
        // numbers.
        bool drawsEachFrame;
    } cases[] = {
        {"wind", "--threads 1", true}, // Wind's worker threads draw their own numbers
        {"shear", "--threads 3 --seed 5", false},
        {"pencilsketch", "--threads 2 -p random=on --seed 9", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.effect);
        const std::string apply = std::string("apply ") + c.effect + " ";
        const std::string options = std::string(" --lossless -q ") + c.options;
        // The whole render, 20 frames from 2 seconds at 10 per second, is the reference that the
        // range and the cut piece are both held against.
        ASSERT_EQ(dspfx(apply + "src.mkv whole.mkv" + options).code, 0);
        const Bytes whole = decoded("whole.mkv", "bgra");
        ASSERT_EQ(whole.size(), 20 * frame);
        // Frames 7 to 11, which are the bytes from 7 * frame up to 12 * frame of the whole render.
        // --start counts from 0.
        const Result range = dspfx(apply + "src.mkv range.mkv --start 7 --frames 5" + options);
        ASSERT_EQ(range.code, 0) << range.err;
        EXPECT_TRUE(decoded("range.mkv", "bgra") == Bytes(whole.begin() + 7 * frame, whole.begin() + 12 * frame));
        // The sound of the dropped frames goes with them (to within the
        // audio packet that holds the start).
        const double start = std::stod(probe("range.mkv", "packet=pts_time", "a").substr(0, 8));
        // Frame 7 at 10 frames per second begins at 0.7 seconds. The first sound packet may start
        // a little off that, which the margin allows for.
        EXPECT_NEAR(start, 0.7, 0.15);

        // Raw frames 13 to 19 in a file of their own, numbered from 13.
        const Result cut = shell("ffmpeg -v error -y -i src.mkv -vf 'select=gte(n\\,13)' -vsync passthrough "
                                 "-f rawvideo -pix_fmt bgra tail.bgra");
        ASSERT_EQ(cut.code, 0) << cut.err;
        // The file has no memory of its place in the clip: its first frame would count as 0.
        // --index 13 gives frames 13 to 19 back the numbers that their random values depend on.
        const Result piece = dspfx(apply + "tail.bgra tail-out.bgra --size 64x48 --index 13 -q " + c.options);
        ASSERT_EQ(piece.code, 0) << piece.err;
        EXPECT_TRUE(readBytes(path("tail-out.bgra")) == Bytes(whole.begin() + 13 * frame, whole.end()));
        // Numbered from 0 instead, the frames of effects that draw each frame differ.
        ASSERT_EQ(dspfx(apply + "tail.bgra tail-0.bgra --size 64x48 -q " + c.options).code, 0);
        // Works in both directions. Wind and PencilSketch must give other frames when numbered
        // from 0, which shows that --index matters, and Shear, which draws only in Prepare, must
        // give the same ones.
        EXPECT_EQ(readBytes(path("tail-0.bgra")) != readBytes(path("tail-out.bgra")), c.drawsEachFrame);
    }
    // Frames 0 to 19 exist, so a start at 25 lies behind the end. The message has to give both
    // numbers, and no empty output may stay behind.
    const Result past = dspfx("apply wave src.mkv out.mkv --start 25 -q");
    EXPECT_EQ(past.code, 1);
    EXPECT_NE(past.err.find("src.mkv has 20 frames; --start asked for frame 25"), std::string::npos) << past.err;
    EXPECT_FALSE(fs::exists(path("out.mkv")));
}

// The ARGB path reads a YUV source with its own matrix: inverted by
// Solarize into a lossless file, the frames are exactly 255 minus the RGB
// that ffmpeg decodes from the source under its tags.
TEST_F(VideoCli, ArgbFramesFollowTheSourcesColourMatrix)
{
    for (const char* matrix : {"bt709", "smpte170m"}) {
        SCOPED_TRACE(matrix);
        const std::string tags =
            std::string(" -colorspace ") + matrix + " -color_primaries " + matrix + " -color_trc " + matrix;
        make("src.mkv", "testsrc2=size=64x48:rate=25",
             std::string("-vf scale=out_color_matrix=") + matrix + ",format=yuv444p -c:v ffv1" + tags, 0.2);
        const Result run = dspfx("apply solarize src.mkv out.mkv -p threshold=0 --lossless -q");
        ASSERT_EQ(run.code, 0) << run.err;
        const Result source = shell(
            "ffmpeg -v error -i src.mkv -vf scale=flags=accurate_rnd+full_chroma_int -f rawvideo -pix_fmt bgra -");
        ASSERT_EQ(source.code, 0) << source.err;
        const Bytes out = decoded("out.mkv", "bgra");
        ASSERT_EQ(out.size(), source.out.size());
        EXPECT_TRUE(out == inverted(Bytes(source.out.begin(), source.out.end())));
    }
}

TEST_F(VideoCli, TransitionEditsFromATailIntoBHead)
{
    make("a.mkv", "testsrc2=size=64x48:rate=25", "-c:v ffv1 -pix_fmt bgra -c:a pcm_s16le");
    make("b.mkv", "smptebars=size=64x48:rate=25", "-c:v ffv1 -pix_fmt bgra -c:a pcm_s16le", 1.2, 1000);
    constexpr std::size_t kFrame = 64 * 48 * 4;
    const Bytes a = decoded("a.mkv", "bgra"), b = decoded("b.mkv", "bgra");
    ASSERT_EQ(a.size(), 25 * kFrame);
    ASSERT_EQ(b.size(), 30 * kFrame);
    // The transition of A's last 10 frames into B's first 10, as raw frames.
    writeBytes(path("a-tail.bgra"), Bytes(a.end() - 10 * kFrame, a.end()));
    writeBytes(path("b-head.bgra"), Bytes(b.begin(), b.begin() + 10 * kFrame));
    Result run = dspfx("transition spiral a-tail.bgra b-head.bgra mixed.bgra --size 64x48 --frames 10");
    ASSERT_EQ(run.code, 0) << run.err;
    const Bytes mixed = readBytes(path("mixed.bgra"));

    run = dspfx("transition spiral a.mkv b.mkv edit.mkv --frames 10 --lossless -q");
    ASSERT_EQ(run.code, 0) << run.err;
    Bytes expected(a.begin(), a.end() - 10 * kFrame);
    expected.insert(expected.end(), mixed.begin(), mixed.end());
    expected.insert(expected.end(), b.begin() + 10 * kFrame, b.end());
    const Bytes edit = decoded("edit.mkv", "bgra");
    EXPECT_EQ(edit.size() / kFrame, 45u);
    EXPECT_TRUE(edit == expected);
    EXPECT_EQ(probe("edit.mkv", "format=duration"), "1.800000\n");
    // The sound: A's until the transition (0.6 s), A fading into B's first
    // 0.4 s over it, then the rest of B's; as long as the picture.
    const auto samples = [&](const std::string& file) {
        const Result run = shell("ffmpeg -v error -i " + file + " -map 0:a -f s16le -ac 1 -");
        EXPECT_EQ(run.code, 0) << run.err;
        std::vector<int> values(run.out.size() / 2);
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(run.out[2 * i]) |
                                                  static_cast<std::uint8_t>(run.out[2 * i + 1]) << 8);
        return values;
    };
    const std::vector<int> soundA = samples("a.mkv"), soundB = samples("b.mkv"), sound = samples("edit.mkv");
    ASSERT_EQ(soundA.size(), 48000u);
    ASSERT_EQ(soundB.size(), 57600u);
    ASSERT_EQ(sound.size(), 86400u);
    constexpr std::size_t kStart = 28800, kSpan = 19200;
    int worst = 0;
    for (std::size_t i = 0; i < sound.size(); ++i) {
        double want;
        if (i < kStart)
            want = soundA[i];
        else if (i < kStart + kSpan)
            want = soundA[i] * (1.0 - double(i - kStart) / kSpan) + soundB[i - kStart] * double(i - kStart) / kSpan;
        else
            want = soundB[i - kStart];
        worst = std::max(worst, static_cast<int>(std::abs(sound[i] - want) + 0.5));
    }
    EXPECT_LE(worst, 1);

    // Only the transition frames, as a clip or as pictures.
    run = dspfx("transition spiral a.mkv b.mkv only.mkv --frames 10 --lossless --transition-only -q");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(decoded("only.mkv", "bgra") == mixed);
    EXPECT_EQ(probe("only.mkv", "format=duration"), "0.400000\n");
    EXPECT_EQ(samples("only.mkv").size(), kSpan);
    run = dspfx("transition spiral a.mkv b.mkv only.bgra --frames 10 --transition-only -q");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(readBytes(path("only.bgra")) == mixed);

    // The mp4 a person asks for: H.264 4:2:0 with AAC sound.
    make("a.mp4", "testsrc2=size=64x48:rate=30000/1001", "-c:v libx264 -pix_fmt yuv420p -c:a aac");
    run = dspfx("transition rotatecw a.mp4 b.mkv edit.mp4 --frames 6 -q");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(probe("edit.mp4", "stream=codec_name,pix_fmt,r_frame_rate,nb_frames", "v"),
              "h264,yuv420p,30000/1001," + std::to_string(30 + 30 - 6) + "\n");
    EXPECT_EQ(probe("edit.mp4", "stream=codec_name", "a"), "aac\n");

    // Into a clip at twice A's rate: B's frames keep their own times from the
    // transition's start (0.6 s); those within the transition (to 0.96 s) are left out.
    make("fast.mkv", "smptebars=size=64x48:rate=50", "-c:v ffv1 -pix_fmt bgra -c:a pcm_s16le");
    run = dspfx("transition spiral a.mkv fast.mkv faster.mkv --frames 10 --lossless -q");
    ASSERT_EQ(run.code, 0) << run.err;
    const Bytes fast = decoded("fast.mkv", "bgra"), faster = decoded("faster.mkv", "bgra");
    ASSERT_EQ(faster.size(), (15 + 10 + 31) * kFrame);
    EXPECT_TRUE(Bytes(faster.end() - 31 * kFrame, faster.end()) == Bytes(fast.end() - 31 * kFrame, fast.end()));
    const Result times =
        shell("ffprobe -v error -select_streams v -show_entries frame=pts_time -of csv=p=0 faster.mkv");
    ASSERT_EQ(times.code, 0) << times.err;
    EXPECT_NE(times.out.find("\n0.920000\n0.960000\n0.980000\n1.000000\n"), std::string::npos) << times.out;

    // Pictures make a video too, at --rate; odd sides cannot be 4:2:0 and get 4:4:4.
    ASSERT_EQ(shell("ffmpeg -v error -f lavfi -i testsrc2=size=64x48 -frames:v 1 a.png").code, 0);
    writeBytes(path("odd.png"), fixtures()[3].png);
    run = dspfx("transition rotatecw a.png a.png pictures.mp4 --frames 12 --rate 30000/1001 -q");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(probe("pictures.mp4", "stream=codec_name,pix_fmt,r_frame_rate,nb_frames"),
              "h264,yuv420p,30000/1001,12\n");
    run = dspfx("transition rotatecw odd.png odd.png odd.mp4 --frames 3 -q");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(probe("odd.mp4", "stream=pix_fmt,width,height,r_frame_rate"), "7,5,yuv444p,25/1\n");

    // Errors: too few frames; the edit needs a video output.
    run = dspfx("transition spiral a.mkv b.mkv edit2.mkv --frames 40 -q");
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("the transition needs 40"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(path("edit2.mkv")));
    run = dspfx("transition spiral a.mkv b.mkv seq%02d.png --frames 4 -q");
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("--transition-only"), std::string::npos) << run.err;
}

// Effects that write only the colour bytes (Glass, GlassTile, ColorEdge,
// Woodcut) leave the alpha the frame held: the tool's output frame starts as
// the input, so a raw frame's alpha comes through unchanged.
TEST_F(Cli, AlphaOfEffectsThatWriteOnlyColourComesFromTheInput)
{
    Bytes in(static_cast<std::size_t>(24) * 16 * 4);
    // Alpha runs from 17 to 216 and changes from pixel to pixel. It is never 0 or 255, so an
    // effect that cleared it or filled it as opaque would be noticed.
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

// Every effect: what `dspfx list` says it does with alpha, and what the
// output holds. Opaque in gives opaque out on both pixel formats; where the
// effect's alpha means nothing (kept or restored), the output carries the
// input's alpha; --module-alpha gives the effect's own bytes.
TEST_F(Cli, EveryEffectSaysWhatItDoesWithAlphaAndKeepsOpaquePicturesOpaque)
{
    enum Rule { Kept, Moved, Restored };
    const struct {
        const char* name;
        Rule rule;
        bool transition;
    } effects[] = {
        {"kaleidoscope", Moved, false},
        {"brokenglass", Moved, false},
        {"shear", Moved, false},
        {"fisheye", Moved, false},
        {"windshieldleft", Moved, true},
        {"moonlight", Kept, false},
        {"pencilsketch", Kept, false},
        {"rotatecw", Restored, true},
        {"spiral", Moved, true},
        {"flocking", Moved, true},
        {"bumpmap", Kept, false},
        {"woodcut", Kept, false},
        {"wind", Kept, false},
        {"tiles", Restored, false},
        {"wave", Moved, false},
        {"tvsimulator", Kept, false},
        {"glass", Kept, false},
        {"glasstile", Kept, false},
        {"solarize", Kept, false},
        {"coloredge", Kept, false},
        {"abstractionism", Restored, false},
        {"halftone", Restored, false},
        {"halftonecolor", Restored, false},
    };
    constexpr int kWidth = 24, kHeight = 16, kFrames = 3;
    constexpr std::size_t kBytes = static_cast<std::size_t>(kWidth) * kHeight * 4;
    std::mt19937 random(5);
    Bytes a(kBytes * kFrames), b(kBytes * kFrames);
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<std::uint8_t>(random());
        b[i] = static_cast<std::uint8_t>(random());
    }
    Bytes opaqueA = a, opaqueB = b;
    for (std::size_t i = 3; i < a.size(); i += 4)
        opaqueA[i] = opaqueB[i] = 255;
    writeBytes(path("a.bgra"), a);
    writeBytes(path("b.bgra"), b);
    writeBytes(path("oa.bgra"), opaqueA);
    writeBytes(path("ob.bgra"), opaqueB);
    const std::string size = " --size 24x16 -q";
    int listed = 0;
    for (const auto& e : effects) {
        SCOPED_TRACE(e.name);
        const Result list = dspfx(std::string("list ") + e.name);
        ASSERT_EQ(list.code, 0) << list.err;
        EXPECT_NE(list.out.find("  alpha        "), std::string::npos);
        EXPECT_EQ(list.out.find("as the effect makes it"), std::string::npos);
        const std::string json = dspfx(std::string("list --json ") + e.name).out;
        const char* rules[] = {"kept", "moved", "restored"};
        EXPECT_NE(json.find(std::string("\"alpha\": {\"rule\": \"") + rules[e.rule] + "\""), std::string::npos) << json;
        ++listed;

        const auto run = [&](const std::string& inA, const std::string& inB, const std::string& options) {
            const std::string command =
                e.transition
                    ? std::string("transition ") + e.name + " " + inA + " " + inB + " - --frames 3" + size + options
                    : std::string("apply ") + e.name + " " + inA + " -" + size + options;
            const Result r = dspfx(command);
            EXPECT_EQ(r.code, 0) << command << "\n" << r.err;
            EXPECT_EQ(r.out.size(), kBytes * kFrames) << command;
            return Bytes(r.out.begin(), r.out.end());
        };
        for (const char* format : {"argb", "ayuv"}) {
            SCOPED_TRACE(format);
            const Bytes out = run("oa.bgra", "ob.bgra", std::string(" --format ") + format);
            for (std::size_t i = 3; i < out.size(); i += 4)
                ASSERT_EQ(out[i], 255) << "pixel " << i / 4;
        }
        if (e.rule == Moved)
            continue;
        const Bytes out = run("a.bgra", "b.bgra", "");
        for (std::size_t i = 3; i < out.size(); i += 4) {
            int want = a[i];
            if (e.transition) {
                const float progress = static_cast<float>(i / kBytes) / (kFrames - 1);
                want = static_cast<int>(std::lround(a[i] + (static_cast<float>(b[i]) - a[i]) * progress));
            }
            ASSERT_EQ(out[i], want) << "pixel " << i / 4;
        }
    }
    // The table covers the whole catalogue.
    EXPECT_EQ(std::to_string(listed) + " effects", dspfx("list").out.substr(0, std::to_string(listed).size() + 8));
    // The effect's own alpha, when asked for: Halftone's dots carry 0 on ARGB frames.
    const Result own = dspfx("apply halftone oa.bgra - --module-alpha" + size);
    ASSERT_EQ(own.code, 0) << own.err;
    for (std::size_t i = 3; i < own.out.size(); i += 4)
        ASSERT_EQ(static_cast<std::uint8_t>(own.out[i]), 0) << "pixel " << i / 4;
}

// The module's AYUV conversion, written out here to check the V,U,Y,A path.
void toBgra(const std::uint8_t* vuya, std::uint8_t* bgra)
{
    // The bytes are stored as V, U, Y, A, so luma is at index 2. 2048 is half of 4096 and rounds
    // the shift. Y = 235 with neutral chroma gives (219 * 4768 + 2048) >> 12 = 255. Random input
    // leaves the valid range often, which is why the three colour results are clamped.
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
    // No clamp is needed in this direction. The positive and the negative weights of V and U each
    // add up to 1798, which keeps them within 16 to 240, and Y stays within 16 to 235.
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
        // Below the threshold of 128 a byte stays as it is, and from 128 on it is inverted: 100
        // stays 100, 200 becomes 55. With threshold 0 the same rule inverts everything, as
        // inverted() does.
        for (int c = 0; c < 3; ++c)
            bgra[c] = bgra[c] < 128 ? bgra[c] : static_cast<std::uint8_t>(255 - bgra[c]);
        // The expected frame goes through both conversions, so their rounding is part of what the
        // tool must reproduce exactly.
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
                // Each frame has its four planes together, Y, U, V and A, before the next frame
                // starts. With 36 pixels a plane has 36 bytes, and frame 1 begins at byte 144.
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
    // The same expected frames, only rearranged. Packed and planar input must therefore take the
    // same path through the effect.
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
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"f000.png", "f001.png", "f002.png"}));
    // A is a plain RGB picture. The output has alpha as soon as one of the two inputs does.
    EXPECT_EQ(pngDepthAndType(readBytes(path("seq/f001.png"))), std::make_pair(8, 6)) << "B has alpha";

    // Raw frames: frame i of N at i / (N - 1). Frame 1 of 3 and frame 2 of
    // 5 are both at 0.5; one frame alone is at 0.
    const std::size_t frameBytes = kW * kH * 4;
    const Result three = dspfx("transition rotatecw a.png b.png - --frames 3");
    const Result five = dspfx("transition rotatecw a.png b.png - --frames 5");
    const Result one = dspfx("transition rotatecw a.png b.png - --frames 1");
    // A single frame may go to a plain file name. With more than one frame the name needs a number
    // pattern, as the error cases at the end check.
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
    // The first and last frame of three stand at progress 0 and 1. If they were equal, the
    // comparisons above could pass without the progress having any effect.
    EXPECT_NE(three.out.substr(0, frameBytes), three.out.substr(2 * frameBytes, frameBytes));
    EXPECT_TRUE(fs::exists(path("half.png")));

    // A stream as B: raw frames from standard input, each used once.
    writeBytes(path("b.bgra"), Bytes(frameBytes * 2, 0x80));
    // A is a single picture used for every frame, while B supplies a new frame each time. The two
    // frames in the stream are exactly enough for this run.
    run = shell("cat b.bgra | " + tool() + " transition flocking a.png - - --frames 2 --size 7x5");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out.size(), 2 * frameBytes);
    run = shell("cat b.bgra | " + tool() + " transition flocking a.png - out.bgra --frames 3 --size 7x5");
    // Two frames have been read when the third is missed. The frames already produced must not
    // remain as a short output file.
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
    // 30-pixel title: the 2 pictures and every registered effect (23 effects
    // make 5 rows).
    const int sheetRows = (2 + static_cast<int>(registeredEffects().count) + 4) / 5;
    const int kSheetW = 5 * 320 + 6 * 8, kSheetH = 30 + sheetRows * (240 + 22) + (sheetRows + 1) * 8;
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
        if (run.err.find(name) != std::string::npos && run.err.find("not implemented") != std::string::npos)
            continue; // listed as not implemented: a marked empty tile
        EXPECT_FALSE(tile(2 + e) == original) << name << " looks like the untouched picture";
        ++rendered;
    }
    EXPECT_GT(rendered, 0);

    // Transitions are framed in orange in the gap beside the tile; filters are not.
    const auto gapLeftOf = [&](const Bytes& pixels, int index) {
        const int x = 8 + (index % 5) * (320 + 8) - 2, y = 30 + 8 + (index / 5) * (240 + 22 + 8) + 100;
        const std::size_t at = (static_cast<std::size_t>(y) * kSheetW + x) * 4;
        return Bytes(pixels.begin() + static_cast<std::ptrdiff_t>(at),
                     pixels.begin() + static_cast<std::ptrdiff_t>(at + 4));
    };
    for (int e = 0; e < module().effectCount(); ++e) {
        const bool transition = module().effect(e).nInputCount >= 2;
        EXPECT_TRUE(gapLeftOf(sheet, 2 + e) == (transition ? Bytes{40, 170, 250, 255} : Bytes{28, 24, 24, 255}))
            << host::displayName(module().effect(e).pszNameId);
    }

    // --input-b replaces picture B (brought to A's size) and so changes the transitions.
    std::vector<Bytes> rows(60, Bytes(80 * 3, 0));
    for (Bytes& row : rows)
        for (std::size_t i = 0; i < row.size(); i += 3)
            row[i + 1] = 200;
    writeBytes(path("green.png"), makePng(80, 60, 8, 2, rows));
    const Result withB = dspfx("gallery other.png --input-b green.png");
    ASSERT_EQ(withB.code, 0) << withB.err;
    const Result rawB = dspfx("apply solarize other.png - -p threshold=0");
    ASSERT_EQ(rawB.code, 0) << rawB.err;
    const Bytes sheetB = inverted(Bytes(rawB.out.begin(), rawB.out.end()));
    ASSERT_EQ(sheetB.size(), sheet.size());
    const auto tileOf = [&](const Bytes& pixels, int index) {
        const int x = 8 + (index % 5) * (320 + 8), y = 30 + 8 + (index / 5) * (240 + 22 + 8);
        Bytes out;
        for (int j = 0; j < 240; ++j) {
            const std::size_t at = (static_cast<std::size_t>(y + j) * kSheetW + x) * 4;
            out.insert(out.end(), pixels.begin() + static_cast<std::ptrdiff_t>(at),
                       pixels.begin() + static_cast<std::ptrdiff_t>(at + 320 * 4));
        }
        return out;
    };
    Bytes green;
    for (int i = 0; i < 320 * 240; ++i)
        green.insert(green.end(), {0, 200, 0, 255});
    EXPECT_TRUE(tileOf(sheetB, 1) == green);
    for (int e = 0; e < module().effectCount(); ++e) {
        if (module().effect(e).nInputCount >= 2) {
            EXPECT_FALSE(tileOf(sheetB, 2 + e) == tileOf(sheet, 2 + e))
                << host::displayName(module().effect(e).pszNameId);
        }
    }
}

// ---- list, help, bench --------------------------------------------------------------

// list shows the resource library's texts; a module without one beside it
// falls back to the names made from the keys and the catalogue's own strings.
TEST_F(Cli, ListShowsTheTextsOrFallsBackToTheKeys)
{
    struct Case {
        const char* arguments;
        std::vector<const char*> present;
    };
    const Case cases[] = {
        {"list fisheye",
         {"  Fish Eye\n", "as a wide-angle lens does", "author       dspfx\n", "vendor       dspfx\n",
          "Degree is the strength of the bend", "unit         per pixel of the disc radius\n"}},
        {"list", {"    Inverts every colour value", "default 3          pixels\n"}},
        {"list --json glass", {"\"title\": \"Glass\"", "\"unit\": \"pixels\"", "\"author\": \"dspfx\""}},
        // Switches run from false to true; a rectangle's components each have their range.
        {"list --json moonlight",
         {"\"title\": \"Soft Edge\"", "\"type\": \"switch\", \"size\": 4, \"min\": false, \"max\": true",
          "\"min\": [0,0,0,0], \"max\": [1,1,1,1], \"default\": [0,0,1,1]", "\"itemTitles\": [\"Box\", \"Circle\"]"}},
        {"list --json fisheye", {"\"min\": [0,0], \"max\": [1,1], \"default\": [0.5,0.5]"}},
    };
    for (const Case& c : cases) {
        const Result run = dspfx(c.arguments);
        ASSERT_EQ(run.code, 0) << c.arguments << "\n" << run.err;
        for (const char* text : c.present)
            EXPECT_NE(run.out.find(text), std::string::npos) << c.arguments << ": no " << text << " in\n" << run.out;
    }

    fs::create_directories(path("alone"));
    fs::copy_file(besideExecutable("dspfx.so"), path("alone/dspfx.so"));
    const std::string module = "--module " + quote(path("alone/dspfx.so").string());
    Result run = dspfx("list --json fisheye " + module);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("\"name\": \"FishEye\", \"title\": \"FishEye\", \"description\": \"\", "
                           "\"author\": \"DSP Vi_FishEye Author\""),
              std::string::npos)
        << run.out;
    run = dspfx("list moonlight " + module);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out.find("Soft Edge"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  Depth (P4)\n"), std::string::npos) << run.out;
    // Parameters answer to the texts' names where the texts are.
    writeBytes(path("in.png"), fixtures()[3].png);
    run = dspfx("apply moonlight in.png out.png -p 'soft edge=0.1'");
    EXPECT_EQ(run.code, 0) << run.err;
    run = dspfx("apply moonlight in.png out2.png -p 'soft edge=0.1' " + module);
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("unknown parameter 'soft edge'"), std::string::npos) << run.err;
}

// docs writes one section per effect and exactly the pictures it shows:
// filters after on the 240 x 180 test picture, transitions as strips.
TEST_F(Cli, DocsWritesEveryEffectWithItsPictures)
{
    Result run = dspfx("docs " + quote(path("site").string()) + " -q");
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string md = readText(path("site/effects.md"));
    std::size_t sections = 0;
    for (std::size_t at = md.find("\n## "); at != std::string::npos; at = md.find("\n## ", at + 1))
        ++sections;
    EXPECT_EQ(sections, registeredEffects().count);
    for (const char* text :
         {"## Fish Eye\n", "as a wide-angle lens does", "| Degree (`degree`, P1) | Degree is the strength of the bend",
          "![Fish Eye](effects/fisheye.png)", "at progress 0, 0.25, 0.5, 0.75 and 1", "| Mask Shape (`masktype`, P3) |",
          "box (Box), circle (Circle)"})
        EXPECT_NE(md.find(text), std::string::npos) << "no " << text;

    std::set<std::string> shown, written;
    for (std::size_t at = md.find("](effects/"); at != std::string::npos; at = md.find("](effects/", at + 1))
        shown.insert(md.substr(at + 10, md.find(')', at) - at - 10));
    for (const auto& entry : fs::directory_iterator(path("site/effects")))
        written.insert(entry.path().filename().string());
    EXPECT_EQ(shown, written);
    // PNG width and height, big-endian in the header chunk.
    const auto size = [&](const std::string& name) {
        const Bytes png = readBytes(path("site/effects/" + name));
        const auto word = [&](std::size_t at) {
            return png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
        };
        return std::make_pair(word(16), word(20));
    };
    EXPECT_EQ(size("fisheye.png"), std::make_pair(240, 180));
    EXPECT_EQ(size("spiral.png").second, size("fisheye-degree.png").second);
    EXPECT_GT(size("spiral.png").first, size("fisheye-degree.png").first); // five frames against four

    writeBytes(path("plain"), Bytes{1});
    run = dspfx("docs " + quote(path("plain").string()) + " -q");
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("cannot make"), std::string::npos) << run.err;
}

// The JSON is valid whatever the module's name holds: quotes, backslashes
// and control characters escaped, bytes that are no UTF-8 replaced by U+FFFD.
TEST_F(Cli, ListJsonEscapesTheModulePath)
{
    const std::string name = "a\"b\\c\x01\xFF.so";
    fs::copy_file(besideExecutable("dspfx.so"), path(name));
    const Result run = dspfx("list --json --module " + quote(path(name).string()));
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string expected =
        "{\"module\": \"" + m_dir.string() + "/a\\\"b\\\\c\\u0001\xEF\xBF\xBD.so\", \"effects\": [\n";
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), expected);
}

TEST_F(Cli, ListHelpAndBench)
{
    Result run = dspfx("list");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find(std::to_string(module().effectCount()) + " effects"), std::string::npos);
    EXPECT_NE(run.out.find("Threshold"), std::string::npos);
    run = dspfx("list moonlight --json");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("\"items\": [\"box\", \"circle\"]"), std::string::npos) << run.out;
    run = dspfx("list --json");
    ASSERT_EQ(run.code, 0) << run.err;
    // Every effect prints one "id" entry in the JSON output, so counting them counts the effects
    // without a JSON parser.
    std::size_t ids = 0;
    for (std::size_t at = run.out.find("\"id\": "); at != std::string::npos; at = run.out.find("\"id\": ", at + 1))
        ++ids;
    EXPECT_EQ(ids, static_cast<std::size_t>(module().effectCount()));

    // The empty entry asks the program itself for help, the others ask one command each.
    for (const char* command : {"", "list ", "apply ", "transition ", "gallery ", "bench "}) {
        run = dspfx(std::string(command) + "--help");
        EXPECT_EQ(run.code, 0) << command;
        EXPECT_NE(run.out.find("Examples:"), std::string::npos) << command;
    }

    // Small frames and a hundredth of a second keep the run short. The test looks at the form of
    // the report and not at the speeds in it.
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

// dspfx cluster hands its arguments to the Python module in Debian's
// python3 (the build tree's package beside the program), whose errors come
// back as they are.
TEST_F(Cli, ClusterRunsThePythonModuleWithTheArguments)
{
    if (!fs::exists(fs::path(besideExecutable("python")) / "dspfx" / "cluster.py"))
        GTEST_SKIP() << "the Python package is not built";
    // The misspelt name comes back with a suggestion made by the Python side, which shows that the
    // arguments went through as they were.
    const Result unknown = dspfx("cluster apply wavee in.mp4 out.mkv");
    EXPECT_EQ(unknown.code, 1);
    EXPECT_NE(unknown.err.find("dspfx cluster: unknown effect 'wavee'; did you mean Wave?"), std::string::npos)
        << unknown.err;
    const Result help = dspfx("cluster apply --help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("--scheduler"), std::string::npos) << help.out;
    // The variable names the interpreter to use. The path does not exist, so the message has to
    // come from the program and name that path.
    const Result noPython = shell("DSPFX_PYTHON=/no/such/python3 " + tool() + " cluster apply wave a.mp4 b.mkv");
    EXPECT_EQ(noPython.code, 1);
    EXPECT_NE(noPython.err.find("/no/such/python3, which is not there"), std::string::npos) << noPython.err;
}

TEST_F(Cli, ErrorsExplainThemselvesAndLeaveNoOutput)
{
    const Fixture f = fixtures()[3];
    writeBytes(path("in.png"), f.png);
    writeBytes(path("truncated.png"),
               Bytes(f.png.begin(), f.png.begin() + static_cast<std::ptrdiff_t>(f.png.size() / 2)));
    writeBytes(path("text.png"), Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    writeBytes(path("text.mp4"), Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    writeBytes(path("short.bgra"), Bytes(kW * kH * 4 * 3 / 2, 7));
    writeBytes(path("one.png"), makePng(1, 1, 8, 0, {{0x40}}));
    // 16384 x 16384 declared in a few dozen bytes.
    Bytes tiny = makePng(1, 1, 8, 6, {{1, 2, 3, 4}});
    const Bytes side = {0, 0, 0x40, 0};
    std::copy(side.begin(), side.end(), tiny.begin() + 16);
    std::copy(side.begin(), side.end(), tiny.begin() + 20);
    const std::uint32_t crc = crc32(tiny.data() + 12, 17);
    for (int i = 0; i < 4; ++i)
        tiny[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    writeBytes(path("tiny.png"), tiny);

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
        {"apply solarize text.png out.png", "not a PNG or JPEG picture"},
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
        {"transition rotatecw in.png in.png out.jpg --frames 4", "frame number pattern"},
        {"transition rotatecw in.png in.png out%s.png --frames 4", "bad frame name pattern"},
        {"apply solarize in.png out.png --module no/such.so", "cannot open the effect module"},
        {"apply solarize in.png out.png --pix rgb24", "expected bgra, vuya or yuva444p"},
        {"apply solarize text.mp4 out.png", "finds no video stream"},
        {"apply solarize in.png out.mp4 --rate 0", "bad --rate '0'"},
        {"apply solarize in.png out.mp4 --rate 25/x", "bad --rate"},
        {"apply solarize tiny.png out.png", "cannot hold a picture of that size"},
        {"apply solarize in.png out.png --aspect 1:0", "bad --aspect '1:0'"},
        {"apply solarize in.png out.png --aspect 0:5", "bad --aspect '0:5'"},
        {"apply solarize in.png out.png --max-pixels 34", "more than the 34 pixels"},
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

// ---- list's overview in words a person reads ------------------------------------------

// The overview names effects and parameters by their display names, beside
// the names the commands take; the catalogue's identifiers, keys, types and
// surface types appear only with --verbose (and in --json, unchanged).
TEST_F(Cli, ListOverviewShowsDisplayNamesAndTheNamesToType)
{
    const Result plain = dspfx("list");
    ASSERT_EQ(plain.code, 0) << plain.err;
    const Result verbose = dspfx("list --verbose");
    ASSERT_EQ(verbose.code, 0) << verbose.err;
    for (const char* row :
         {"Moon Light          filter      moonlight\n", "    Soft Edge           depth              0 to 0.4 ",
          "    Mask Shape          masktype           box, circle            default box\n",
          "Rotate Clockwise    transition  rotatecw\n"})
        EXPECT_NE(plain.out.find(row), std::string::npos) << "no '" << row << "' in\n" << plain.out;
    for (const char* technical : {"Orx_Dsp_Vi_MoonLight", "cuda", "brook", " P4 ", " float "})
        EXPECT_EQ(plain.out.find(technical), std::string::npos) << technical << " in the plain overview";
    for (const char* technical : {"Orx_Dsp_Vi_MoonLight", "system, cuda, brook, context, kernel",
                                  "    Soft Edge           depth              P4  float   0 to 0.4 "})
        EXPECT_NE(verbose.out.find(technical), std::string::npos) << "no '" << technical << "' in\n" << verbose.out;
    EXPECT_NE(dspfx("list --json").out.find("\"surfaces\": [\"system\", \"cuda\""), std::string::npos);

    // Every name the overview gives is one the commands take, for the effect
    // on that row and each of its parameters.
    const auto trimmed = [](std::string text) { return text.erase(text.find_last_not_of(' ') + 1); };
    std::istringstream lines(plain.out);
    std::string line;
    const DspEffectDesc* effect = nullptr;
    int effects = 0, params = 0;
    std::getline(lines, line); // "23 effects in ..."
    while (std::getline(lines, line)) {
        if (line.size() > 36 && std::isdigit(static_cast<unsigned char>(line[0]))) {
            effect = module().findEffect(line.substr(36));
            ASSERT_NE(effect, nullptr) << "no effect answers to the name on " << line;
            EXPECT_EQ(host::effectTitle(*effect), trimmed(line.substr(4, 19)));
            ++effects;
        } else if (effect && line.rfind("    ", 0) == 0 && line.find(" default ") != std::string::npos) {
            const std::string name = line.substr(24, line.find(' ', 24) - 24);
            const int index = host::findParam(*effect, name);
            ASSERT_GE(index, 0) << effect->pszId << " has no parameter " << name;
            EXPECT_EQ(host::paramTitle(*effect, index), trimmed(line.substr(4, 19)));
            ++params;
        }
    }
    EXPECT_EQ(effects, module().effectCount());
    EXPECT_GT(params, effects);
}

// ---- under attack -------------------------------------------------------------

// A child running the tool in the test's folder, its standard input a pipe
// the test writes frames into.
struct Running {
    pid_t pid = -1;
    int input = -1;
};

Running startTool(const std::string& tool, const fs::path& dir, const std::vector<std::string>& arguments)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        dup2(pipeFds[0], 0);
        close(pipeFds[0]);
        close(pipeFds[1]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        // The signals as a terminal's job has them, whatever the test runner set.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            std::signal(signal, SIG_DFL);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(tool.c_str()));
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    close(pipeFds[0]);
    return {pid, pipeFds[1]};
}

// Names in the folder that start with prefix.
std::vector<std::string> namesStartingWith(const fs::path& dir, const std::string& prefix)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

// SIGINT, SIGTERM or SIGHUP in the middle of a render: the tool ends by
// that signal, no temporary file is left, and the old output is intact,
// for a raw file and for a picture sequence.
TEST_F(Cli, InterruptedRendersLeaveNoTemporaryFile)
{
    constexpr int kSide = 64;
    const Bytes frame(kSide * kSide * 4, 0x5A);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (const std::string output : {"out.bgra", "o%03d.png"}) {
            SCOPED_TRACE(std::string(strsignal(signal)) + " " + output);
            const std::string first = output == "out.bgra" ? "out.bgra" : "o000.png";
            writeBytes(path(first), Bytes{'o', 'l', 'd'});
            const Running tool = startTool(besideExecutable("dspfx"), m_dir,
                                           {"apply", "solarize", "-", output, "--size", "64x64", "-q"});
            ASSERT_GT(tool.pid, 0);
            // Frames go in; the render waits for more while its temporary
            // file (or the first picture's) is there.
            for (int i = 0; i < 3; ++i)
                ASSERT_EQ(write(tool.input, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
            const std::string temporary = "." + first + ".tmp-";
            for (int wait = 0; wait < 1000 && namesStartingWith(m_dir, temporary).empty(); ++wait)
                usleep(10000);
            ASSERT_FALSE(namesStartingWith(m_dir, temporary).empty()) << "no temporary file appeared";
            ASSERT_EQ(kill(tool.pid, signal), 0);
            int status = 0;
            ASSERT_EQ(waitpid(tool.pid, &status, 0), tool.pid);
            close(tool.input);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
            EXPECT_TRUE(namesStartingWith(m_dir, ".").empty()) << namesStartingWith(m_dir, ".")[0];
            EXPECT_EQ(readText(path(first)), "old");
            EXPECT_EQ(namesStartingWith(m_dir, "o0").size(), output == "out.bgra" ? 0u : 1u);
            fs::remove(path(first));
        }
    }
}

// Names with a colon are files in this folder, in and out; a playlist or
// a concatenation list naming other files is refused, whatever its name.
TEST_F(Cli, LocalNamesAreFilesNeverUrls)
{
    writeBytes(path("frames.bgra"), Bytes(16 * 8 * 4 * 3, 0x40));
    Result run = dspfx("apply solarize frames.bgra c:d.mkv --size 16x8 -q");
    ASSERT_EQ(run.code, 0) << run.err;
    run = dspfx("apply solarize c:d.mkv a:b.mkv -q");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(fs::exists(path("a:b.mkv")));
    run = dspfx("apply solarize a:b.mkv http:x.bgra -q");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(readBytes(path("http:x.bgra")).size(), 16u * 8 * 4 * 3);

    fs::create_directories(path("elsewhere"));
    fs::copy_file(path("c:d.mkv"), path("elsewhere/secret.mkv"));
    const std::string secret = path("elsewhere/secret.mkv").string();
    const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + secret + "\n#EXT-X-ENDLIST\n";
    const std::string concat = "ffconcat version 1.0\nfile '" + secret + "'\n";
    for (const auto& [name, content] :
         std::vector<std::pair<std::string, std::string>>{{"list.mp4", playlist}, {"list.mkv", concat}}) {
        writeBytes(path(name), Bytes(content.begin(), content.end()));
        run = dspfx("apply solarize " + name + " out.mkv -q");
        EXPECT_EQ(run.code, 2) << name;
        EXPECT_NE(run.err.find("list of other files"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(path("out.mkv")));
    }
}

// A link another user planted at a frame's name in a shared folder is not
// followed, even by root: the file it points to stays as it was.
TEST_F(Cli, PlantedLinksInSharedFoldersAreNotFollowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "planting another user's link needs root";
    writeBytes(path("in.png"), fixtures()[3].png);
    fs::create_directories(path("shared"));
    ASSERT_EQ(chmod(path("shared").c_str(), 01777), 0);
    writeBytes(path("account"), Bytes{'r', 'o', 'o', 't'});
    for (const char* name : {"x000.png", "x001.png"}) {
        fs::create_symlink(path("account"), path(std::string("shared/") + name));
        ASSERT_EQ(lchown(path(std::string("shared/") + name).c_str(), 65534, 65534), 0);
    }
    for (const char* arguments :
         {"apply solarize in.png shared/x000.png", "transition rotatecw in.png in.png shared/x%03d.png --frames 2"}) {
        const Result run = dspfx(arguments);
        EXPECT_EQ(run.code, 2) << arguments;
        EXPECT_NE(run.err.find("symbolic link that belongs to another user"), std::string::npos) << run.err;
        EXPECT_EQ(readText(path("account")), "root");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(path("shared")), fs::directory_iterator()), 2);
}

// A clip damaged in the middle: -q silences libav's own messages, and one
// line says how many frames were lost; the frames that decoded are written
// and the exit status is 0.
TEST_F(Cli, DamagedClipsSayWhatWasLost)
{
    constexpr int kFrames = 30, kWidth = 64, kHeight = 48;
    Bytes frames(static_cast<std::size_t>(kFrames) * kWidth * kHeight * 4);
    std::mt19937 random(5);
    for (std::uint8_t& byte : frames)
        byte = static_cast<std::uint8_t>(random());
    writeBytes(path("frames.bgra"), frames);
    ASSERT_EQ(dspfx("apply solarize frames.bgra clip.mkv --size 64x48 --codec mpeg4 -q").code, 0);
    Bytes clip = readBytes(path("clip.mkv"));
    std::fill(clip.begin() + static_cast<std::ptrdiff_t>(clip.size() / 2),
              clip.begin() + static_cast<std::ptrdiff_t>(clip.size() / 2 + 3000), 0x55);
    writeBytes(path("damaged.mkv"), clip);

    Result run = dspfx("apply solarize damaged.mkv out.mkv");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find(" @ 0x"), std::string::npos) << "libav says nothing of the damage: " << run.err;
    run = dspfx("apply solarize damaged.mkv out.bgra -q");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    const std::size_t written = readBytes(path("out.bgra")).size() / (kWidth * kHeight * 4);
    EXPECT_LT(written, static_cast<std::size_t>(kFrames));
    const std::string expected = "damaged.mkv is damaged: " + std::to_string(kFrames - written) + " of its " +
                                 std::to_string(kFrames) + " frames could not be decoded";
    EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
    // An undamaged clip says nothing.
    run = dspfx("apply solarize clip.mkv whole.bgra -q");
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readBytes(path("whole.bgra")).size(), frames.size());
}

// Where the output goes is checked before any frame is read or rendered.
TEST_F(Cli, OutputFolderIsCheckedBeforeTheRender)
{
    for (const char* output : {"nodir/out.png", "nodir/%03d.png"}) {
        const Result run = dspfx(std::string("apply solarize - ") + output + " --size 4x4 < /dev/null");
        EXPECT_EQ(run.code, 1) << output;
        EXPECT_NE(run.err.find("folder"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("nodir"), std::string::npos) << run.err;
    }
}

} // namespace
} // namespace dspfx::test
