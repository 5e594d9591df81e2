// JPEG pictures through libjpeg: decoded to BGRA (grey, YCbCr, RGB and
// CMYK files), encoded from BGRA (alpha has no place in a JPEG).
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "media/error.h"
#include "media/files.h"

namespace dspfx::media {

namespace {

// libjpeg reports errors by calling error_exit, which must not return; it
// jumps back into the function that set it up, which holds no C++ objects
// whose destructors the jump would skip.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {0};
};

void jpegErrorExit(j_common_ptr info)
{
    JpegError* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// Level -1 is a warning about the data (a truncated file, a bad marker, an
// impossible sequence of scans): libjpeg would carry on with grey where
// data is missing, so decoding ends there and the picture is refused.
// Other levels are traces.
void jpegDecodeMessage(j_common_ptr info, int level)
{
    if (level < 0)
        jpegErrorExit(info);
}

// Encoding has no warnings worth stopping for.
void jpegEncodeMessage(j_common_ptr, int) {}

// Each scan of a progressive file is a pass over the whole picture: a file
// of many tiny scans costs time far beyond its size. Real files have ten or
// so (libjpeg's own progression has 10, optimisers rarely pass 30).
constexpr int kMaxScans = 100;

void jpegProgress(j_common_ptr info)
{
    if (!info->is_decompressor)
        return;
    const j_decompress_ptr decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > kMaxScans) {
        JpegError* error = reinterpret_cast<JpegError*>(info->err);
        std::snprintf(error->message, sizeof(error->message), "more than %d scans", kMaxScans);
        std::longjmp(error->jump, 1);
    }
}

struct DecodeHeader {
    int width = 0;
    int height = 0;
    bool cmyk = false;
    bool inverted = false; // Adobe CMYK files store inverted samples
    bool huffman = true;   // not arithmetic-coded
    // The fewest 8 x 8 blocks of any component: Huffman coding spends at
    // least one bit on each block's DC coefficient.
    std::uint64_t fewestBlocks = 0;
};

bool decodeHeader(jpeg_decompress_struct* info, JpegError* error, const std::uint8_t* data, std::size_t size,
                  DecodeHeader* header)
{
    if (setjmp(error->jump))
        return false;
    jpeg_create_decompress(info);
    jpeg_mem_src(info, data, static_cast<unsigned long>(size));
    jpeg_read_header(info, TRUE);
    header->cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
    header->inverted = info->saw_Adobe_marker;
    info->out_color_space = header->cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    header->width = static_cast<int>(info->image_width);
    header->height = static_cast<int>(info->image_height);
    header->huffman = !info->arith_code;
    for (int c = 0; c < info->num_components; ++c) {
        const std::uint64_t blocks =
            static_cast<std::uint64_t>(info->comp_info[c].width_in_blocks) * info->comp_info[c].height_in_blocks;
        if (c == 0 || blocks < header->fewestBlocks)
            header->fewestBlocks = blocks;
    }
    return true;
}

bool decodeRows(jpeg_decompress_struct* info, JpegError* error, std::uint8_t* pixels, bool cmyk, bool inverted)
{
    if (setjmp(error->jump))
        return false;
    jpeg_start_decompress(info);
    const std::size_t row = static_cast<std::size_t>(info->output_width) * 4;
    while (info->output_scanline < info->output_height) {
        JSAMPROW line = pixels + row * info->output_scanline;
        jpeg_read_scanlines(info, &line, 1);
    }
    jpeg_finish_decompress(info);
    if (cmyk) {
        // C, M, Y, K to B, G, R, A: each colour is (1 - ink) * (1 - black).
        for (std::size_t i = 0; i < row * info->output_height; i += 4) {
            unsigned c = pixels[i], m = pixels[i + 1], y = pixels[i + 2], k = pixels[i + 3];
            if (!inverted) {
                c = 255 - c;
                m = 255 - m;
                y = 255 - y;
                k = 255 - k;
            }
            pixels[i + 0] = static_cast<std::uint8_t>((y * k + 127) / 255);
            pixels[i + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
            pixels[i + 2] = static_cast<std::uint8_t>((c * k + 127) / 255);
            pixels[i + 3] = 255;
        }
    }
    return true;
}

bool encode(jpeg_compress_struct* info, JpegError* error, std::FILE* file, const Picture& picture, int quality)
{
    if (setjmp(error->jump))
        return false;
    jpeg_create_compress(info);
    jpeg_stdio_dest(info, file);
    info->image_width = static_cast<JDIMENSION>(picture.width);
    info->image_height = static_cast<JDIMENSION>(picture.height);
    info->input_components = 4;
    info->in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(info);
    jpeg_set_quality(info, quality, TRUE);
    jpeg_start_compress(info, TRUE);
    const std::size_t row = static_cast<std::size_t>(picture.width) * 4;
    while (info->next_scanline < info->image_height) {
        JSAMPROW line = const_cast<std::uint8_t*>(picture.pixels.data()) + row * info->next_scanline;
        jpeg_write_scanlines(info, &line, 1);
    }
    jpeg_finish_compress(info);
    return true;
}

} // namespace

bool hasJpegSignature(const std::uint8_t* bytes, std::size_t count)
{
    return count >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

Picture readJpeg(const std::uint8_t* data, std::size_t size, const std::string& name)
{
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    error.manager.emit_message = jpegDecodeMessage;
    DecodeHeader header;
    Picture picture;
    bool ok = decodeHeader(&info, &error, data, size, &header);
    // (jpeg_create_decompress clears the field, so it is set after it.)
    jpeg_progress_mgr progress{};
    progress.progress_monitor = jpegProgress;
    info.progress = &progress;
    // The size is checked before the picture's memory is taken, and so is
    // whether the bytes can hold a picture of that size at all.
    std::string refusal;
    if (ok) {
        refusal = pictureSizeRefusal(name, header.width, header.height);
        if (refusal.empty() && header.huffman && static_cast<std::uint64_t>(size) * 8 < header.fewestBlocks)
            refusal = "cannot read " + name + ": it declares " + formatSize(header.width, header.height) + " but its " +
                      std::to_string(size) +
                      " bytes cannot hold a picture of that size (damaged or "
                      "truncated JPEG)";
    }
    if (ok && refusal.empty()) {
        picture.width = header.width;
        picture.height = header.height;
        picture.pixels.assign(picture.bytes(), 0);
        ok = decodeRows(&info, &error, picture.pixels.data(), header.cmyk, header.inverted);
    }
    jpeg_destroy_decompress(&info);
    if (!refusal.empty())
        throw Failure(refusal);
    if (!ok)
        throw Failure("cannot read " + name + ": " + error.message + " (unreadable or truncated JPEG)");
    return picture;
}

void writeJpeg(std::FILE* file, const std::string& name, const Picture& picture, int quality)
{
    jpeg_compress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    error.manager.emit_message = jpegEncodeMessage;
    const bool ok = encode(&info, &error, file, picture, quality);
    jpeg_destroy_compress(&info);
    if (!ok)
        throw Failure("cannot write " + name + ": " + error.message);
}

} // namespace dspfx::media
