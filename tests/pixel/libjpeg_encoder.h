#pragma once
// JPEG fixtures made by libjpeg's own encoder (portable builds; MinGW has no libjpeg and uses
// wic_jpeg_encoder.h instead): baseline 8-bit streams from grey (components 1) or RGB
// (components 3) pixels, rows top to bottom.
#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace velmora::test {

struct JpegEncodeOptions {
    int quality = 90;
    int restartInterval = 0;  // in minimum coded units
    int lumaHorizontal = 1;   // sampling of component 0 (the chroma components stay 1 x 1)
    int lumaVertical = 1;
    bool ycbcr = true;        // colour: YCbCr with JFIF, else RGB components marked by Adobe APP14
    bool optimise = false;
};

inline std::vector<uint8_t> encodeJpeg8(int width, int height, int components, const std::vector<uint8_t>& pixels,
                                        const JpegEncodeOptions& options) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    if (components == 3 && !options.ycbcr) jpeg_set_colorspace(&info, JCS_RGB);
    jpeg_set_quality(&info, options.quality, TRUE);
    info.restart_interval = static_cast<unsigned int>(options.restartInterval);
    info.optimize_coding = options.optimise ? TRUE : FALSE;
    info.comp_info[0].h_samp_factor = options.lumaHorizontal;
    info.comp_info[0].v_samp_factor = options.lumaVertical;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + info.next_scanline * static_cast<size_t>(width * components));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

}  // namespace velmora::test
