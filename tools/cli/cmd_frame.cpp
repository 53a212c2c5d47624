// velmora frame: one decoded frame as raw samples (grey: float32 little endian, colour: RGB bytes);
// with --stored, colour of more than 8 bits per sample also writes its stored values (uint32 little
// endian, three per pixel).
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/checked_alloc.h"
#include "base/large_pages.h"
#include "dicom/file_reader.h"
#include "dicom/text.h"
#include "pixel/frame/frame_stream.h"
#include "pixel/image/colour_models.h"
#include "pixel/image/grey_samples.h"
#include "pixel/image/image_description.h"
#include "tools/cli/cli_support.h"
#include "tools/cli/commands.h"

namespace velmora::cli {
namespace {

int frameUsage() {
    std::fputs("usage: velmora frame FILE [--frame N] --out PATH [--stored PATH]\n", stderr);
    return 2;
}

bool writeBytes(std::FILE* out, const uint8_t* bytes, size_t size) { return std::fwrite(bytes, 1, size, out) == size; }

// Grey samples as float32 little endian whatever the host order is. On a little-endian host the
// samples are written as they lie: a 2048 x 2048 frame would otherwise touch 16 MB more.
bool writeFrameBytes(std::FILE* out, const FrameBuffer& frame) {
    if (frame.isColour) return writeBytes(out, frame.rgb.data(), frame.rgb.size());
    const uint64_t count = greySampleCount(frame);
    if (std::endian::native == std::endian::little && frame.greyCellBytes == 0) {
        return writeBytes(out, reinterpret_cast<const uint8_t*>(frame.samples.data()), frame.samples.size() * 4);
    }
    // A frame of cells becomes floats a run at a time, as they are written. Runs of 1 MB: the
    // system caches large writes in large pages of its own, small ones page by page, and a run
    // much larger than the caches costs more than it saves.
    const size_t runLength = static_cast<size_t>(std::min<uint64_t>(count, uint64_t{1} << 18));
    // Left uninitialised: every run is written before it is read.
    const std::unique_ptr<float[]> run(new (std::nothrow) float[runLength]);
    std::vector<uint8_t> chunk;
    if (!run) return false;
    adviseLargePages(run.get(), runLength * sizeof(float));
    if (std::endian::native != std::endian::little && !resizeChecked(chunk, 4 * runLength)) return false;
    for (uint64_t first = 0; first < count; first += runLength) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(runLength, count - first));
        const float* samples = greySampleRun(frame, first, n, run.get());
        if constexpr (std::endian::native == std::endian::little) {
            if (!writeBytes(out, reinterpret_cast<const uint8_t*>(samples), 4 * n)) return false;
            continue;
        }
        for (size_t i = 0; i < n; ++i) {
            uint32_t bits = 0;
            std::memcpy(&bits, samples + i, 4);
            for (size_t k = 0; k < 4; ++k) chunk[4 * i + k] = static_cast<uint8_t>(bits >> (8 * k));
        }
        if (!writeBytes(out, chunk.data(), 4 * n)) return false;
    }
    return true;
}

std::vector<uint8_t> storedBytes(const FrameBuffer& frame) {
    std::vector<uint8_t> bytes;
    uint32_t value = 0;
    for (uint64_t i = 0; storedColourSample(frame, i, value); ++i) {
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(value >> (8 * k)));
    }
    return bytes;
}

template <typename Write>
bool writeFile(const char* path, Write write) {
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) return false;
    const bool written = write(out);
    return std::fclose(out) == 0 && written;
}

}  // namespace

int runFrame(int argc, char** argv) {
    const char* input = nullptr;
    const char* outPath = nullptr;
    const char* storedPath = nullptr;
    int32_t frameNumber = 0;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frame") == 0 && i + 1 < argc) {
            if (!parseInt(argv[++i], frameNumber)) return frameUsage();
        } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            outPath = argv[++i];
        } else if (std::strcmp(argv[i], "--stored") == 0 && i + 1 < argc) {
            storedPath = argv[++i];
        } else if (input == nullptr && argv[i][0] != '-') {
            input = argv[i];
        } else {
            return frameUsage();
        }
    }
    if (input == nullptr || outPath == nullptr) return frameUsage();

    DicomFile file;
    FrameStream stream;
    if (!loadDicomForViewing(fromUtf8(input), file, stream)) {
        std::fprintf(stderr, "velmora: %s: not a DICOM file or cannot be read\n", input);
        return 1;
    }
    ImageDescription description;
    FrameFragmentIndex index;
    FrameBuffer frame;
    if (readImageDescription(file, description) && description.isEncapsulated) {
        index = buildFrameFragmentIndex(file, description.pixelData, description.numberOfFrames);
    }
    if (!readFrame(stream, file, description, index, frameNumber, frame)) {
        std::fprintf(stderr, "velmora: %s: frame %d cannot be decoded\n", input, static_cast<int>(frameNumber));
        return 1;
    }

    if (!writeFile(outPath, [&](std::FILE* out) { return writeFrameBytes(out, frame); })) {
        std::fprintf(stderr, "velmora: cannot write %s\n", outPath);
        return 1;
    }
    if (storedPath != nullptr && !writeFile(storedPath, [&](std::FILE* out) {
            const std::vector<uint8_t> bytes = storedBytes(frame);
            return writeBytes(out, bytes.data(), bytes.size());
        })) {
        std::fprintf(stderr, "velmora: cannot write %s\n", storedPath);
        return 1;
    }
    std::printf("%dx%d %s\n", static_cast<int>(frame.width), static_cast<int>(frame.height),
                frame.isColour ? "colour" : "grey");
    return 0;
}

}  // namespace velmora::cli
