// libFuzzer target over raw-stream framing: one fuzz input is a frame
// size (or none), a raw layout (bgra, vuya, yuva444p), a module format, the
// kind of source (a pipe fed in chunks of the input's choosing, or a
// regular file) and the stream's bytes, of any length. The source is
// opened as the tool opens its input and read to its end.
//
// The checks abort: a stream of whole frames that does not give exactly
// its frames, frames whose bytes are not the stream's bytes at their place
// (in the layout's own module format; converted ones as the conversion of
// that place), a stream that ends inside a frame and is not refused after
// its whole frames, a refusal without a message, or a regular file whose
// frame count is not its length in frames. Streams that begin with a PNG or
// JPEG signature are pictures; their frames must all be the same (those
// declaring more than 2^22 pixels are left out, as in fuzz_pictures).
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/error.h"
#include "media/files.h"
#include "media/io.h"
#include "module/abi.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using namespace dspfx;
using fuzz::Input;

[[noreturn]] void fail(const char* what, const std::string& detail) { fuzz::failCase("fuzz_raw_stream", what, detail); }

// The stream's bytes behind a name, as a pipe (written by a thread in
// chunks of the given sizes, as a producer writes) or a regular file.
class Stream {
public:
    Stream(const std::uint8_t* data, std::size_t size, bool pipe, std::vector<std::size_t> chunks)
    {
        if (pipe) {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0)
                fail("pipe failed", std::strerror(errno));
            m_fd = ends[0];
            m_writer = std::thread([=] {
                std::size_t done = 0;
                for (std::size_t i = 0; done < size; ++i) {
                    const std::size_t chunk = std::min(size - done, chunks.empty() ? size : chunks[i % chunks.size()]);
                    const ssize_t n = ::write(ends[1], data + done, chunk);
                    if (n <= 0)
                        break; // the reader stopped early
                    done += static_cast<std::size_t>(n);
                }
                ::close(ends[1]);
            });
        } else {
            m_fd = memfd_create("fuzz_raw_stream", MFD_CLOEXEC);
            if (m_fd < 0)
                fail("memfd_create failed", std::strerror(errno));
            for (std::size_t done = 0; done < size;) {
                const ssize_t n = ::write(m_fd, data + done, size - done);
                if (n <= 0)
                    fail("cannot write the memory file", std::strerror(errno));
                done += static_cast<std::size_t>(n);
            }
        }
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    // The reader's end closes first, so a writer blocked on a full pipe ends.
    ~Stream()
    {
        ::close(m_fd);
        if (m_writer.joinable())
            m_writer.join();
    }
    const std::string& path() const { return m_path; }

private:
    int m_fd = -1;
    std::string m_path;
    std::thread m_writer;
};

// Frame k of the stream in the module format, from the stream's bytes.
std::vector<std::uint8_t> expectedFrame(const std::uint8_t* raw, std::size_t pixels, media::PixelLayout layout,
                                        std::uint32_t format)
{
    std::vector<std::uint8_t> packed(pixels * 4);
    if (layout == media::PixelLayout::Yuva444p) {
        // Planes Y, U, V, A into V, U, Y, A per pixel.
        for (std::size_t i = 0; i < pixels; ++i) {
            packed[4 * i + 0] = raw[2 * pixels + i];
            packed[4 * i + 1] = raw[pixels + i];
            packed[4 * i + 2] = raw[i];
            packed[4 * i + 3] = raw[3 * pixels + i];
        }
        if (format == kDspFormatARGB)
            media::vuyaToBgra(packed.data(), packed.data(), pixels);
    } else if (media::nativeFormat(layout) == format) {
        std::memcpy(packed.data(), raw, pixels * 4);
    } else if (layout == media::PixelLayout::Bgra) {
        media::bgraToVuya(raw, packed.data(), pixels);
    } else {
        media::vuyaToBgra(raw, packed.data(), pixels);
    }
    return packed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t inputSize)
{
    // A pipe whose reader is gone must fail the write, not end the process.
    static const bool ignored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)ignored;

    Input in(input, inputSize);
    const std::uint8_t how = in.u8();
    media::StreamFormat format;
    const media::PixelLayout layouts[] = {media::PixelLayout::Bgra, media::PixelLayout::Vuya,
                                          media::PixelLayout::Yuva444p};
    format.layout = layouts[(how & 3) % 3];
    const std::uint32_t moduleFormat = how & 4 ? kDspFormatAYUV : kDspFormatARGB;
    const bool pipe = (how & 8) != 0;
    const bool sized = (how & 0x30) != 0;
    // Small frames mostly; long lines now and then.
    media::Size size;
    if ((how & 0x30) == 0x30) {
        size.width = in.u16() % 4096 + 1;
        size.height = in.u8() % 4 + 1;
    } else {
        size.width = in.u8() % 64 + 1;
        size.height = in.u8() % 64 + 1;
    }
    if (sized)
        format.size = size;
    std::vector<std::size_t> chunks(in.u8() % 4);
    for (std::size_t& chunk : chunks)
        chunk = in.u16() % 8192 + 1;
    const std::uint8_t* data = input + (inputSize - in.remaining());
    const std::size_t length = in.remaining();
    const std::string where = std::string(pipe ? "pipe" : "file") + " of " + std::to_string(length) + " bytes, " +
                              (sized ? media::formatSize(size.width, size.height) : std::string("no size")) + " " +
                              media::pixelLayoutName(format.layout);

    static const bool print = std::getenv("DSPFX_FUZZ_PRINT") != nullptr;
    if (print)
        std::fprintf(stderr, "%s into %s\n", where.c_str(), moduleFormat == kDspFormatAYUV ? "AYUV" : "ARGB");
    const bool picture = media::hasPngSignature(data, length) || media::hasJpegSignature(data, length);
    if (picture && fuzz::declaresLargePicture(data, length))
        return 0;
    const Stream stream(data, length, pipe, chunks);
    std::unique_ptr<media::Source> source;
    try {
        source = media::Source::open(stream.path(), format);
    } catch (const media::Failure& failure) {
        if (std::strlen(failure.what()) == 0)
            fail("a refused stream without a message", where);
        // Raw bytes need a size; an empty file is no stream. Otherwise only
        // a picture may be refused when it opens.
        const bool refusable = picture || length == 0 || !sized;
        if (!refusable)
            fail("a raw stream with a size refused when it opens", where + ": " + failure.what());
        return 0;
    }
    if (!picture && (!sized || length == 0))
        fail("a raw stream opened without a size or without bytes", where);
    if (picture) {
        // The same frame every time.
        std::vector<std::uint8_t> first, second;
        if (!source->next(moduleFormat, &first) || !source->next(moduleFormat, &second) || first != second ||
            first.size() != static_cast<std::size_t>(source->width()) * source->height() * 4)
            fail("a picture source whose frames differ", where);
        return 0;
    }

    const std::size_t pixels = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
    const std::size_t frameBytes = pixels * 4;
    const std::size_t whole = length / frameBytes;
    if (source->width() != size.width || source->height() != size.height)
        fail("a raw source of another size than asked", where);
    if (source->frameCount() != (pipe ? 0 : static_cast<int>(whole)))
        fail("a frame count that is not the stream's length in frames",
             where + ": " + std::to_string(source->frameCount()));
    std::vector<std::uint8_t> frame;
    std::size_t read = 0;
    bool ended = false;
    try {
        while (source->next(moduleFormat, &frame)) {
            if (read >= whole)
                fail("more frames than the stream holds", where);
            if (frame != expectedFrame(data + read * frameBytes, pixels, format.layout, moduleFormat))
                fail("a frame whose bytes are not the stream's at its place",
                     where + ", frame " + std::to_string(read));
            ++read;
        }
        ended = true;
    } catch (const media::Failure& failure) {
        const std::string message = failure.what();
        if (length % frameBytes == 0 || read != whole || message.find("ended inside frame") == std::string::npos)
            fail("a stream refused other than for its partial last frame", where + ": " + message);
    }
    if (ended && (length % frameBytes != 0 || read != whole))
        fail("a stream that ends inside a frame, or early, taken as whole",
             where + ": " + std::to_string(read) + " frames");
    if (ended && source->next(moduleFormat, &frame))
        fail("a frame after the end of the stream", where);
    return 0;
}
