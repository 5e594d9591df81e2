// Sources and sinks of frames.
#include "media/io.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

namespace dspfx::media {

// ---- Source -------------------------------------------------------------------

std::unique_ptr<Source> Source::open(const std::string& path, const StreamFormat& format)
{
    // The constructor is private, so std::make_unique cannot reach it. From here on a throw
    // destroys the half-built source, and its destructor closes a file that was already opened.
    std::unique_ptr<Source> source(new Source());
    source->m_name = path == "-" ? std::string("standard input") : path;
    if (path != "-" && FramePattern::looksLikePattern(path)) {
        source->m_sequence = std::make_unique<FramePattern>(path);
        std::error_code error;
        // Numbering starts at 0 if that picture exists and otherwise at 1. When neither exists,
        // the failure names both files that were tried.
        source->m_firstNumber = std::filesystem::exists(source->m_sequence->name(0), error) ? 0 : 1;
        const std::string first = source->m_sequence->name(source->m_firstNumber);
        if (!std::filesystem::exists(first, error))
            throw Failure("cannot open " + path + ": neither " + source->m_sequence->name(0) + " nor " + first +
                          " exists");
        // Counts upwards to the first gap: with pictures 1, 2 and 4 on disk the count is 2 and
        // picture 4 is never read. The bound keeps first number plus count within an int.
        int count = 0;
        while (count < (1 << 30) &&
               std::filesystem::exists(source->m_sequence->name(source->m_firstNumber + count), error))
            ++count;
        source->m_frameCount = count;
        // The first picture is decoded here because it sets the frame size for the whole sequence.
        // It stays in m_picture, and next() uses it for frame 0 without reading the file again.
        source->m_picture = readPictureFile(first);
        source->m_width = source->m_picture.width;
        source->m_height = source->m_picture.height;
        if (format.size && (format.size->width != source->m_width || format.size->height != source->m_height))
            throw Failure(first + " is " + formatSize(source->m_width, source->m_height) + " but --size says " +
                          formatSize(format.size->width, format.size->height));
        return source;
    }
    if (path == "-") {
        source->m_file = stdin;
    } else {
        source->m_file = std::fopen(path.c_str(), "rb");
        if (!source->m_file)
            throw Failure("cannot open " + path + ": " + std::strerror(errno));
        // Set only after a successful fopen, so the destructor leaves stdin open.
        source->m_ownsFile = true;
    }
    // Standard input may be a pipe that cannot be rewound, so the bytes read here have to be
    // handed on. The PNG reader is told how many are gone, the JPEG branch puts them at the head
    // of its buffer, and the raw branch keeps them in m_prefix.
    std::uint8_t signature[8];
    const std::size_t got = readFull(source->m_file, signature, sizeof(signature));
    if (std::ferror(source->m_file))
        throw Failure("cannot read " + source->m_name + ": " + std::strerror(errno));
    // A picture gives the frame size; a --size beside it must agree.
    const auto takePicture = [&](Picture picture) {
        source->m_isPicture = true;
        source->m_picture = std::move(picture);
        source->m_width = source->m_picture.width;
        source->m_height = source->m_picture.height;
        if (format.size && (format.size->width != source->m_width || format.size->height != source->m_height))
            throw Failure(source->m_name + " is " + formatSize(source->m_width, source->m_height) +
                          " but --size says " + formatSize(format.size->width, format.size->height));
    };
    if (hasPngSignature(signature, got)) {
        // The stream already stands past the signature, hence the 8.
        takePicture(readPng(source->m_file, source->m_name, 8));
        return source;
    }
    if (hasJpegSignature(signature, got)) {
        // readJpeg decodes from memory, so the rest of the stream is gathered behind the signature
        // bytes, in pieces of up to 65536 bytes.
        std::vector<std::uint8_t> data(signature, signature + got);
        std::uint8_t buffer[65536];
        std::size_t n;
        while ((n = readFull(source->m_file, buffer, sizeof(buffer))) > 0)
            data.insert(data.end(), buffer, buffer + n);
        // The loop above stops at the end of the data and on a read error alike; only ferror tells
        // them apart.
        if (std::ferror(source->m_file))
            throw Failure("cannot read " + source->m_name + ": " + std::strerror(errno));
        takePicture(readJpeg(data.data(), data.size(), source->m_name));
        return source;
    }
    // Empty standard input passes this test. With a size given it becomes a raw stream of no
    // frames, and the first next() returns false.
    if (got == 0 && path != "-")
        throw Failure("cannot read " + source->m_name + ": the file is empty");
    if (!format.size)
        throw Failure(source->m_name + " is not a PNG or JPEG picture; raw frames need --size WxH (and --pix)",
                      kUsageError);
    // These bytes are the start of the first raw frame; next() takes them before it reads from the
    // file.
    source->m_prefix.assign(signature, signature + got);
    source->m_layout = format.layout;
    source->m_width = format.size->width;
    source->m_height = format.size->height;
    std::error_code error;
    // Pipes, devices and standard input have no length to divide, so their frame count stays 0,
    // meaning unknown.
    if (path != "-" && std::filesystem::is_regular_file(path, error)) {
        const std::uintmax_t bytes = std::filesystem::file_size(path, error);
        // The first cast makes the whole product unsigned and wide. At 1920 x 1080 a frame is
        // 8294400 bytes, so a file of 20000000 bytes counts as 2 whole frames; the partial third
        // makes next() throw when it is reached.
        const std::uintmax_t frame = static_cast<std::uintmax_t>(source->m_width) * source->m_height * 4;
        if (!error)
            source->m_frameCount = static_cast<int>(std::min<std::uintmax_t>(bytes / frame, 1u << 30));
    }
    return source;
}

Source::~Source()
{
    if (m_ownsFile && m_file)
        std::fclose(m_file);
}

// Serves three kinds of source in turn: a single picture, a sequence, and a raw stream. m_frames
// goes up only after a frame was fully delivered, so it is also the index of the frame to fetch
// next.
bool Source::next(std::uint32_t format, std::vector<std::uint8_t>* packed)
{
    const std::size_t pixels = static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height);
    packed->resize(pixels * 4);
    if (m_isPicture) {
        // The decoded picture is kept and converted anew on each call, so the caller may ask for a
        // different format or alter the buffer between calls.
        layoutToFormat(PixelLayout::Bgra, m_picture.pixels.data(), format, packed->data(), pixels);
        ++m_frames;
        return true;
    }
    if (m_sequence) {
        if (m_frames >= m_frameCount)
            return false;
        const std::string name = m_sequence->name(m_firstNumber + m_frames);
        // Frame 0 was loaded by open(); later pictures replace it one at a time, so only one
        // decoded picture is held.
        if (m_frames > 0)
            m_picture = readPictureFile(name);
        // The caller sized its work from the first picture, so a later one of another size is
        // refused before its pixels are converted with the wrong count.
        if (m_picture.width != m_width || m_picture.height != m_height)
            throw Failure(name + " is " + formatSize(m_picture.width, m_picture.height) + " but the sequence's first " +
                          "picture is " + formatSize(m_width, m_height));
        layoutToFormat(PixelLayout::Bgra, m_picture.pixels.data(), format, packed->data(), pixels);
        ++m_frames;
        return true;
    }
    m_raw.resize(pixels * 4);
    // A frame can be smaller than the prefix. At 1 x 1 it is 4 bytes, so the 8 prefix bytes fill
    // the first two frames and the file is read from the third on.
    std::size_t got = std::min(m_prefix.size(), m_raw.size());
    std::memcpy(m_raw.data(), m_prefix.data(), got);
    m_prefix.erase(m_prefix.begin(), m_prefix.begin() + static_cast<std::ptrdiff_t>(got));
    got += readFull(m_file, m_raw.data() + got, m_raw.size() - got);
    if (std::ferror(m_file))
        throw Failure("cannot read " + m_name + ": " + std::strerror(errno));
    // Nothing at all means the stream ended on a frame boundary, which is the normal end. A
    // partial frame is an error below, most often a sign of a wrong size or layout.
    if (got == 0)
        return false;
    if (got < m_raw.size())
        throw Failure(m_name + " ended inside frame " + std::to_string(m_frames + 1) + ": got " + std::to_string(got) +
                      " of " + std::to_string(m_raw.size()) + " bytes (" + formatSize(m_width, m_height) + " " +
                      pixelLayoutName(m_layout) + "); is --size or --pix wrong?");
    layoutToFormat(m_layout, m_raw.data(), format, packed->data(), pixels);
    ++m_frames;
    return true;
}

// ---- Sinks --------------------------------------------------------------------

namespace {

// Both factors are widened before they are multiplied, since the product of two large ints can
// exceed an int.
std::size_t framePixels(const SinkFormat& format)
{
    return static_cast<std::size_t>(format.width) * static_cast<std::size_t>(format.height);
}

// Turns a module frame into a BGRA picture ready for encoding. With alpha unset, the pixels
// decide, frame by frame, so one sequence can hold pictures with and without alpha; an explicit
// setting wins over the pixels.
Picture toPicture(const SinkFormat& format, const std::uint8_t* packed, std::uint32_t moduleFormat)
{
    Picture picture;
    picture.width = format.width;
    picture.height = format.height;
    picture.pixels.resize(picture.bytes());
    formatToLayout(moduleFormat, packed, PixelLayout::Bgra, picture.pixels.data(), framePixels(format));
    picture.hasAlpha = format.alpha ? *format.alpha : !opaque(picture.pixels);
    picture.bitDepth = format.bitDepth;
    return picture;
}

class StdoutSink : public Sink {
public:
    // Each raw layout takes 4 bytes per pixel, so one buffer sized here serves every frame.
    explicit StdoutSink(const SinkFormat& format) : m_format(format), m_raw(framePixels(format) * 4) {}
    void write(const std::uint8_t* packed, std::uint32_t format) override
    {
        formatToLayout(format, packed, m_format.layout, m_raw.data(), framePixels(m_format));
        if (std::fwrite(m_raw.data(), 1, m_raw.size(), stdout) != m_raw.size())
            throw Failure(std::string("cannot write to standard output: ") + std::strerror(errno));
    }
    void commit() override
    {
        // stdio may still hold the last bytes, so a full disk or closed pipe can show up only at
        // this flush.
        if (std::fflush(stdout) != 0)
            throw Failure(std::string("cannot write to standard output: ") + std::strerror(errno));
    }
    // Frames go out as they are written, before commit() is called, and cannot be taken back.
    bool streams() const override { return true; }

private:
    SinkFormat m_format;
    std::vector<std::uint8_t> m_raw;
};

class RawFileSink : public Sink {
public:
    // The output is set up as the sink is constructed, so a failure there surfaces before any
    // frame is rendered. PictureSink, by contrast, creates its file in commit().
    RawFileSink(const std::string& path, const SinkFormat& format)
        : m_file(path),
          m_format(format),
          m_raw(framePixels(format) * 4)
    {
    }
    void write(const std::uint8_t* packed, std::uint32_t format) override
    {
        formatToLayout(format, packed, m_format.layout, m_raw.data(), framePixels(m_format));
        m_file.write(m_raw.data(), m_raw.size());
    }
    void commit() override { m_file.commit(); }

private:
    OutputFile m_file;
    SinkFormat m_format;
    std::vector<std::uint8_t> m_raw;
};

void writePicture(std::FILE* file, const std::string& name, const Picture& picture, FileKind kind, int quality)
{
    if (kind == FileKind::Jpeg)
        writeJpeg(file, name, picture, quality);
    else
        writePng(file, name, picture);
}

// Keeps its single frame in memory: write() converts it, and commit() encodes it and puts it in
// place. A render that fails in between never reaches the file.
class PictureSink : public Sink {
public:
    PictureSink(const std::string& path, const SinkFormat& format, FileKind kind)
        : m_path(path),
          m_format(format),
          m_kind(kind)
    {
    }
    void write(const std::uint8_t* packed, std::uint32_t format) override
    {
        // The count rises even on the call that throws; the first picture stays untouched in
        // m_picture.
        if (m_frames++ > 0)
            throw Failure(m_path + " holds one picture, but there is more than one frame; name the output "
                                   "with a frame number pattern such as out/%03d.png, or - for raw frames",
                          kUsageError);
        m_picture = toPicture(m_format, packed, format);
    }
    void commit() override
    {
        if (m_frames == 0)
            throw Failure("no frame to write to " + m_path);
        // An exception from the encoder leaves this function before file.commit(), so the final
        // name is not given to a half-written picture.
        OutputFile file(m_path);
        writePicture(file.stream(), m_path, m_picture, m_kind, m_format.jpegQuality);
        file.commit();
    }

private:
    std::string m_path;
    SinkFormat m_format;
    FileKind m_kind;
    Picture m_picture;
    int m_frames = 0;
};

// One picture per frame, encoded by a few threads beside the one that
// renders (encoding a large PNG takes longer than most effects), each into
// its own temporary file. At most two pictures per thread wait, so memory
// stays bounded however long the sequence.
class PictureSequenceSink : public Sink {
public:
    PictureSequenceSink(const std::string& pattern, const SinkFormat& format, FileKind kind)
        : m_pattern(pattern),
          m_format(format),
          m_kind(kind)
    {
        int threads = format.encoderThreads;
        // hardware_concurrency() may return 0 when the count is unknown; the clamp turns that into
        // 1 and caps large machines at 8. With 12 processors there are 8 threads and a limit of 16
        // waiting pictures.
        if (threads <= 0)
            threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
        m_limit = 2 * static_cast<std::size_t>(threads);
        // The threads start in the constructor's body, not in an initialiser, because they use the
        // mutex, conditions and queue, which are declared after m_workers and must exist first.
        for (int i = 0; i < threads; ++i)
            m_workers.emplace_back([this] { work(); });
    }
    // Destroying a joinable std::thread ends the program, so the workers are joined even when
    // commit() was never called. After a commit() the list is empty and this does nothing.
    ~PictureSequenceSink() override { stop(); }

    void write(const std::uint8_t* packed, std::uint32_t format) override
    {
        Job job;
        // The conversion runs before the lock is taken, so workers can fetch and store meanwhile.
        job.picture = toPicture(m_format, packed, format);
        std::unique_lock<std::mutex> lock(m_mutex);
        // The index is both the picture's number, counted from 0, and its slot in m_files. The
        // empty slot is added now, so workers may finish in any order and still land in frame
        // order.
        job.index = m_files.size();
        job.name = m_pattern.name(static_cast<int>(job.index));
        m_files.emplace_back();
        // Waiting releases the mutex, which lets a worker take a job and make room. The error is
        // part of the condition so that a failed encode wakes the renderer instead of leaving it
        // blocked.
        m_space.wait(lock, [&] { return m_jobs.size() < m_limit || m_error; });
        if (m_error)
            std::rethrow_exception(m_error);
        m_jobs.push_back(std::move(job));
        m_ready.notify_one();
    }
    // Every frame appears under its name only when all were written.
    void commit() override
    {
        // Joining comes first: afterwards every queued picture is done and no other thread touches
        // m_files or m_error, so both are read without the lock. With no error, each slot holds a
        // file.
        stop();
        if (m_error)
            std::rethrow_exception(m_error);
        for (auto& file : m_files)
            file->commit();
    }

private:
    struct Job {
        std::string name;
        Picture picture;
        std::size_t index = 0;
    };

    // The body of each worker: take a job under the lock, encode without it, store the result
    // under it again.
    void work()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_ready.wait(lock, [&] { return !m_jobs.empty() || m_closing; });
                // Closing alone does not end a worker; it leaves only when the queue is empty too,
                // so jobs queued before stop() are still handled.
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
                m_space.notify_one();
                // After a failure the remaining jobs are taken and dropped unencoded, since
                // commit() will throw anyway. Leaving the scope releases the lock.
                if (m_error)
                    continue;
            }
            try {
                // Runs without the mutex, which is what lets several pictures be encoded at once.
                auto file = std::make_unique<OutputFile>(job.name);
                writePicture(file->stream(), job.name, job.picture, m_kind, m_format.jpegQuality);
                file->close();
                std::lock_guard<std::mutex> lock(m_mutex);
                // The file is finished but not committed; it waits in its slot for commit().
                m_files[job.index] = std::move(file);
            } catch (...) {
                // An exception leaving a thread function would end the program, so it is stored
                // for write() or commit() to rethrow on the caller's thread. The first one is
                // kept, as later ones may only follow from it.
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_error)
                    m_error = std::current_exception();
                m_space.notify_all();
            }
        }
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Set under the mutex so that a worker which has just found the queue empty cannot
            // miss the notification that follows.
            m_closing = true;
        }
        m_ready.notify_all();
        for (std::thread& worker : m_workers)
            worker.join();
        // Makes a second call harmless: the destructor calls stop() again after commit().
        m_workers.clear();
    }

    FramePattern m_pattern;
    SinkFormat m_format;
    FileKind m_kind;
    std::vector<std::unique_ptr<OutputFile>> m_files;
    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    // m_ready wakes workers for a new job or for closing; m_space wakes write() when a job was
    // taken or an error was stored.
    std::condition_variable m_ready, m_space;
    std::deque<Job> m_jobs;
    std::size_t m_limit = 2;
    bool m_closing = false;
    std::exception_ptr m_error;
};

// A video of frames that come from no video file.
class VideoSink : public Sink {
public:
    VideoSink(const std::string& path, const SinkFormat& format, std::uint32_t moduleFormat)
        : m_path(path),
          m_format(format),
          m_moduleFormat(moduleFormat)
    {
    }
    void write(const std::uint8_t* packed, std::uint32_t format) override
    {
        // The writer opens with the first frame, when the module format is known.
        if (!m_writer) {
            VideoShape shape;
            shape.width = m_format.width;
            shape.height = m_format.height;
            shape.rateNum = m_format.rateNum;
            shape.rateDen = m_format.rateDen;
            // The stream's shape is fixed at the first frame, so unset alpha means none here; the
            // pixels are not examined as they are for pictures.
            shape.alpha = m_format.alpha.value_or(false);
            m_moduleFormat = format;
            m_writer = std::make_unique<VideoWriter>(m_path, shape, format, m_format.video);
        }
        FrameTime time;
        // Time is counted in frames: the first starts at 0, the second at 1, and each lasts 1.
        time.pts = m_frames++;
        time.duration = 1;
        m_writer->writeFrame(packed, time);
    }
    void commit() override
    {
        // Without a frame the writer was never created, so there is nothing to finish.
        if (!m_writer)
            throw Failure("no frame to write to " + m_path);
        m_writer->finish();
    }

private:
    std::string m_path;
    SinkFormat m_format;
    std::uint32_t m_moduleFormat;
    std::unique_ptr<VideoWriter> m_writer;
    std::int64_t m_frames = 0;
};

} // namespace

// Case does not matter, so "clip.VUYA" gives Vuya. A name such as "clip.raw" names no layout and
// gives nothing.
std::optional<PixelLayout> layoutOfName(const std::string& path)
{
    for (PixelLayout layout : {PixelLayout::Bgra, PixelLayout::Vuya, PixelLayout::Yuva444p})
        if (endsWithIgnoreCase(path, std::string(".") + pixelLayoutName(layout)))
            return layout;
    return std::nullopt;
}

std::unique_ptr<Sink> Sink::open(const std::string& path, const SinkFormat& format)
{
    // The order of these tests matters. Standard output and stream targets are settled before the
    // extension is looked at, and a pattern is recognised before its extension could make it a
    // single picture.
    if (path == "-")
        return std::make_unique<StdoutSink>(format);
    if (isStreamTarget(path))
        return std::make_unique<RawFileSink>(path, format);
    const FileKind kind = fileKindOf(path);
    if (FramePattern::looksLikePattern(path)) {
        if (kind != FileKind::Png && kind != FileKind::Jpeg)
            throw Failure("cannot tell the picture format of " + path + ": a frame name pattern ends in .png or .jpg",
                          kUsageError);
        // Checked before any frame is rendered, not when the first is written.
        checkOutputFolder(FramePattern(path).name(0));
        return std::make_unique<PictureSequenceSink>(path, format, kind);
    }
    switch (kind) {
    case FileKind::Png:
    case FileKind::Jpeg:
        // The picture is written once rendered; where it goes is checked now.
        checkOutputFolder(path);
        return std::make_unique<PictureSink>(path, format, kind);
    case FileKind::Raw: {
        // A layout the user named wins over the extension; otherwise the extension decides, and a
        // name like "clip.raw" falls back to the format's default.
        SinkFormat raw = format;
        if (!format.layoutGiven)
            raw.layout = layoutOfName(path).value_or(format.layout);
        return std::make_unique<RawFileSink>(path, raw);
    }
    case FileKind::Video:
        return std::make_unique<VideoSink>(path, format, 0);
    case FileKind::Unknown:
        break;
    }
    // Reached only for names of unknown kind. A named layout does not turn a .png or .mp4 name
    // into a raw file, because those returned above.
    if (format.layoutGiven)
        return std::make_unique<RawFileSink>(path, format);
    throw Failure("cannot tell the format of " + path +
                      " from its name: use .png or .jpg for pictures, a frame name pattern such as out/%03d.png, "
                      "a video extension such as .mp4, or a raw extension (.bgra, .vuya, .yuva444p) or --pix for "
                      "raw frames",
                  kUsageError);
}

} // namespace dspfx::media
