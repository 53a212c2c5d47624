// libFuzzer harness for loading one frame without reading the rest of the file (thumbnails): the
// input is a file read through loadSingleFrame with a whole-read limit below its size, so that
// the header is read in growing prefixes and the frame's fragments are found from the item
// headers and offset table without their data being read; then that frame is decoded, at full
// size and at a reduced one. The first byte picks the frame (0: the middle one).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "dicom/dicom_file.h"
#include "dicom/file_reader.h"
#include "dicom/random_access_file.h"
#include "pixel/frame/frame_extraction.h"
#include "pixel/frame/single_frame_read.h"
#include "pixel/image/image_description.h"

namespace {

// One in-memory file for the whole run, rewritten per input (no file system in the loop).
int memoryFile() {
    static const int fd = memfd_create("velmora-single-frame-fuzz", 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int fd = memoryFile();
    if (fd < 0 || ftruncate(fd, 0) != 0) __builtin_trap();
    for (size_t done = 0; done < size;) {
        const ssize_t wrote = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (wrote <= 0) __builtin_trap();
        done += static_cast<size_t>(wrote);
    }
    velmora::RandomAccessFile input;
    input.handle = dup(fd);
    input.size = size;
    const int32_t wanted = data[0] == 0 ? velmora::kMiddleFrame : (data[0] & 7) - 1;
    velmora::DicomFile file;
    velmora::SingleFrame chosen;
    if (!velmora::loadSingleFrame(input, wanted, file, chosen, size / 2)) return 0;
    velmora::ImageDescription description;
    if (!velmora::readImageDescription(file, description)) return 0;
    // As in the loader's target: a frame far larger than the file could fill only costs time.
    const uint64_t samples = static_cast<uint64_t>(description.rows > 0 ? description.rows : 0) *
                             static_cast<uint64_t>(description.columns > 0 ? description.columns : 0) *
                             static_cast<uint64_t>(description.samplesPerPixel > 0 ? description.samplesPerPixel : 0);
    if (samples > 4096 + 16 * static_cast<uint64_t>(size)) return 0;
    const velmora::FrameFragmentIndex index =
        velmora::buildFrameFragmentIndex(file, description.pixelData, description.numberOfFrames);
    velmora::FrameBuffer frame;
    (void)velmora::extractFrame(file, description, index, chosen.frameInFile, frame);
    (void)velmora::extractReducedFrame(file, description, index, chosen.frameInFile, 4, 4, frame);
    return 0;
}
