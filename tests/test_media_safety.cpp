// The media library against hostile inputs and folders: names that look
// like URLs, playlists that point elsewhere, links planted at an output's
// name in a shared folder, pictures whose header claims more than their
// bytes hold, and progressive JPEGs of endless scans.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "media/error.h"
#include "media/files.h"
#include "media/video.h"
#include "module/abi.h"

namespace dspfx::test {
namespace {

namespace fs = std::filesystem;
using namespace media;
using Bytes = std::vector<std::uint8_t>;

class MediaSafety : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device device;
        m_dir = fs::temp_directory_path() / ("dspfx-safety-" + std::to_string(device()));
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        maxPixels.store(static_cast<std::uint64_t>(kMaxSide) * kMaxSide);
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    static std::string text(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void write(const std::string& file, const std::string& bytes)
    {
        std::ofstream(file, std::ios::binary) << bytes;
    }
    std::size_t entries(const fs::path& dir) const
    {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
    // A small clip of solid frames, made by the writer under `name`.
    void makeClip(const std::string& name, int frames = 3)
    {
        VideoShape shape;
        shape.width = 32;
        shape.height = 16;
        VideoSettings settings;
        settings.lossless = true;
        VideoWriter writer(name, shape, kDspFormatARGB, settings);
        std::vector<std::uint8_t> frame(32 * 16 * 4, 0x80);
        for (int i = 0; i < frames; ++i) {
            FrameTime time;
            time.pts = i;
            time.duration = 1;
            writer.writeFrame(frame.data(), time);
        }
        writer.finish();
    }
    fs::path m_dir;
};

// ---- names are files --------------------------------------------------------

// Names with a colon are local files, for reading and for writing, and a
// name that starts like a URL is looked for in this folder.
TEST_F(MediaSafety, NamesWithAColonAreLocalFiles)
{
    for (const std::string name : {"a:b.mkv", "c:d.mkv", "http:x.mkv", "file:y.mkv"}) {
        SCOPED_TRACE(name);
        const std::string clip = path(name);
        ASSERT_NO_THROW(makeClip(clip));
        EXPECT_TRUE(fs::exists(clip));
        EXPECT_TRUE(isVideoFile(clip));
        // Relative, as a person types it.
        const fs::path here = fs::current_path();
        fs::current_path(m_dir);
        EXPECT_TRUE(isVideoFile(name));
        std::vector<std::uint8_t> frame;
        FrameTime time;
        int frames = 0;
        {
            VideoReader reader(name, kDspFormatARGB);
            while (reader.next(&frame, &time))
                ++frames;
        }
        fs::current_path(here);
        EXPECT_EQ(frames, 3);
    }
    EXPECT_FALSE(isVideoFile("http://127.0.0.1:1/clip.mkv"));
    EXPECT_THROW(VideoReader("http://127.0.0.1:1/clip.mkv", kDspFormatARGB), Failure);
}

// A playlist or a concatenation list (whatever its name) does not pull in
// files from elsewhere: it is not a video at all.
TEST_F(MediaSafety, ListsOfOtherFilesAreNotRead)
{
    fs::create_directories(m_dir / "elsewhere");
    makeClip(path("elsewhere/secret.mkv"));
    const std::string m3u =
        "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + path("elsewhere/secret.mkv") + "\n#EXT-X-ENDLIST\n";
    const std::string concat = "ffconcat version 1.0\nfile '" + path("elsewhere/secret.mkv") + "'\n";
    for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
             {"list.m3u8", m3u}, {"list.mp4", m3u}, {"list.ffconcat", concat}, {"list.mkv", concat}}) {
        SCOPED_TRACE(name);
        write(path(name), content);
        EXPECT_FALSE(isVideoFile(path(name)));
        EXPECT_THROW(VideoReader(path(name), kDspFormatARGB), Failure);
    }
}

// Output kinds: a playlist muxer would write segment files of its own.
TEST_F(MediaSafety, OutputsThatWriteOtherFilesAreNotVideos)
{
    EXPECT_EQ(fileKindOf("out.mkv"), FileKind::Video);
    for (const char* name : {"out.m3u8", "out.mpd"})
        EXPECT_EQ(fileKindOf(name), FileKind::Unknown) << name;
}

// The reader of bytes in memory reads what the reader of the file reads.
TEST_F(MediaSafety, ReaderFromMemoryMatchesTheFile)
{
    makeClip(path("clip.mkv"), 4);
    const std::string bytes = text(path("clip.mkv"));
    VideoReader fromFile(path("clip.mkv"), kDspFormatAYUV);
    VideoReader fromMemory(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), "clip", kDspFormatAYUV);
    EXPECT_EQ(fromMemory.width(), 32);
    std::vector<std::uint8_t> a, b;
    FrameTime ta, tb;
    int frames = 0;
    while (fromFile.next(&a, &ta)) {
        ASSERT_TRUE(fromMemory.next(&b, &tb));
        EXPECT_EQ(a, b);
        EXPECT_EQ(ta.pts, tb.pts);
        ++frames;
    }
    EXPECT_FALSE(fromMemory.next(&b, &tb));
    EXPECT_EQ(frames, 4);
    const std::string junk = "not a video at all";
    EXPECT_THROW(VideoReader(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size(), "junk", kDspFormatARGB),
                 Failure);
}

// ---- links at an output's name ------------------------------------------------

// In a folder that is sticky and writable by everyone, a link is followed
// only when it belongs to the writer or to the folder's owner; elsewhere
// every link is. A refused link leaves its target and the link untouched.
TEST_F(MediaSafety, LinksInSharedFoldersAreFollowedAsTheKernelRuleSays)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "planting links of other users needs root";
    const uid_t me = geteuid();
    const uid_t other = 65534, another = 65533;
    struct Case {
        const char* what;
        bool sticky;
        uid_t folderOwner;
        uid_t linkOwner;
        bool followed;
    };
    const Case cases[] = {
        {"another user's link in a shared folder", true, me, other, false},
        {"my own link in a shared folder", true, me, me, true},
        {"the folder owner's link in a shared folder", true, other, other, true},
        {"a third user's link in another's shared folder", true, other, another, false},
        {"another user's link in a private folder", false, me, other, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path shared = m_dir / ("shared" + std::to_string(n));
        const fs::path victim = m_dir / ("victim" + std::to_string(n++));
        fs::create_directories(shared);
        ASSERT_EQ(chmod(shared.c_str(), c.sticky ? 01777 : 0777), 0);
        ASSERT_EQ(chown(shared.c_str(), c.folderOwner, 0), 0);
        write(victim.string(), "precious");
        const fs::path link = shared / "x000.png";
        fs::create_symlink(victim, link);
        ASSERT_EQ(lchown(link.c_str(), c.linkOwner, 0), 0);
        if (c.followed) {
            OutputFile file(link.string());
            file.write("new", 3);
            file.commit();
            EXPECT_EQ(text(victim.string()), "new");
            EXPECT_TRUE(fs::is_symlink(link));
        } else {
            try {
                OutputFile file(link.string());
                ADD_FAILURE() << "the link was followed";
            } catch (const Failure& failure) {
                EXPECT_NE(std::string(failure.what()).find("symbolic link"), std::string::npos) << failure.what();
            }
            EXPECT_EQ(text(victim.string()), "precious");
            EXPECT_TRUE(fs::is_symlink(link));
            // And through the picture writer, as a render writes a frame.
            Picture picture;
            picture.width = picture.height = 1;
            picture.pixels.assign(4, 255);
            EXPECT_THROW(writePngFile(link.string(), picture), Failure);
            EXPECT_EQ(text(victim.string()), "precious");
            EXPECT_THROW(checkOutputFolder(link.string()), Failure);
        }
        EXPECT_EQ(entries(shared), 1u);
    }
}

// The temporary file is a new file: a link or a file already there under
// the name it would take is never opened (O_EXCL), and the temporary
// keeps the old file's permissions when it replaces it.
TEST_F(MediaSafety, TemporaryFilesAreNewAndKeepPermissions)
{
    write(path("out.bin"), "old");
    ASSERT_EQ(chmod(path("out.bin").c_str(), 0640), 0);
    OutputFile file(path("out.bin"));
    // The temporary file is beside the output, hidden, and only ours.
    std::string temporary;
    for (const auto& entry : fs::directory_iterator(m_dir))
        if (entry.path().filename() != "out.bin")
            temporary = entry.path().filename().string();
    EXPECT_EQ(temporary.rfind(".out.bin.tmp-", 0), 0u) << temporary;
    file.write("new", 3);
    file.commit();
    struct stat status {};
    ASSERT_EQ(stat(path("out.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(text(path("out.bin")), "new");
    EXPECT_EQ(entries(m_dir), 1u);
}

// ---- pictures that claim more than they hold ----------------------------------

std::uint32_t pngCrc(const std::string& body)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : body) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void big32(std::string* out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        *out += static_cast<char>(v >> shift & 0xFF);
}

std::string pngChunk(const char* type, const std::string& data)
{
    std::string chunk;
    big32(&chunk, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    chunk += body;
    big32(&chunk, pngCrc(body));
    return chunk;
}

// A PNG header of width x height RGBA and no pixel data worth the name.
std::string emptyPng(std::uint32_t width, std::uint32_t height)
{
    std::string header;
    big32(&header, width);
    big32(&header, height);
    header += std::string("\x08\x06\0\0\0", 5);
    const std::string idat("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", idat) +
           pngChunk("IEND", "");
}

// A JPEG of the picture, by libjpeg; progressive with the given scans (none:
// baseline), grey when `grey`.
Bytes encodeJpeg(int width, int height, bool grey, const std::vector<jpeg_scan_info>& scans,
                 bool simpleProgression = false)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = grey ? 1 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    if (simpleProgression)
        jpeg_simple_progression(&info);
    if (!scans.empty()) {
        info.scan_info = scans.data();
        info.num_scans = static_cast<int>(scans.size());
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * (grey ? 1 : 3));
    while (info.next_scanline < info.image_height) {
        for (std::size_t x = 0; x < row.size(); ++x)
            row[x] = static_cast<unsigned char>((x * 7 + info.next_scanline * 13) & 0xFF);
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    Bytes bytes(out, out + size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return bytes;
}

// A grey progressive script of many valid scans: the DC, then every AC
// coefficient alone, first at a low precision and then refined bit by bit.
std::vector<jpeg_scan_info> manyScans(int refinements)
{
    std::vector<jpeg_scan_info> scans;
    scans.push_back({1, {0, 0, 0, 0}, 0, 0, 0, 0});
    for (int k = 1; k < 64; ++k) {
        scans.push_back({1, {0, 0, 0, 0}, k, k, 0, refinements});
        for (int al = refinements - 1; al >= 0; --al)
            scans.push_back({1, {0, 0, 0, 0}, k, k, al + 1, al});
    }
    return scans;
}

std::string messageOf(const std::function<void()>& read)
{
    try {
        read();
    } catch (const Failure& failure) {
        return failure.what();
    }
    return "(accepted)";
}

// Headers that declare a picture far larger than the bytes can hold are
// refused before the picture's memory is taken, and --max-pixels refuses
// what is larger than it allows, whatever the bytes.
TEST_F(MediaSafety, PicturesLargerThanTheirBytesAreRefused)
{
    const std::string png = emptyPng(16384, 16384);
    EXPECT_LT(png.size(), 80u);
    write(path("tiny.png"), png);
    EXPECT_NE(messageOf([&] { readPictureFile(path("tiny.png")); }).find("cannot hold"), std::string::npos)
        << messageOf([&] { readPictureFile(path("tiny.png")); });

    // A real JPEG of 16 x 16 whose header then says 16384 x 16384.
    Bytes jpeg = encodeJpeg(16, 16, false, {});
    for (std::size_t i = 0; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = 0x40, jpeg[i + 6] = 0x00; // height
            jpeg[i + 7] = 0x40, jpeg[i + 8] = 0x00; // width
            break;
        }
    const std::string jpegMessage = messageOf([&] { readJpeg(jpeg.data(), jpeg.size(), "tiny.jpg"); });
    EXPECT_NE(jpegMessage.find("cannot hold"), std::string::npos) << jpegMessage;

    // Legitimate pictures read, until --max-pixels says less.
    const Bytes normal = encodeJpeg(64, 48, false, {});
    EXPECT_EQ(readJpeg(normal.data(), normal.size(), "normal.jpg").width, 64);
    Picture picture;
    picture.width = 64;
    picture.height = 48;
    picture.pixels.assign(picture.bytes(), 0x33);
    writePngFile(path("normal.png"), picture);
    EXPECT_EQ(readPictureFile(path("normal.png")).height, 48);
    makeClip(path("clip.mkv"));
    maxPixels.store(500);
    for (const auto& read : std::vector<std::function<void()>>{
             [&] { readJpeg(normal.data(), normal.size(), "normal.jpg"); },
             [&] { readPictureFile(path("normal.png")); }, [&] { VideoReader(path("clip.mkv"), kDspFormatARGB); }}) {
        const std::string message = messageOf(read);
        EXPECT_NE(message.find("more than the 500 pixels"), std::string::npos) << message;
    }
    maxPixels.store(64 * 48);
    EXPECT_EQ(readJpeg(normal.data(), normal.size(), "normal.jpg").width, 64);
    EXPECT_EQ(readPictureFile(path("normal.png")).width, 64);
}

// A progressive JPEG is refused once it passes 100 scans, even when every
// scan is valid; ordinary progressive files read.
TEST_F(MediaSafety, JpegScansAreLimited)
{
    const Bytes simple = encodeJpeg(64, 64, false, {}, true);
    EXPECT_EQ(readJpeg(simple.data(), simple.size(), "simple.jpg").width, 64);
    const std::vector<jpeg_scan_info> fewer = manyScans(0); // 64 scans
    const Bytes enough = encodeJpeg(64, 64, true, fewer);
    EXPECT_EQ(readJpeg(enough.data(), enough.size(), "64scans.jpg").width, 64);
    const std::vector<jpeg_scan_info> scans = manyScans(10); // 694 scans
    const Bytes many = encodeJpeg(64, 64, true, scans);
    const std::string message = messageOf([&] { readJpeg(many.data(), many.size(), "scans.jpg"); });
    EXPECT_NE(message.find("more than 100 scans"), std::string::npos) << message;

    // The last scan repeated thousands of times: an impossible sequence,
    // refused at its first repeat with libjpeg's own word for it.
    std::size_t lastScan = 0;
    for (std::size_t i = 0; i + 1 < simple.size(); ++i)
        if (simple[i] == 0xFF && simple[i + 1] == 0xDA)
            lastScan = i;
    ASSERT_GT(lastScan, 0u);
    Bytes bomb(simple.begin(), simple.begin() + static_cast<std::ptrdiff_t>(lastScan));
    const Bytes scan(simple.begin() + static_cast<std::ptrdiff_t>(lastScan), simple.end() - 2);
    for (int i = 0; i < 3000; ++i)
        bomb.insert(bomb.end(), scan.begin(), scan.end());
    bomb.insert(bomb.end(), {0xFF, 0xD9});
    const std::string bombMessage = messageOf([&] { readJpeg(bomb.data(), bomb.size(), "bomb.jpg"); });
    EXPECT_NE(bombMessage.find("bomb.jpg"), std::string::npos) << bombMessage;
    EXPECT_EQ(bombMessage.find("(accepted)"), std::string::npos);
}

} // namespace
} // namespace dspfx::test
