// first_frame_probe FILE [repeats]: the core's own cost of showing a file's first frame, under
// the same system as the plug-in: reading the bytes, parsing, and decoding frame 0. The open
// benchmark prints it beside the plug-in's time from ListLoadW to the end of the first paint.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "dicom/file_reader.h"
#include "pixel/frame/frame_extraction.h"
#include "pixel/image/image_description.h"

namespace {

double nowMs() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (count < 2) {
        std::fputs("usage: first_frame_probe FILE [repeats]\n", stderr);
        return 2;
    }
    const std::wstring wpath = argv[1];
    const int repeats = count > 2 ? std::max(1, _wtoi(argv[2])) : 3;
    LocalFree(argv);
    const std::u16string path(wpath.begin(), wpath.end());
    std::vector<double> reads, loads, decodes;
    for (int r = 0; r < repeats; ++r) {
        double start = nowMs();
        std::vector<uint8_t> bytes;
        uint64_t size = 0;
        if (!velmora::readWholeFile(path, bytes, size)) {
            std::puts("probe error=unreadable");
            return 1;
        }
        reads.push_back(nowMs() - start);
        start = nowMs();
        velmora::DicomFile file;
        if (!velmora::loadDicomFile(path, file)) {
            std::puts("probe error=not-dicom");
            return 1;
        }
        loads.push_back(nowMs() - start);
        start = nowMs();
        velmora::ImageDescription description;
        velmora::FrameBuffer frame;
        if (!velmora::readImageDescription(file, description)) {
            std::puts("probe error=no-image");
            return 1;
        }
        velmora::FrameFragmentIndex index;
        if (description.isEncapsulated)
            index = velmora::buildFrameFragmentIndex(file, description.pixelData, description.numberOfFrames);
        if (!velmora::extractFrame(file, description, index, 0, frame)) {
            std::puts("probe error=frame-not-decoded");
            return 1;
        }
        decodes.push_back(nowMs() - start);
    }
    std::sort(reads.begin(), reads.end());
    std::sort(loads.begin(), loads.end());
    std::sort(decodes.begin(), decodes.end());
    // The load (read + parse) plus the first frame's decoding is the work any viewer must do.
    std::printf("probe read-ms=%.2f load-ms=%.2f decode-ms=%.2f load-and-decode-ms=%.2f\n", reads[0], loads[0], decodes[0],
                loads[0] + decodes[0]);
    return 0;
}
