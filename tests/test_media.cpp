// The media library on its own: output files that appear only when
// committed, PNG pictures from their critical chunks, pipes read through
// signals, the audio crossfade of transitions however the samples
// arrive, and video files read and written again without loss.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include <cstdio>

#include <jpeglib.h>
#include <zlib.h>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include "media/error.h"
#include "media/files.h"
#include "media/io.h"
#include "media/video.h"
#include "module/abi.h"

namespace dspfx::test {
namespace {

namespace fs = std::filesystem;
using namespace media;

// Each test gets its own directory, made in SetUp and removed with its contents in TearDown, so a
// test may count the directory's entries or reuse a file name without meeting another test's
// files.
class Media : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device device;
        m_dir = fs::temp_directory_path() / ("dspfx-media-" + std::to_string(device()));
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        // The error_code overload keeps a failed removal from throwing out of TearDown and failing
        // a test whose checks passed.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    // Reads the file's bytes unchanged; a file that cannot be opened gives an empty string, the
    // same as an empty file.
    std::string text(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::path m_dir;
};

TEST_F(Media, OutputFileAppearsOnlyWhenCommitted)
{
    {
        // The temporary stream is destroyed at the end of the statement, so the bytes are flushed
        // and the file is closed before the next block opens it.
        std::ofstream(path("old.bin")) << "old";
    }
    {
        OutputFile file(path("old.bin"));
        EXPECT_FALSE(file.inPlace());
        file.write("new", 3);
        file.close();
        // Closing alone must not replace the old file; that waits for commit.
        EXPECT_EQ(text("old.bin"), "old");
        // Destroyed without commit: the old file stays, nothing is left beside it.
    }
    EXPECT_EQ(text("old.bin"), "old");
    // Counts directory entries: exactly one means old.bin has no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
    {
        OutputFile file(path("old.bin"));
        file.write("new", 3);
        // Here commit comes with no close before it, so it has to finish the writing itself before
        // the new content shows.
        file.commit();
    }
    EXPECT_EQ(text("old.bin"), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
    EXPECT_THROW(OutputFile(path("no/such/dir/x.bin")), Failure);
}

// A PNG chunk: length, type, data, CRC.
void pngChunk(std::string* png, const char* type, const std::string& data, std::uint32_t length)
{
    // Writes the most significant byte first, as PNG stores its integers: 13 becomes 00 00 00 0D.
    // The shift binds tighter than the mask, so each round picks one byte.
    const auto big32 = [png](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            *png += static_cast<char>(v >> shift & 0xFF);
    };
    // The length is whatever the caller claims and is not checked against data, which lets a test
    // build a chunk that promises more bytes than it has.
    big32(length);
    // The CRC covers the type and the data but not the length, so a chunk with a false length
    // still has a CRC that fits its real bytes.
    const std::string body = std::string(type, 4) + data;
    *png += body;
    big32(static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A 2 x 1 palette picture (index 0 red at alpha 0x40 by tRNS, index 1
// green), with ancillary chunks before its pixels: `extra`.
std::string palettePng(const std::string& extra)
{
    std::string png = "\x89PNG\r\n\x1a\n";
    // Width 2, height 1, 8 bits per sample, colour type 3 (palette), then zeros for compression,
    // filter and interlace. The explicit 13 is needed because the literal holds NUL bytes, at
    // which a plain C string would end.
    const std::string header("\0\0\0\x02\0\0\0\x01\x08\x03\0\0\0", 13);
    pngChunk(&png, "IHDR", header, 13);
    pngChunk(&png, "PLTE", std::string("\xff\0\0\0\xff\0", 6), 6);
    // One alpha byte for two palette entries: index 0 gets 0x40, and index 1, having no entry,
    // stays opaque. That is where the 255 at the end of the expected pixels comes from.
    pngChunk(&png, "tRNS", "\x40", 1);
    png += extra;
    const unsigned char row[] = {0, 0, 1}; // filter none, indices 0 and 1
    unsigned char packed[64];
    // Goes in as the buffer's capacity and comes back from compress as the number of bytes used,
    // which then sizes the IDAT chunk.
    uLongf packedSize = sizeof(packed);
    EXPECT_EQ(compress(packed, &packedSize, row, sizeof(row)), Z_OK);
    pngChunk(&png, "IDAT", std::string(reinterpret_cast<char*>(packed), packedSize),
             static_cast<std::uint32_t>(packedSize));
    pngChunk(&png, "IEND", "", 0);
    return png;
}

// The picture comes from IHDR, PLTE, tRNS and IDAT alone: ancillary chunks,
// damaged ones included, are skipped unread, and one that claims more bytes
// than the file holds is the file's end, refused with a message.
TEST_F(Media, PngPicturesComeFromTheirCriticalChunksAlone)
{
    std::string ancillary;
    pngChunk(&ancillary, "gAMA", std::string("\0\0\xb1\x8f", 4), 4);
    pngChunk(&ancillary, "tEXt", std::string("Comment\0fuzz", 12), 12);
    // What follows the profile name and the method byte is not a zlib stream, so a reader that
    // tried to inflate the profile would fail here. The count of 21 takes in the literal's closing
    // NUL.
    pngChunk(&ancillary, "iCCP", std::string("icc\0\0not zlib at all", 21), 21);
    pngChunk(&ancillary, "sPLT", "no palette here", 15);
    pngChunk(&ancillary, "zTXt", std::string("k\0\0\x78\x9c\x01", 6), 6);
    // Pixels are B, G, R, A: red at alpha 0x40 is 0, 0, 255, 0x40 and opaque green is 0, 255, 0,
    // 255.
    const std::vector<std::uint8_t> expected = {0, 0, 255, 0x40, 0, 255, 0, 255};
    for (const std::string& extra : {std::string(), ancillary}) {
        std::ofstream(path("p.png"), std::ios::binary) << palettePng(extra);
        const Picture picture = readPngFile(path("p.png"));
        EXPECT_EQ(picture.width, 2);
        EXPECT_EQ(picture.height, 1);
        EXPECT_TRUE(picture.hasAlpha);
        EXPECT_EQ(picture.pixels, expected) << extra.size() << " bytes of ancillary chunks";
    }

    std::string huge;
    // One byte of data under a claim of 0x7FFFFFFF, so the IDAT and IEND that follow lie inside
    // the claimed range and the file ends long before the chunk does.
    pngChunk(&huge, "sPLT", "x", 0x7FFFFFFF);
    std::ofstream(path("huge.png"), std::ios::binary) << palettePng(huge);
    try {
        readPngFile(path("huge.png"));
        ADD_FAILURE() << "a PNG whose chunk runs past the end was read";
    } catch (const Failure& failure) {
        EXPECT_NE(std::string(failure.what()).find("huge.png"), std::string::npos) << failure.what();
    }
}

// An empty handler is still needed: the default action of SIGUSR1 ends the process, and an ignored
// signal would not interrupt a read.
void ignoreSignal(int) {}

// A signal that interrupts a blocked read (a producer stopped with Ctrl-Z
// and continued, a timer) does not end a stream: raw frames and a picture
// come through a pipe whose writer is slow while signals keep arriving.
TEST_F(Media, PipesAreReadThroughSignals)
{
    struct sigaction action = {};
    action.sa_handler = ignoreSignal; // no SA_RESTART: a blocked read returns EINTR
    struct sigaction previous = {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    Picture picture;
    picture.width = 3;
    picture.height = 2;
    picture.hasAlpha = true;
    // 3 x 2 pixels of 4 bytes make 24 values; the largest, 23 * 11 = 253, still fits a byte, so
    // they all differ.
    for (int i = 0; i < 24; ++i)
        picture.pixels.push_back(static_cast<std::uint8_t>(i * 11));
    char* pngData = nullptr;
    std::size_t pngSize = 0;
    std::FILE* memory = open_memstream(&pngData, &pngSize);
    ASSERT_NE(memory, nullptr);
    writePng(memory, "memory", picture);
    // The buffer's pointer and size are dependable only after a flush or close, so the stream is
    // closed before they are read. The buffer belongs to the caller, hence the free.
    std::fclose(memory);
    const std::string png(pngData, pngSize);
    std::free(pngData);
    std::string raw;
    // 48 bytes are two raw frames of 24, running from 255 down to 208, so the frames differ from
    // each other.
    for (int i = 0; i < 48; ++i)
        raw += static_cast<char>(255 - i);

    for (const std::string* bytes : {static_cast<const std::string*>(&raw), &png}) {
        const std::string& stream = *bytes;
        const bool isRaw = bytes == &raw;
        SCOPED_TRACE(isRaw ? "raw frames" : "PNG");
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        // Taken on the test's own thread, outside the lambda; inside it, the writer would send the
        // signals to itself.
        const pthread_t reader = pthread_self();
        std::atomic<bool> reading{true};
        std::thread writer([&] {
            // Signals while the reader waits, then half the bytes, signals, the rest.
            const auto interrupt = [&] {
                // At most 20 signals 5 ms apart, about a tenth of a second, cut short once the
                // reader is done.
                for (int i = 0; i < 20 && reading; ++i) {
                    pthread_kill(reader, SIGUSR1);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            };
            interrupt();
            // For raw frames half is 24 bytes, so the second pause falls exactly between the
            // frames; for the PNG it falls inside the file.
            const std::size_t half = stream.size() / 2;
            EXPECT_EQ(write(ends[1], stream.data(), half), static_cast<ssize_t>(half));
            interrupt();
            EXPECT_EQ(write(ends[1], stream.data() + half, stream.size() - half),
                      static_cast<ssize_t>(stream.size() - half));
            close(ends[1]);
        });
        std::vector<std::vector<std::uint8_t>> frames;
        // Failures are caught here because an exception that left this scope would destroy a
        // thread not yet joined, which ends the process.
        try {
            StreamFormat format;
            // Raw frames carry no header, so their size has to be given: 3 x 2 at 4 bytes a pixel
            // is 24 bytes a frame.
            format.size = Size{3, 2};
            const std::unique_ptr<Source> source = Source::open("/proc/self/fd/" + std::to_string(ends[0]), format);
            std::vector<std::uint8_t> frame;
            // A single PNG is expected to give its picture again on the second call, so the limit
            // of two frames is what stops the loop in that case.
            while (frames.size() < 2 && source->next(kDspFormatARGB, &frame))
                frames.push_back(frame);
        } catch (const Failure& failure) {
            ADD_FAILURE() << failure.what();
        }
        reading = false;
        // Joined before the read end is closed, since a write to a pipe without readers raises
        // SIGPIPE. Joining also means no signal from this writer can come after the old handler is
        // restored.
        writer.join();
        close(ends[0]);
        ASSERT_EQ(frames.size(), 2u);
        if (isRaw) {
            EXPECT_EQ(frames[0], std::vector<std::uint8_t>(raw.begin(), raw.begin() + 24));
            EXPECT_EQ(frames[1], std::vector<std::uint8_t>(raw.begin() + 24, raw.end()));
        } else {
            EXPECT_EQ(frames[0], picture.pixels);
            EXPECT_EQ(frames[1], picture.pixels);
        }
    }
    sigaction(SIGUSR1, &previous, nullptr);
}

// CMYK JPEGs as Adobe writes them (inverted samples, with its marker) come
// out as the colours the inks make: each channel (1 - ink) * (1 - black).
TEST_F(Media, CmykJpegsDecodeToTheirColours)
{
    // Worked values: black 128 leaves 255 - 128 = 127 in each channel; cyan 128 with full yellow
    // gives red 127, green 255, blue 0.
    const struct {
        std::uint8_t c, m, y, k; // ink, 0 to 255
        std::uint8_t b, g, r;
    } inks[] = {
        {0, 0, 0, 0, 255, 255, 255},   {255, 0, 0, 0, 255, 255, 0}, {0, 255, 0, 0, 255, 0, 255},
        {0, 0, 255, 0, 0, 255, 255},   {0, 0, 0, 255, 0, 0, 0},     {0, 0, 0, 128, 127, 127, 127},
        {128, 0, 255, 0, 0, 255, 127},
    };
    constexpr int kSide = 16; // one flat 16 x 16 block per case, so coding loses little
    for (const auto& ink : inks) {
        jpeg_compress_struct info;
        jpeg_error_mgr error;
        info.err = jpeg_std_error(&error);
        jpeg_create_compress(&info);
        unsigned char* data = nullptr;
        unsigned long size = 0;
        // With a null pointer and size zero the library allocates the output buffer itself, and
        // the caller frees it after decoding.
        jpeg_mem_dest(&info, &data, &size);
        info.image_width = kSide;
        info.image_height = kSide;
        info.input_components = 4;
        info.in_color_space = JCS_CMYK;
        // Needs in_color_space to be set already, and resets the other parameters, so the colour
        // space and quality calls have to follow it.
        jpeg_set_defaults(&info);
        jpeg_set_colorspace(&info, JCS_CMYK); // writes the Adobe marker
        jpeg_set_quality(&info, 100, TRUE);
        jpeg_start_compress(&info, TRUE);
        std::vector<std::uint8_t> row;
        // Samples are stored inverted, so no ink is 255. The picture is flat, and this one row
        // serves for every scanline.
        for (int x = 0; x < kSide; ++x)
            row.insert(row.end(), {static_cast<std::uint8_t>(255 - ink.c), static_cast<std::uint8_t>(255 - ink.m),
                                   static_cast<std::uint8_t>(255 - ink.y), static_cast<std::uint8_t>(255 - ink.k)});
        while (info.next_scanline < info.image_height) {
            JSAMPROW line = row.data();
            jpeg_write_scanlines(&info, &line, 1);
        }
        jpeg_finish_compress(&info);
        jpeg_destroy_compress(&info);
        const Picture picture = readJpeg(data, size, "cmyk.jpg");
        std::free(data);
        ASSERT_EQ(picture.width, kSide);
        // For 16 x 16 pixels of 4 bytes this is byte 512, the start of row 8, so p[0] is a blue
        // sample.
        const std::uint8_t* p = picture.pixels.data() + picture.pixels.size() / 2;
        EXPECT_NEAR(p[0], ink.b, 2);
        EXPECT_NEAR(p[1], ink.g, 2);
        EXPECT_NEAR(p[2], ink.r, 2);
        EXPECT_EQ(p[3], 255);
    }
}

// The crossfade's output does not depend on how the two tracks arrive.
TEST_F(Media, CrossfadeIsTheSameHoweverTheSamplesArrive)
{
    // The span covers samples 600 to 849 of A, whose last 150 are dropped. The result is 600 + 250
    // + 650 = 1500 samples.
    constexpr int kA = 1000, kB = 900, kStart = 600, kSpan = 250;
    std::vector<float> a(kA), b(kB);
    for (int i = 0; i < kA; ++i)
        a[i] = 0.001f * static_cast<float>(i % 97);
    for (int i = 0; i < kB; ++i)
        b[i] = -0.002f * static_cast<float>(i % 53);
    std::vector<float> expected;
    for (int i = 0; i < kStart; ++i)
        expected.push_back(a[i]);
    for (int i = 0; i < kSpan; ++i) {
        // The weight starts at 0, is 0.5 at sample 125 and 0.996 at 249; it never reaches 1 within
        // the span, and the next sample is B alone.
        const float w = static_cast<float>(i) / kSpan;
        expected.push_back(a[kStart + i] * (1.0f - w) + b[i] * w);
    }
    for (int i = kSpan; i < kB; ++i)
        expected.push_back(b[i]);

    for (const int chunk : {1, 7, 64, 1000}) {
        SCOPED_TRACE(chunk);
        AudioCrossfade fade(kStart, kSpan, 2, false);
        std::vector<std::deque<float>> qa(2), qb(2), out(2);
        std::size_t ia = 0, ib = 0;
        while (ia < a.size() || ib < b.size()) {
            // A arrives first, B later and in other pieces, as the two files are read.
            for (int n = 0; n < chunk && ia < a.size(); ++n, ++ia)
                for (auto& channel : qa)
                    channel.push_back(a[ia]);
            // B is held back until A has passed sample 600, then comes in pieces of 1, 4, 33 or
            // 501 samples for the four chunk sizes, so the two queues are rarely level.
            if (ia > kStart)
                for (int n = 0; n < chunk / 2 + 1 && ib < b.size(); ++n, ++ib)
                    for (auto& channel : qb)
                        channel.push_back(b[ib]);
            fade.pump(qa, qb, out, ia == a.size(), ib == b.size());
        }
        // The loop's last round already pumped with both tracks marked as ended, so this repeated
        // call must not add samples beyond the expected ones.
        fade.pump(qa, qb, out, true, true);
        for (const auto& channel : out)
            EXPECT_TRUE(std::vector<float>(channel.begin(), channel.end()) == expected);
    }

    // A track that ends before the span is silence; only the span, when asked.
    AudioCrossfade only(kStart, kSpan, 1, true);
    std::vector<std::deque<float>> qa(1), qb(1, std::deque<float>(b.begin(), b.end())), out(1);
    // A stops 100 samples into the span. From there it counts as 0: at i = 100 the weight is 0.4
    // and the output is b[100] * 0.4.
    qa[0].assign(a.begin(), a.begin() + 700);
    only.pump(qa, qb, out, true, true);
    ASSERT_EQ(out[0].size(), static_cast<std::size_t>(kSpan));
    for (int i = 0; i < kSpan; ++i) {
        const float w = static_cast<float>(i) / kSpan;
        const float va = kStart + i < 700 ? a[kStart + i] : 0.0f;
        EXPECT_EQ(out[0][i], va * (1.0f - w) + b[i] * w) << i;
    }
}

// Frames and sound read from a file and written losslessly read back the same.
TEST_F(Media, VideoFramesAndSoundSurviveALosslessRoundTrip)
{
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg (to make the clip) is not installed";
    const std::string source = path("in.mkv");
    // Half a second at 24000/1001 frames a second holds 12 frames: the last starts at about 0.459
    // s, and a thirteenth would start at 0.5005 s. Both codecs are lossless, so the clip itself is
    // exact.
    ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i testsrc2=size=48x32:rate=24000/1001 -f lavfi -i "
                           "sine=sample_rate=44100 -t 0.5 -c:v ffv1 -pix_fmt bgra -c:a pcm_s16le " +
                           source)
                              .c_str()),
              0);
    for (const std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV}) {
        SCOPED_TRACE(format);
        const std::string copy = path(format == kDspFormatARGB ? "argb.mkv" : "ayuv.mkv");
        std::vector<std::vector<std::uint8_t>> frames;
        std::vector<FrameTime> times;
        // Kept outside the block because the reader and its stream are gone by the time the copy
        // is compared.
        AVRational sourceBase{1, 1};
        {
            VideoReader reader(source, format);
            sourceBase = reader.videoStream()->time_base;
            EXPECT_EQ(reader.frameCount(), 12);
            VideoSettings settings;
            settings.lossless = true;
            VideoWriter writer(copy, reader, format, settings, true);
            EXPECT_TRUE(writer.copiesAudio());
            std::vector<std::uint8_t> frame;
            FrameTime time;
            while (reader.next(&frame, &time)) {
                writer.writeFrame(frame.data(), time);
                frames.push_back(frame);
                times.push_back(time);
                for (Packet& packet : reader.audioPackets())
                    writer.copyAudio(packet.get());
                // The packets gathered so far have been copied; without clearing the list they
                // would be written again after the next frame.
                reader.audioPackets().clear();
            }
            // Sound stored after the last picture has not been reached by the frame loop, so it is
            // fetched and copied before the file is finished.
            reader.readRemainingAudio();
            for (Packet& packet : reader.audioPackets())
                writer.copyAudio(packet.get());
            reader.audioPackets().clear();
            EXPECT_FALSE(fs::exists(copy)) << "appears only when finished";
            writer.finish();
        }
        ASSERT_EQ(frames.size(), 12u);
        VideoReader back(copy, format);
        ASSERT_NE(back.audioStream(), nullptr);
        std::vector<std::uint8_t> frame;
        FrameTime time;
        std::size_t n = 0;
        for (; back.next(&frame, &time); ++n) {
            // Stops the test before times and frames are indexed past their end if the copy has
            // extra frames; the count after the loop catches missing ones.
            ASSERT_LT(n, frames.size());
            EXPECT_TRUE(frame == frames[n]) << "frame " << n;
            // The copy's container may count time in other units, so its timestamps are converted
            // to the source's before comparing.
            EXPECT_EQ(av_rescale_q(time.pts, back.videoStream()->time_base, sourceBase), times[n].pts) << "frame " << n;
        }
        EXPECT_EQ(n, frames.size());
    }
}

} // namespace
} // namespace dspfx::test
