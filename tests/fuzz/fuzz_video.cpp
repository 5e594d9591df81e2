// libFuzzer target over video reading: one fuzz input is a choice of
// module format and the bytes of a file, opened by the media library's
// video reader from memory (its own I/O context, the same demuxer list
// and checks as a file by name) and decoded for up to 8 frames.
//
// The checks abort: a reader that accepts a stream outside the pixel
// limit, a frame of another size than width x height x 4, or a refusal
// without a message naming the input; the sanitizers catch the rest. Memory stays bounded by the pixel
// limit, lowered here to 2^20 pixels a frame.
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
}

#include "media/error.h"
#include "media/video.h"
#include "module/abi.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using namespace dspfx;

[[noreturn]] void fail(const char* what, const std::string& detail) { fuzz::failCase("fuzz_video", what, detail); }

constexpr std::uint64_t kFuzzPixels = 1u << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size)
{
    static const bool once = [] {
        media::setLibavQuiet(true);
        media::maxPixels.store(kFuzzPixels);
        return true;
    }();
    (void)once;
    fuzz::Input in(input, size);
    const std::uint32_t format = in.u8() & 1 ? kDspFormatAYUV : kDspFormatARGB;
    const std::uint8_t* data = input + (size - in.remaining());
    const std::size_t bytes = in.remaining();
    const std::string name = "input";
    try {
        media::VideoReader reader(data, bytes, name, format);
        const std::uint64_t pixels = static_cast<std::uint64_t>(reader.width()) * reader.height();
        if (reader.width() < 1 || reader.height() < 1 || pixels > kFuzzPixels)
            fail("a stream accepted outside the pixel limit", media::formatSize(reader.width(), reader.height()));
        (void)reader.frameCount();
        (void)reader.frameDuration();
        std::vector<std::uint8_t> frame;
        media::FrameTime time;
        for (int i = 0; i < 8 && reader.next(&frame, &time); ++i) {
            if (frame.size() != pixels * 4)
                fail("a frame of another size than the stream's", std::to_string(frame.size()));
            reader.audioPackets().clear();
        }
    } catch (const media::Failure& failure) {
        const std::string message = failure.what();
        if (message.find(name) == std::string::npos)
            fail("a refusal that does not name the input", message);
    } catch (const std::bad_alloc&) {
        // Beyond the fuzzer's allocation limit: not a finding in itself.
    }
    return 0;
}
