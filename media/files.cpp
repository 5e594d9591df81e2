// Complete-or-nothing output files, PNG reading and writing, frame name
// patterns.
#include "media/files.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "media/error.h"

namespace dspfx::media {

// ---- paths ------------------------------------------------------------------

std::string directoryOf(const std::string& path)
{
    // The last slash splits off the file name: "out/a.png" gives "out", a bare "a.png" gives ".",
    // and "/a.png" gives "/" because cutting at position 0 would leave an empty string.
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Compares only the tail of the text: for "A.PNG" and ".png" the comparison starts at index 1. An
// empty suffix matches every text.
bool endsWithIgnoreCase(const std::string& text, const std::string& suffix)
{
    if (text.size() < suffix.size())
        return false;
    const std::size_t start = text.size() - suffix.size();
    // std::tolower is undefined for negative values other than EOF, and a plain char may be
    // negative for non-ASCII bytes, hence the casts to unsigned char.
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[start + i])) !=
            std::tolower(static_cast<unsigned char>(suffix[i])))
            return false;
    return true;
}

// Repeats fread until the whole count is there, the file ends or a real error occurs. A result
// below bytes therefore means end of file or failure, and the caller tells them apart with
// std::ferror.
std::size_t readFull(std::FILE* file, void* data, std::size_t bytes)
{
    std::uint8_t* out = static_cast<std::uint8_t*>(data);
    std::size_t got = 0;
    for (;;) {
        // Adds to what earlier rounds delivered, so bytes read before an interruption are kept and
        // the next round asks only for the rest.
        got += std::fread(out + got, 1, bytes - got, file);
        if (got == bytes || !std::ferror(file) || errno != EINTR)
            return got;
        // Without this the error flag would stay set and a later short read at the end of the file
        // would look like a failure.
        std::clearerr(file); // interrupted by a signal: read on
    }
}

// ---- temporaries removed on a signal ----------------------------------------

namespace {

// The temporary files being written, for the signal handler: a list of
// slots that only grows (a slot is reused, never freed), so the handler
// walks it without locks. A slot's path is written while its state is
// kFilling and read by the handler only once it is kLive.
struct TemporarySlot {
    enum : int { kFree = 0, kFilling = 1, kLive = 2 };
    std::atomic<int> state{kFree};
    std::atomic<TemporarySlot*> next{nullptr};
    char path[PATH_MAX] = {0};
};

std::atomic<TemporarySlot*> temporaries{nullptr};

TemporarySlot* registerTemporary(const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return nullptr;
    TemporarySlot* slot = nullptr;
    for (TemporarySlot* s = temporaries.load(); s && !slot; s = s->next.load()) {
        int expected = TemporarySlot::kFree;
        if (s->state.compare_exchange_strong(expected, TemporarySlot::kFilling))
            slot = s;
    }
    if (!slot) {
        slot = new TemporarySlot();
        slot->state.store(TemporarySlot::kFilling);
        TemporarySlot* head = temporaries.load();
        do
            slot->next.store(head);
        while (!temporaries.compare_exchange_weak(head, slot));
    }
    std::memcpy(slot->path, path.c_str(), path.size() + 1);
    slot->state.store(TemporarySlot::kLive);
    return slot;
}

void unregisterTemporary(TemporarySlot* slot)
{
    if (slot)
        slot->state.store(TemporarySlot::kFree);
}

// Async-signal-safe: unlink() and the atomics only; then the signal's
// default action, so the process ends as the signal says.
void removeTemporariesAndDie(int signal)
{
    for (TemporarySlot* s = temporaries.load(); s; s = s->next.load())
        if (s->state.load() == TemporarySlot::kLive)
            ::unlink(s->path);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

} // namespace

void removeTemporariesOnSignals()
{
    struct sigaction action {};
    action.sa_handler = removeTemporariesAndDie;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&action.sa_mask, signal);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old {};
        // A signal the caller's parent ignores stays ignored (nohup).
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
}

// ---- OutputFile -------------------------------------------------------------

namespace fs = std::filesystem;

namespace {

// Whether the kernel's rule for links in shared folders lets this process
// follow the link `link` (its status `linkStatus`): in a folder that is
// sticky and writable by everyone, only links that belong to the follower
// or to the folder's owner are followed. Elsewhere every link is.
bool mayFollowLink(const std::string& link, const struct stat& linkStatus)
{
    struct stat folder {};
    if (::stat(directoryOf(link).c_str(), &folder) != 0)
        return false;
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return !shared || linkStatus.st_uid == ::geteuid() || linkStatus.st_uid == folder.st_uid;
}

std::string joinLink(const std::string& link, const std::string& target)
{
    if (!target.empty() && target[0] == '/')
        return target;
    const std::size_t slash = link.find_last_of('/');
    return slash == std::string::npos ? target : link.substr(0, slash + 1) + target;
}

} // namespace

std::string resolveLinks(const std::string& path)
{
    std::string current = path;
    // The kernel's own limit on links in a path is 40.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return current;
        if (!mayFollowLink(current, status))
            throw Failure("cannot write " + path + ": " + (current == path ? "it" : current) +
                              " is a symbolic link that belongs to another user in a shared folder (sticky and "
                              "writable by all); it is not followed. Remove it or write elsewhere",
                          kUsageError);
        std::vector<char> target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : PATH_MAX) + 1);
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size())
            throw Failure("cannot write " + path + ": " + std::strerror(length < 0 ? errno : ENAMETOOLONG));
        current = joinLink(current, std::string(target.data(), static_cast<std::size_t>(length)));
    }
    throw Failure("cannot write " + path + ": too many levels of symbolic links");
}

// True for something that exists and is neither a regular file nor a directory, such as a pipe or
// a device. Links are followed, and a missing path or a failed query gives false.
bool isStreamTarget(const std::string& path)
{
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    return !error && fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status);
}

void checkOutputFolder(const std::string& path)
{
    const std::string folder = directoryOf(resolveLinks(path));
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0)
        throw Failure("cannot write " + path + ": folder " + folder + ": " + std::strerror(errno));
    if (!S_ISDIR(status.st_mode))
        throw Failure("cannot write " + path + ": " + folder + " is not a folder");
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        throw Failure("cannot write " + path + ": folder " + folder + ": " + std::strerror(errno));
}

OutputFile::OutputFile(const std::string& path) : m_path(path), m_target(resolveLinks(path))
{
    struct stat status {};
    const bool exists = ::stat(m_target.c_str(), &status) == 0;
    if (exists && S_ISDIR(status.st_mode))
        throw Failure("cannot write " + path + ": it is a directory", kUsageError);
    if (exists && !S_ISREG(status.st_mode)) {
        // Written in place: a device, FIFO or terminal stays what it is.
        // The name was resolved above; no link is followed again.
        const int fd = ::open(m_target.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || !(m_file = ::fdopen(fd, "wb"))) {
            const int openError = errno;
            if (fd >= 0)
                ::close(fd);
            throw Failure("cannot write " + path + ": " + std::strerror(openError));
        }
        return;
    }
    const std::size_t slash = m_target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : m_target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
    if (base.empty())
        throw Failure("cannot write '" + path + "': not a file name", kUsageError);
    // The temporary name stays within the kernel's limit on a name.
    if (base.size() > 200)
        base.resize(200);
    std::random_device device;
    int fd = -1;
    int openError = 0;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof(suffix), "%08x%08x", static_cast<unsigned>(device()),
                      static_cast<unsigned>(device()));
        m_temporary = dir + "." + base + ".tmp-" + suffix;
        // Known to the signal handler before it exists; created only if
        // nothing, not even a link, has that name.
        m_slot = registerTemporary(m_temporary);
        fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        openError = errno;
        if (fd < 0) {
            unregisterTemporary(static_cast<TemporarySlot*>(m_slot));
            m_slot = nullptr;
            if (openError != EEXIST)
                break;
        }
    }
    if (fd < 0) {
        m_temporary.clear();
        throw Failure("cannot write " + path + ": " + std::strerror(openError));
    }
    // The new file keeps the old one's permissions.
    if (exists)
        ::fchmod(fd, status.st_mode & 07777);
    m_file = ::fdopen(fd, "wb");
    if (!m_file) {
        openError = errno;
        ::close(fd);
        discard();
        throw Failure("cannot write " + path + ": " + std::strerror(openError));
    }
}

void OutputFile::discard()
{
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
    unregisterTemporary(static_cast<TemporarySlot*>(m_slot));
    m_slot = nullptr;
}

OutputFile::~OutputFile()
{
    if (m_file)
        std::fclose(m_file);
    if (!m_committed)
        discard();
}

std::string OutputFile::descriptorPath() const
{
    if (!m_file)
        throw Failure("cannot write " + m_path + ": the file is closed");
    return "/proc/self/fd/" + std::to_string(::fileno(m_file));
}

void OutputFile::write(const void* data, std::size_t bytes)
{
    if (!m_file)
        throw Failure("cannot write " + m_path + ": the file is closed");
    // A zero count skips fwrite altogether, so an empty write cannot fail on an open file.
    if (bytes && std::fwrite(data, 1, bytes, m_file) != bytes)
        throw Failure("cannot write " + m_path + ": " + std::strerror(errno));
}

// Flushes and closes, reporting errors that buffering had hidden until now. A second call returns
// at once, which lets commit() follow an explicit close().
void OutputFile::close()
{
    if (!m_file)
        return;
    // ferror also catches earlier failed writes made straight through the stream, as writePng
    // does, even when this flush succeeds. Each errno is saved before the next call can overwrite
    // it.
    const bool written = std::fflush(m_file) == 0 && !std::ferror(m_file);
    const int writeError = errno;
    const bool closed = std::fclose(m_file) == 0;
    const int closeError = errno;
    // Cleared before the throw below, so the destructor does not close the same stream twice.
    m_file = nullptr;
    if (!written || !closed)
        throw Failure("cannot write " + m_path + ": " + std::strerror(written ? closeError : writeError));
}

void OutputFile::commit()
{
    close();
    if (m_temporary.empty()) {
        m_committed = true;
        return;
    }
    // rename() replaces the name itself: a link planted there since the
    // start is replaced, never followed.
    if (std::rename(m_temporary.c_str(), m_target.c_str()) != 0)
        throw Failure("cannot write " + m_path + ": " + std::strerror(errno));
    unregisterTemporary(static_cast<TemporarySlot*>(m_slot));
    m_slot = nullptr;
    m_committed = true;
}

// ---- PNG --------------------------------------------------------------------

namespace {

// libpng reports errors by a long jump back into the function that set it
// up; those functions hold no C++ objects, so nothing is skipped.
struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Holds the error text across the long jump, so the caller can build a Failure after libpng
    // has been torn down. Longer messages are cut to fit.
    char message[256] = {0};
};

// libpng requires that an error handler does not return. This one stores the text and jumps to the
// latest setjmp, which makes readHeader, readRows or writeAll return false.
void pngError(png_structp png, png_const_charp message)
{
    PngState* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof(state->message), "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// The file's bytes, read whole before decoding: their count bounds the
// picture they can hold.
struct PngBytes {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
};

void pngRead(png_structp png, png_bytep data, png_size_t length)
{
    PngBytes* in = static_cast<PngBytes*>(png_get_io_ptr(png));
    if (length > in->size - in->position)
        png_error(png, "Read Error");
    std::memcpy(data, in->data + in->position, length);
    in->position += length;
}

// Deflate packs at most 258 bytes into two bits, 1032 bytes to one.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colourType = 0;
    bool hasAlpha = false;
    std::size_t rowBytes = 0;
    std::uint64_t sampleBytes = 0; // of the picture as stored, before filtering and compression
};

// Reads the header and sets up the transforms to 8-bit B, G, R, A.
bool readHeader(PngState* state, PngBytes* bytes, int signatureRead, Header* header)
{
    if (setjmp(png_jmpbuf(state->png)))
        return false;
    png_set_read_fn(state->png, bytes, pngRead);
    png_set_sig_bytes(state->png, signatureRead);
    png_set_user_limits(state->png, static_cast<png_uint_32>(kMaxSide), static_cast<png_uint_32>(kMaxSide));
    // Only IHDR, PLTE, tRNS, IDAT and IEND make the picture; every other
    // chunk is skipped unread. (libpng buffers some of them whole at the
    // length their header claims, sPLT beyond its chunk size limit: a file
    // of 150 bytes asked for 2 GB.)
    png_set_keep_unknown_chunks(state->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(state->png, state->info);
    png_get_IHDR(state->png, state->info, &header->width, &header->height, &header->bitDepth, &header->colourType,
                 nullptr, nullptr, nullptr);
    header->sampleBytes = (static_cast<std::uint64_t>(header->width) * header->height *
                               png_get_channels(state->png, state->info) * static_cast<unsigned>(header->bitDepth) +
                           7) /
                          8;
    const bool transparency = png_get_valid(state->png, state->info, PNG_INFO_tRNS) != 0;
    header->hasAlpha = (header->colourType & PNG_COLOR_MASK_ALPHA) != 0 || transparency;
    if (header->colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(state->png);
    if (header->colourType == PNG_COLOR_TYPE_GRAY && header->bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(state->png);
    if (transparency)
        png_set_tRNS_to_alpha(state->png);
    if (header->bitDepth == 16)
        png_set_scale_16(state->png);
    if (header->colourType == PNG_COLOR_TYPE_GRAY || header->colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(state->png);
    png_set_bgr(state->png);
    if (!header->hasAlpha)
        png_set_filler(state->png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(state->png);
    png_read_update_info(state->png, state->info);
    header->rowBytes = png_get_rowbytes(state->png, state->info);
    return true;
}

bool readRows(PngState* state, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(state->png)))
        return false;
    png_read_image(state->png, rows);
    // Reads on to the end chunk, so a file cut off after its pixel data is still reported as
    // truncated.
    png_read_end(state->png, nullptr);
    return true;
}

// Row y of a picture as PNG samples: B, G, R, A in; R, G, B [, A] out,
// 16-bit samples big-endian.
void packPngRow(const Picture& picture, int y, int channels, int sampleBytes, std::uint8_t* out)
{
    const std::uint8_t* in = picture.pixels.data() + static_cast<std::size_t>(y) * picture.width * 4;
    for (int x = 0; x < picture.width; ++x, in += 4) {
        const std::uint8_t samples[4] = {in[2], in[1], in[0], in[3]};
        for (int c = 0; c < channels; ++c) {
            *out++ = samples[c];
            // Repeating the byte multiplies it by 257 and so maps the 8-bit range exactly onto 16
            // bits: 255 becomes 65535 and 171 becomes 43947. Both bytes are equal, so the byte
            // order does not matter.
            if (sampleBytes == 2)
                *out++ = samples[c];
        }
    }
}

// Encodes the picture a row at a time through one row buffer, so writing
// costs no second copy of the frame.
bool writeAll(PngState* state, std::FILE* file, const Picture& picture, int channels, int sampleBytes,
              std::uint8_t* row)
{
    if (setjmp(png_jmpbuf(state->png)))
        return false;
    png_init_io(state->png, file);
    png_set_IHDR(state->png, state->info, static_cast<png_uint_32>(picture.width),
                 static_cast<png_uint_32>(picture.height), sampleBytes * 8,
                 channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // zlib level 3: about a third of the default level's time for files
    // about a tenth larger (1080p frames: 0.28 s against 0.72 s each).
    png_set_compression_level(state->png, 3);
    png_write_info(state->png, state->info);
    // One pass over the rows is enough because the header declares no interlacing.
    for (int y = 0; y < picture.height; ++y) {
        packPngRow(picture, y, channels, sampleBytes, row);
        png_write_row(state->png, row);
    }
    png_write_end(state->png, nullptr);
    return true;
}

} // namespace

// The count is tested first, so a short or empty buffer is never compared.
bool hasPngSignature(const std::uint8_t* bytes, std::size_t count)
{
    return count >= 8 && png_sig_cmp(const_cast<png_bytep>(bytes), 0, 8) == 0;
}

Picture readPng(std::FILE* file, const std::string& name, int signatureRead)
{
    PngState state;
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, pngError, pngWarning);
    if (!state.png)
        throw Failure("cannot read " + name + ": out of memory");
    state.info = png_create_info_struct(state.png);
    if (!state.info) {
        png_destroy_read_struct(&state.png, nullptr, nullptr);
        throw Failure("cannot read " + name + ": out of memory");
    }
    std::vector<std::uint8_t> data;
    std::uint8_t buffer[65536];
    std::size_t got;
    while ((got = readFull(file, buffer, sizeof(buffer))) > 0)
        data.insert(data.end(), buffer, buffer + got);
    if (std::ferror(file)) {
        const int readError = errno;
        png_destroy_read_struct(&state.png, &state.info, nullptr);
        throw Failure("cannot read " + name + ": " + std::strerror(readError));
    }
    PngBytes bytes;
    bytes.data = data.data();
    bytes.size = data.size();
    Header header;
    Picture picture;
    bool ok = readHeader(&state, &bytes, signatureRead, &header);
    if (ok && header.rowBytes != static_cast<std::size_t>(header.width) * 4) {
        std::snprintf(state.message, sizeof(state.message), "unsupported PNG layout");
        ok = false;
    }
    // The size is checked before the picture's memory is taken, and so is
    // whether the compressed bytes can hold a picture of that size at all.
    std::string refusal;
    if (ok) {
        refusal = pictureSizeRefusal(name, header.width, header.height);
        if (refusal.empty() &&
            (static_cast<std::uint64_t>(bytes.size) + signatureRead) * kMaxDeflateRatio < header.sampleBytes)
            refusal = "cannot read " + name + ": it declares " +
                      formatSize(static_cast<int>(header.width), static_cast<int>(header.height)) + " but its " +
                      std::to_string(bytes.size + static_cast<std::size_t>(signatureRead)) +
                      " bytes cannot hold a picture of that size (damaged or truncated PNG)";
        ok = refusal.empty();
    }
    if (ok) {
        picture.width = static_cast<int>(header.width);
        picture.height = static_cast<int>(header.height);
        picture.hasAlpha = header.hasAlpha;
        picture.bitDepth = header.bitDepth == 16 ? 16 : 8;
        picture.pixels.assign(picture.bytes(), 0);
        std::vector<png_bytep> rows(static_cast<std::size_t>(picture.height));
        for (int y = 0; y < picture.height; ++y)
            rows[static_cast<std::size_t>(y)] = picture.pixels.data() + static_cast<std::size_t>(y) * header.rowBytes;
        ok = readRows(&state, rows.data());
    }
    png_destroy_read_struct(&state.png, &state.info, nullptr);
    if (!refusal.empty())
        throw Failure(refusal);
    if (!ok)
        throw Failure("cannot read " + name + ": " + state.message + " (unreadable or truncated PNG)");
    return picture;
}

Picture readPngFile(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        throw Failure("cannot open " + path + ": " + std::strerror(errno));
    std::uint8_t signature[8];
    const std::size_t got = readFull(file, signature, sizeof(signature));
    if (!hasPngSignature(signature, got)) {
        std::fclose(file);
        throw Failure("cannot read " + path + ": not a PNG file");
    }
    try {
        // The 8 tells libpng that the signature was consumed by the check above.
        Picture picture = readPng(file, path, 8);
        std::fclose(file);
        return picture;
    } catch (...) {
        std::fclose(file);
        throw;
    }
}

// Encodes to an open stream without closing it, so a caller can write to any stream it owns. The
// picture's hasAlpha and bitDepth choose between three and four channels and one and two bytes per
// sample.
void writePng(std::FILE* file, const std::string& name, const Picture& picture)
{
    const int channels = picture.hasAlpha ? 4 : 3;
    const int sampleBytes = picture.bitDepth == 16 ? 2 : 1;
    // Room for one encoded row: 1920 pixels with alpha at 16 bits take 1920 x 4 x 2 = 15360 bytes.
    // It is allocated here rather than in writeAll, whose long jump would skip the vector's
    // destructor.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(picture.width) * channels * sampleBytes);
    PngState state;
    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, pngError, pngWarning);
    if (!state.png)
        throw Failure("cannot write " + name + ": out of memory");
    state.info = png_create_info_struct(state.png);
    if (!state.info) {
        png_destroy_write_struct(&state.png, nullptr);
        throw Failure("cannot write " + name + ": out of memory");
    }
    const bool ok = writeAll(&state, file, picture, channels, sampleBytes, row.data());
    png_destroy_write_struct(&state.png, &state.info);
    if (!ok)
        throw Failure("cannot write " + name + ": " + state.message);
}

void writePngFile(const std::string& path, const Picture& picture)
{
    // If encoding throws, the destructor of file discards the temporary output and an existing
    // picture at path is untouched.
    OutputFile file(path);
    writePng(file.stream(), path, picture);
    file.commit();
}

// Chooses the decoder by the file's first bytes, not by its extension. Whatever lacks a JPEG
// signature goes to readPngFile, which opens the path afresh and reports data that is not PNG
// either.
Picture readPictureFile(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        throw Failure("cannot open " + path + ": " + std::strerror(errno));
    std::vector<std::uint8_t> data;
    std::uint8_t buffer[65536];
    std::size_t got;
    // A short block is still appended; the following call then returns 0 and ends the loop, both
    // at the end of the file and on an error, which is why ferror is checked afterwards.
    while ((got = readFull(file, buffer, sizeof(buffer))) > 0)
        data.insert(data.end(), buffer, buffer + got);
    const bool failed = std::ferror(file) != 0;
    const int readError = errno;
    if (failed || !hasJpegSignature(data.data(), data.size())) {
        std::fclose(file);
        if (failed)
            throw Failure("cannot read " + path + ": " + std::strerror(readError));
        return readPngFile(path);
    }
    std::fclose(file);
    return readJpeg(data.data(), data.size(), path);
}

// Returns a plain copy when the size already fits, otherwise a bicubic rescale. All four channels
// are scaled alike, alpha included.
Picture resizePicture(const Picture& picture, int width, int height)
{
    if (picture.width == width && picture.height == height)
        return picture;
    SwsContext* scale = sws_getContext(picture.width, picture.height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_BGRA,
                                       SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!scale)
        throw Failure("cannot scale a picture to " + formatSize(width, height));
    // Copying the picture carries hasAlpha and bitDepth over; the size and the pixels are then
    // replaced.
    Picture out = picture;
    out.width = width;
    out.height = height;
    out.pixels.assign(out.bytes(), 0);
    const std::uint8_t* in[4] = {picture.pixels.data(), nullptr, nullptr, nullptr};
    const int inStride[4] = {picture.width * 4, 0, 0, 0};
    std::uint8_t* to[4] = {out.pixels.data(), nullptr, nullptr, nullptr};
    const int toStride[4] = {width * 4, 0, 0, 0};
    sws_scale(scale, in, inStride, 0, picture.height, to, toStride);
    sws_freeContext(scale);
    return out;
}

FileKind fileKindOf(const std::string& path)
{
    for (const char* suffix : {".png"})
        if (endsWithIgnoreCase(path, suffix))
            return FileKind::Png;
    for (const char* suffix : {".jpg", ".jpeg"})
        if (endsWithIgnoreCase(path, suffix))
            return FileKind::Jpeg;
    for (const char* suffix : {".bgra", ".vuya", ".yuva444p", ".raw"})
        if (endsWithIgnoreCase(path, suffix))
            return FileKind::Raw;
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return FileKind::Unknown;
    // A container that ffmpeg writes by this extension (and not the muxers
    // of single pictures or raw bytes, which take any name).
    const AVOutputFormat* format = av_guess_format(nullptr, path.c_str(), nullptr);
    if (!format || !format->extensions)
        return FileKind::Unknown;
    const std::string name = format->name;
    if (name == "image2" || name == "rawvideo" || name == "apng" || name == "gif" || name == "webp" ||
        format->video_codec == AV_CODEC_ID_NONE)
        return FileKind::Unknown;
    // Nor the muxers that write files of their own beside the one named
    // (playlists and their segments), which would escape the temporary file.
    for (const char* other :
         {"hls", "dash", "segment", "stream_segment", "tee", "webm_chunk", "smoothstreaming", "fifo", "fifo_test"})
        if (name == other)
            return FileKind::Unknown;
    return FileKind::Video;
}

// ---- FramePattern -----------------------------------------------------------

bool FramePattern::looksLikePattern(const std::string& text) { return text.find('%') != std::string::npos; }

// Splits the pattern into the text before and after its one number, so name() only has to join
// strings and the user's text never reaches printf. "f%04d.png" gives "f", zero padding, width 4
// and ".png"; "%%" becomes a plain percent sign.
FramePattern::FramePattern(const std::string& pattern)
{
    int conversions = 0;
    std::string* part = &m_before;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            *part += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            *part += '%';
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool zero = false;
        // Only the first zero is the padding flag; further digits belong to the width.
        if (j < pattern.size() && pattern[j] == '0') {
            zero = true;
            ++j;
        }
        int width = 0;
        // Stopping once the width reaches 100 keeps a long run of digits from overflowing the int;
        // such a width is then refused by the limit of 20 below.
        while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && width < 100)
            width = width * 10 + (pattern[j++] - '0');
        if (j >= pattern.size() || (pattern[j] != 'd' && pattern[j] != 'i' && pattern[j] != 'u') || width > 20)
            throw Failure("bad frame name pattern '" + pattern +
                              "': use one integer conversion such as %d or %04d (and %% for a percent sign)",
                          kUsageError);
        ++conversions;
        m_zeroPad = zero;
        m_width = width;
        // Text from here on goes behind the number. The loop's own increment steps past the
        // conversion letter at j.
        part = &m_after;
        i = j;
    }
    // Without a number all frames would share one name; with two, the place of the frame number
    // would be ambiguous. "a%%b" has no conversion and fails here.
    if (conversions != 1)
        throw Failure("bad frame name pattern '" + pattern + "': it needs exactly one %d-style frame number",
                      kUsageError);
}

std::string FramePattern::name(int frame) const
{
    std::string number = std::to_string(frame);
    // The width is a minimum: with "%04d" frame 7 becomes "0007", while 12345 keeps all five
    // digits. Without the zero flag the padding is spaces.
    if (static_cast<int>(number.size()) < m_width)
        number.insert(0, static_cast<std::size_t>(m_width) - number.size(), m_zeroPad ? '0' : ' ');
    return m_before + number + m_after;
}

} // namespace dspfx::media
