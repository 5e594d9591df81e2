// libFuzzer target over picture reading: one fuzz input is a choice of
// reader and the bytes of a file, read as PNG or JPEG from memory, from a
// stream whose signature was already read (as the sources read it), or by
// name (as a picture sequence reads it). A picture the reader accepts is
// written back and read again: PNG must give the same pixels, alpha and
// depth, JPEG the same size, opaque.
//
// The checks abort: an accepted picture outside 1 to kMaxSide a side, with
// a pixel buffer of another size, or with alpha other than 255 where the
// file had none; a refusal without a message or not naming the file; a
// round trip that changes the picture. Files that declare more than 2^22
// pixels inside the side limit are left out: they only cost the time of
// their buffer, which the reader allocates once the header is read.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/error.h"
#include "media/files.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using namespace dspfx;
using fuzz::Input;

[[noreturn]] void fail(const char* what, const std::string& detail) { fuzz::failCase("fuzz_pictures", what, detail); }

// The bytes as a stream to read from.
std::FILE* memoryStream(const std::uint8_t* data, std::size_t size)
{
    // fmemopen refuses a buffer of no bytes; a stream at its end reads the same.
    static std::uint8_t none = 0;
    std::FILE* file = size ? fmemopen(const_cast<std::uint8_t*>(data), size, "rb") : fmemopen(&none, 1, "rb");
    if (!file)
        fail("fmemopen failed", std::strerror(errno));
    if (!size)
        std::fgetc(file);
    return file;
}

// Bytes a writer puts into a stream.
class WrittenBytes {
public:
    WrittenBytes() : m_file(open_memstream(&m_data, &m_size))
    {
        if (!m_file)
            fail("open_memstream failed", std::strerror(errno));
    }
    ~WrittenBytes()
    {
        if (m_file)
            std::fclose(m_file);
        std::free(m_data);
    }
    std::FILE* stream() { return m_file; }
    const std::uint8_t* finish(std::size_t* size)
    {
        std::fclose(m_file);
        m_file = nullptr;
        *size = m_size;
        return reinterpret_cast<const std::uint8_t*>(m_data);
    }

private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::FILE* m_file;
};

// A file of the bytes under a name (in memory, removed when destroyed).
class NamedFile {
public:
    NamedFile(const std::uint8_t* data, std::size_t size) : m_fd(memfd_create("fuzz_pictures", 0))
    {
        if (m_fd < 0)
            fail("memfd_create failed", std::strerror(errno));
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = ::write(m_fd, data + done, size - done);
            if (n <= 0)
                fail("cannot write the memory file", std::strerror(errno));
            done += static_cast<std::size_t>(n);
        }
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    ~NamedFile() { ::close(m_fd); }
    const std::string& path() const { return m_path; }

private:
    int m_fd;
    std::string m_path;
};

void checkPicture(const media::Picture& picture, bool jpeg, const std::string& how)
{
    if (picture.width < 1 || picture.height < 1 || picture.width > media::kMaxSide || picture.height > media::kMaxSide)
        fail("an accepted picture outside the side limit",
             how + " " + media::formatSize(picture.width, picture.height));
    if (picture.pixels.size() != picture.bytes())
        fail("a pixel buffer of another size than the picture", how);
    if (jpeg && (picture.hasAlpha || picture.bitDepth != 8))
        fail("a JPEG picture with alpha or 16 bits", how);
    if (!picture.hasAlpha)
        for (std::size_t i = 3; i < picture.pixels.size(); i += 4)
            if (picture.pixels[i] != 255)
                fail("a picture without alpha whose alpha is not 255", how);
}

void checkRefusal(const media::Failure& failure, const std::string& name, const std::string& how)
{
    const std::string message = failure.what();
    if (message.empty() || message.find(name) == std::string::npos)
        fail("a refused picture without a message naming it", how + ": '" + message + "'");
}

void pngRoundTrip(const media::Picture& picture)
{
    WrittenBytes written;
    media::writePng(written.stream(), "written.png", picture);
    std::size_t size = 0;
    const std::uint8_t* bytes = written.finish(&size);
    std::FILE* file = memoryStream(bytes, size);
    media::Picture again;
    try {
        again = media::readPng(file, "written.png", 0);
    } catch (const media::Failure& failure) {
        fail("a written PNG that does not read back", failure.what());
    }
    std::fclose(file);
    if (again.width != picture.width || again.height != picture.height || again.pixels != picture.pixels ||
        again.hasAlpha != picture.hasAlpha || again.bitDepth != picture.bitDepth)
        fail("a PNG written and read back differs", media::formatSize(picture.width, picture.height));
}

void jpegRoundTrip(const media::Picture& picture, int quality)
{
    WrittenBytes written;
    media::writeJpeg(written.stream(), "written.jpg", picture, quality);
    std::size_t size = 0;
    const std::uint8_t* bytes = written.finish(&size);
    media::Picture again;
    try {
        again = media::readJpeg(bytes, size, "written.jpg");
    } catch (const media::Failure& failure) {
        fail("a written JPEG that does not read back", failure.what());
    }
    checkPicture(again, true, "JPEG written and read back");
    if (again.width != picture.width || again.height != picture.height)
        fail("a JPEG written and read back has another size", media::formatSize(picture.width, picture.height));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t inputSize)
{
    Input in(input, inputSize);
    const std::uint8_t how = in.u8();
    const int quality = in.u8() % 100 + 1;
    const std::uint8_t* data = input + (inputSize - in.remaining());
    const std::size_t size = in.remaining();
    if (fuzz::declaresLargePicture(data, size))
        return 0;

    const bool pngSignature = media::hasPngSignature(data, size);
    const bool jpegSignature = media::hasJpegSignature(data, size);
    const char* const names[] = {"PNG from memory", "PNG after its signature", "JPEG from memory", "file by name"};
    const int reader = how % 4;
    const std::string name = "input";
    media::Picture picture;
    bool jpeg = false;
    try {
        switch (reader) {
        case 0: {
            std::FILE* file = memoryStream(data, size);
            try {
                picture = media::readPng(file, name, 0);
            } catch (...) {
                std::fclose(file);
                throw;
            }
            std::fclose(file);
            break;
        }
        case 1: {
            // As a source reads it: the signature first, then the reader.
            std::FILE* file = memoryStream(data, size);
            std::uint8_t signature[8];
            const std::size_t got = std::fread(signature, 1, sizeof(signature), file);
            if (!media::hasPngSignature(signature, got)) {
                std::fclose(file);
                return 0;
            }
            try {
                picture = media::readPng(file, name, 8);
            } catch (...) {
                std::fclose(file);
                throw;
            }
            std::fclose(file);
            break;
        }
        case 2:
            jpeg = true;
            picture = media::readJpeg(data, size, name);
            break;
        default: {
            const NamedFile file(data, size);
            jpeg = jpegSignature;
            try {
                picture = media::readPictureFile(file.path());
            } catch (const media::Failure& failure) {
                checkRefusal(failure, file.path(), names[reader]);
                return 0;
            }
            break;
        }
        }
    } catch (const media::Failure& failure) {
        checkRefusal(failure, name, names[reader]);
        return 0;
    }
    if (reader == 0 && !pngSignature)
        fail("a PNG accepted without the PNG signature", names[reader]);
    if (reader == 2 && !jpegSignature)
        fail("a JPEG accepted without the JPEG signature", names[reader]);
    checkPicture(picture, jpeg, names[reader]);
    static const bool print = std::getenv("DSPFX_FUZZ_PRINT") != nullptr;
    if (print)
        std::fprintf(stderr, "%s: %s%s, %d bits%s\n", names[reader],
                     media::formatSize(picture.width, picture.height).c_str(), jpeg ? " JPEG" : " PNG",
                     picture.bitDepth, picture.hasAlpha ? ", alpha" : "");
    if (!jpeg)
        pngRoundTrip(picture);
    if (picture.pixels.size() <= (1u << 20))
        jpegRoundTrip(picture, quality);
    return 0;
}
