// Test-only: runs the built-in sequential DCT decoder on a bare JPEG stream and writes its raw
// output (the codec contract's layout), so oracle scripts can compare it with peer decoders
// where the frame rules would not show the frame (12-bit colour).
// Usage: jpeg_dct_decode IN.jpg BITS_ALLOCATED ROWS COLUMNS SAMPLES_PER_PIXEL OUT.raw
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "pixel/codec/builtin_codecs.h"

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: jpeg_dct_decode IN.jpg BITS_ALLOCATED ROWS COLUMNS SAMPLES_PER_PIXEL OUT.raw\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> output;
    if (!velmora::decodeJpegDct(stream.data(), stream.size(), std::atoi(argv[2]), std::atoi(argv[3]),
                                std::atoi(argv[4]), std::atoi(argv[5]), output)) {
        std::fprintf(stderr, "jpeg_dct_decode: decoding failed\n");
        return 1;
    }
    std::ofstream out(argv[6], std::ios::binary);
    out.write(reinterpret_cast<const char*>(output.data()), static_cast<std::streamsize>(output.size()));
    return out ? 0 : 1;
}
