#include "tools/cli/cli_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "dicom/file_reader.h"
#include "dicom/text.h"
#include "display/frame_selection.h"
#include "display/viewer_setup.h"
#include "pixel/frame/frame_stream.h"

namespace velmora::cli {

bool parseInt(const char* text, int32_t& number) {
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return false;
    number = static_cast<int32_t>(value);
    return true;
}

bool parseDouble(const char* text, double& number) {
    char* end = nullptr;
    number = std::strtod(text, &end);
    return end != text && *end == '\0';
}

int openViewerAtFrame(const char* input, int32_t frameNumber, ViewerState& state) {
    if (!loadDicomForViewing(fromUtf8(input), state.file, state.frameStream)) {
        std::fprintf(stderr, "velmora: %s: not a DICOM file or cannot be read\n", input);
        return 1;
    }
    if (!prepareViewerImage(state)) {
        std::fprintf(stderr, "velmora: %s: no image\n", input);
        return 1;
    }
    if (!selectFrame(state, frameNumber, true)) {
        std::fprintf(stderr, "velmora: %s: frame %d cannot be decoded\n", input, static_cast<int>(frameNumber));
        return 1;
    }
    return 0;
}

}  // namespace velmora::cli
