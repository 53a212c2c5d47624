// Portable stand-in for the system image codecs: JPEG through libjpeg-turbo (ISO/IEC 10918-1,
// 8-bit baseline and extended sequential/progressive) and PNG through libpng. The first frame
// comes back as 8-bit grey or RGB with the same grey/colour decision as the Windows side:
// black-and-white (1-bit grey), 8-bit grey, 8-bit indexed and 16-bit grey are grey, everything
// else is colour.
//
// Both libraries report errors through longjmp. Each longjmp-protected step lives in its own small
// function whose locals are trivial, and every C++ object (the output vector) belongs to the
// caller, so a longjmp never skips a destructor. 12-bit JPEG (extended process 4) is outside the
// 8-bit library API and fails.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include <jpeglib.h>
#include <png.h>

#include "base/checked_alloc.h"
#include "pixel/system/system_codec_platform.h"

namespace velmora {
namespace {

// ---- JPEG ------------------------------------------------------------------------------

struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

struct JpegSession {
    jpeg_decompress_struct info;
    JpegErrorManager error;
    bool created = false;
};

[[noreturn]] void jpegErrorExit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->jump, 1);
}

void jpegEmitMessage(j_common_ptr, int) {}  // warnings (corrupt data) are not printed
void jpegOutputMessage(j_common_ptr) {}

bool jpegStart(JpegSession& session, const uint8_t* data, unsigned long count) {
    if (setjmp(session.error.jump) != 0) return false;
    session.created = true;
    jpeg_create_decompress(&session.info);
    jpeg_mem_src(&session.info, data, count);
    if (jpeg_read_header(&session.info, TRUE) != JPEG_HEADER_OK) return false;
    // libjpeg converts YCbCr (JFIF) and Adobe-transformed data to RGB itself.
    session.info.out_color_space = session.info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&session.info);
    return true;
}

bool jpegReadRows(JpegSession& session, uint8_t* output, size_t stride) {
    if (setjmp(session.error.jump) != 0) return false;
    while (session.info.output_scanline < session.info.output_height) {
        JSAMPROW row = output + static_cast<size_t>(session.info.output_scanline) * stride;
        if (jpeg_read_scanlines(&session.info, &row, 1) != 1) return false;
    }
    jpeg_finish_decompress(&session.info);
    return true;
}

bool sizeAllowed(RequiredSize required, uint64_t width, uint64_t height) noexcept {
    if (required.width == 0 && required.height == 0) return true;
    return width == static_cast<uint64_t>(required.width) && height == static_cast<uint64_t>(required.height);
}

bool decodeJpeg(const uint8_t* data, uint64_t count, RequiredSize required, int32_t& width, int32_t& height,
                bool& isGrey, std::vector<uint8_t>& output) {
    if (count > std::numeric_limits<unsigned long>::max()) return false;
    JpegSession session;
    std::memset(&session.info, 0, sizeof session.info);
    session.info.err = jpeg_std_error(&session.error.base);
    session.error.base.error_exit = jpegErrorExit;
    session.error.base.emit_message = jpegEmitMessage;
    session.error.base.output_message = jpegOutputMessage;

    bool ok = jpegStart(session, data, static_cast<unsigned long>(count));
    if (ok) {
        const int components = session.info.output_components;
        const uint64_t stride = uint64_t{session.info.output_width} * static_cast<uint64_t>(components);
        uint64_t size = 0;
        ok = (components == 1 || components == 3) && session.info.output_width > 0 &&
             session.info.output_height > 0 &&
             sizeAllowed(required, session.info.output_width, session.info.output_height) && multiplyChecked(stride, session.info.output_height, size) &&
             resizeChecked(output, size) && jpegReadRows(session, output.data(), static_cast<size_t>(stride));
        if (ok) {
            width = static_cast<int32_t>(session.info.output_width);
            height = static_cast<int32_t>(session.info.output_height);
            isGrey = components == 1;
        }
    }
    if (session.created) jpeg_destroy_decompress(&session.info);
    return ok;
}

// ---- PNG -------------------------------------------------------------------------------

struct PngInput {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t position = 0;
};

struct PngSession {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngInput input;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool grey = false;
    bool indexed = false;  // grey from 8-bit palette indices, mapped after reading
    uint8_t luminance[256] = {};
};

void pngReadData(png_structp png, png_bytep out, size_t length) {
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    if (length > input->size - input->position) png_error(png, "truncated");
    std::memcpy(out, input->data + input->position, length);
    input->position += length;
}

[[noreturn]] void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

bool pngStart(PngSession& session) {
    if (setjmp(png_jmpbuf(session.png)) != 0) return false;
    png_set_read_fn(session.png, &session.input, pngReadData);
    png_read_info(session.png, session.info);
    int bitDepth = 0;
    int colourType = 0;
    png_get_IHDR(session.png, session.info, &session.width, &session.height, &bitDepth, &colourType, nullptr,
                 nullptr, nullptr);
    const bool greyType = colourType == PNG_COLOR_TYPE_GRAY && (bitDepth == 1 || bitDepth == 8 || bitDepth == 16);
    session.indexed = colourType == PNG_COLOR_TYPE_PALETTE && bitDepth == 8;
    session.grey = greyType || session.indexed;
    if (session.indexed) {
        // Palette entries become grey by their ITU-R BT.601 luma, rounded; indices beyond
        // the palette are black. Transparency is ignored.
        png_colorp palette = nullptr;
        int entries = 0;
        if (png_get_PLTE(session.png, session.info, &palette, &entries) == 0) entries = 0;
        for (int i = 0; i < entries && i < 256; ++i) {
            const uint32_t y = 299u * palette[i].red + 587u * palette[i].green + 114u * palette[i].blue;
            session.luminance[i] = static_cast<uint8_t>((y + 500u) / 1000u);
        }
    } else if (session.grey) {
        if (bitDepth == 1) png_set_expand_gray_1_2_4_to_8(session.png);  // black 0, white 255
        png_set_scale_16(session.png);  // 16-bit grey to 8 bits, rounded
    } else {
        if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(session.png);
        if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(session.png);
        if (bitDepth == 16) png_set_scale_16(session.png);
        if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
            png_set_gray_to_rgb(session.png);
        }
        png_set_strip_alpha(session.png);  // alpha, including alpha expanded from tRNS, is dropped
    }
    png_set_interlace_handling(session.png);
    png_read_update_info(session.png, session.info);
    const png_byte channels = png_get_channels(session.png, session.info);
    return png_get_bit_depth(session.png, session.info) == 8 && channels == (session.grey ? 1 : 3) &&
           png_get_rowbytes(session.png, session.info) == size_t{session.width} * channels;
}

bool pngReadRows(PngSession& session, png_bytepp rows) {
    if (setjmp(png_jmpbuf(session.png)) != 0) return false;
    png_read_image(session.png, rows);
    return true;
}

bool decodePng(const uint8_t* data, uint64_t count, RequiredSize required, int32_t& width, int32_t& height,
               bool& isGrey, std::vector<uint8_t>& output) {
    PngSession session;
    session.input.data = data;
    session.input.size = count;
    session.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (session.png == nullptr) return false;
    session.info = png_create_info_struct(session.png);
    bool ok = session.info != nullptr && pngStart(session);
    if (ok) {
        const uint64_t stride = uint64_t{session.width} * (session.grey ? 1u : 3u);
        uint64_t size = 0;
        std::vector<png_bytep> rows;
        ok = session.width > 0 && session.height > 0 && session.width <= 0x7FFFFFFFu &&
             session.height <= 0x7FFFFFFFu && sizeAllowed(required, session.width, session.height) &&
             multiplyChecked(stride, session.height, size) &&
             resizeChecked(output, size) && resizeChecked(rows, session.height);
        if (ok) {
            for (png_uint_32 y = 0; y < session.height; ++y) rows[y] = output.data() + y * static_cast<size_t>(stride);
            ok = pngReadRows(session, rows.data());
        }
        if (ok) {
            if (session.indexed) {
                for (uint8_t& value : output) value = session.luminance[value];
            }
            width = static_cast<int32_t>(session.width);
            height = static_cast<int32_t>(session.height);
            isGrey = session.grey;
        }
    }
    png_destroy_read_struct(&session.png, session.info != nullptr ? &session.info : nullptr, nullptr);
    return ok;
}

}  // namespace

bool decodeImageWithPlatformCodecs(const uint8_t* data, uint64_t count, RequiredSize required, int32_t& width,
                                   int32_t& height, bool& isGrey, std::vector<uint8_t>& output) {
    width = 0;
    height = 0;
    isGrey = false;
    output.clear();
    static const uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    bool ok = false;
    try {
        if (data != nullptr && count >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
            ok = decodeJpeg(data, count, required, width, height, isGrey, output);
        } else if (data != nullptr && count >= 8 && std::memcmp(data, pngSignature, 8) == 0) {
            ok = decodePng(data, count, required, width, height, isGrey, output);
        }
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        width = 0;
        height = 0;
        isGrey = false;
        output.clear();
    }
    return ok;
}

}  // namespace velmora
