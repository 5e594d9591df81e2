// Sources and sinks of frames.
#include "media/io.h"

#include <cerrno>
#include <cstring>

#include "module/abi.h"

namespace dspfx::media {

// ---- Source -------------------------------------------------------------------

std::unique_ptr<Source> Source::open(const std::string& path, const StreamFormat& format)
{
    std::unique_ptr<Source> source(new Source());
    source->m_name = path == "-" ? std::string("standard input") : path;
    if (path == "-") {
        source->m_file = stdin;
    } else {
        source->m_file = std::fopen(path.c_str(), "rb");
        if (!source->m_file)
            throw Failure("cannot open " + path + ": " + std::strerror(errno));
        source->m_ownsFile = true;
    }
    std::uint8_t signature[8];
    const std::size_t got = std::fread(signature, 1, sizeof(signature), source->m_file);
    if (std::ferror(source->m_file))
        throw Failure("cannot read " + source->m_name + ": " + std::strerror(errno));
    if (hasPngSignature(signature, got)) {
        source->m_isPicture = true;
        source->m_picture = readPng(source->m_file, source->m_name, 8);
        source->m_width = source->m_picture.width;
        source->m_height = source->m_picture.height;
        if (format.size && (format.size->width != source->m_width || format.size->height != source->m_height))
            throw Failure(source->m_name + " is " + formatSize(source->m_width, source->m_height) +
                              " but --size says " + formatSize(format.size->width, format.size->height));
        return source;
    }
    if (got == 0 && path != "-")
        throw Failure("cannot read " + source->m_name + ": the file is empty");
    if (!format.size)
        throw Failure(source->m_name + " is not a PNG picture; raw frames need --size WxH (and --pix)", kUsageError);
    source->m_prefix.assign(signature, signature + got);
    source->m_layout = format.layout;
    source->m_width = format.size->width;
    source->m_height = format.size->height;
    return source;
}

Source::~Source()
{
    if (m_ownsFile && m_file)
        std::fclose(m_file);
}

bool Source::next(std::uint32_t format, std::vector<std::uint8_t>* packed)
{
    const std::size_t pixels = static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height);
    packed->resize(pixels * 4);
    if (m_isPicture) {
        layoutToFormat(PixelLayout::Bgra, m_picture.pixels.data(), format, packed->data(), pixels);
        ++m_frames;
        return true;
    }
    m_raw.resize(pixels * 4);
    std::size_t got = std::min(m_prefix.size(), m_raw.size());
    std::memcpy(m_raw.data(), m_prefix.data(), got);
    m_prefix.erase(m_prefix.begin(), m_prefix.begin() + static_cast<std::ptrdiff_t>(got));
    while (got < m_raw.size()) {
        const std::size_t n = std::fread(m_raw.data() + got, 1, m_raw.size() - got, m_file);
        if (n == 0)
            break;
        got += n;
    }
    if (std::ferror(m_file))
        throw Failure("cannot read " + m_name + ": " + std::strerror(errno));
    if (got == 0)
        return false;
    if (got < m_raw.size())
        throw Failure(m_name + " ended inside frame " + std::to_string(m_frames + 1) + ": got " +
                      std::to_string(got) + " of " + std::to_string(m_raw.size()) + " bytes (" +
                      formatSize(m_width, m_height) + " " + pixelLayoutName(m_layout) +
                      "); is --size or --pix wrong?");
    layoutToFormat(m_layout, m_raw.data(), format, packed->data(), pixels);
    ++m_frames;
    return true;
}

// ---- Sinks --------------------------------------------------------------------

namespace {

std::size_t framePixels(const SinkFormat& format)
{
    return static_cast<std::size_t>(format.width) * static_cast<std::size_t>(format.height);
}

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
    explicit StdoutSink(const SinkFormat& format) : m_format(format), m_raw(framePixels(format) * 4) {}
    void write(const std::uint8_t* packed, std::uint32_t format) override
    {
        formatToLayout(format, packed, m_format.layout, m_raw.data(), framePixels(m_format));
        if (std::fwrite(m_raw.data(), 1, m_raw.size(), stdout) != m_raw.size())
            throw Failure(std::string("cannot write to standard output: ") + std::strerror(errno));
    }
    void commit() override
    {
        if (std::fflush(stdout) != 0)
            throw Failure(std::string("cannot write to standard output: ") + std::strerror(errno));
    }
    bool streams() const override { return true; }

private:
    SinkFormat m_format;
    std::vector<std::uint8_t> m_raw;
};

class RawFileSink : public Sink {
public:
    RawFileSink(const std::string& path, const SinkFormat& format)
        : m_file(path), m_format(format), m_raw(framePixels(format) * 4)
    {
    }
    void write(const std::uint8_t* packed, std::uint32_t format) override
    {
        formatToLayout(format, packed, m_format.layout, m_raw.data(), framePixels(m_format));
        m_file.write(m_raw.data(), m_raw.size());
    }
    void commit() override { m_file.commit(); }

private:
    AtomicFile m_file;
    SinkFormat m_format;
    std::vector<std::uint8_t> m_raw;
};

class PngSink : public Sink {
public:
    PngSink(const std::string& path, const SinkFormat& format) : m_path(path), m_format(format) {}
    void write(const std::uint8_t* packed, std::uint32_t format) override
    {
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
        writePngFile(m_path, m_picture);
    }

private:
    std::string m_path;
    SinkFormat m_format;
    Picture m_picture;
    int m_frames = 0;
};

class PngSequenceSink : public Sink {
public:
    PngSequenceSink(const std::string& pattern, const SinkFormat& format) : m_pattern(pattern), m_format(format) {}
    void write(const std::uint8_t* packed, std::uint32_t format) override
    {
        const std::string name = m_pattern.name(static_cast<int>(m_files.size()));
        m_files.push_back(std::make_unique<AtomicFile>(name));
        writePng(m_files.back()->stream(), name, toPicture(m_format, packed, format));
        m_files.back()->close();
    }
    // Every frame appears under its name only when all were written.
    void commit() override
    {
        for (auto& file : m_files)
            file->commit();
    }

private:
    FramePattern m_pattern;
    SinkFormat m_format;
    std::vector<std::unique_ptr<AtomicFile>> m_files;
};

} // namespace

std::unique_ptr<Sink> Sink::open(const std::string& path, const SinkFormat& format)
{
    if (path == "-")
        return std::make_unique<StdoutSink>(format);
    if (FramePattern::looksLikePattern(path))
        return std::make_unique<PngSequenceSink>(path, format);
    if (endsWithIgnoreCase(path, ".png"))
        return std::make_unique<PngSink>(path, format);
    return std::make_unique<RawFileSink>(path, format);
}

} // namespace dspfx::media
