// libFuzzer harness for the file-list plug-in's field reader: the input is a file whose head is
// read in growing prefixes (a small first read, so that the prefix loop runs) and every field's
// value taken from it; then the same fields from the whole file as the loader reads it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "content/dicom_fields.h"
#include "dicom/file_reader.h"
#include "dicom/head_read.h"
#include "dicom/random_access_file.h"

namespace {

// One in-memory file for the whole run, rewritten per input (no file system in the loop).
int memoryFile() {
    static const int fd = memfd_create("velmora-fields-fuzz", 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
    const uint64_t firstRead = size > 0 ? 64 + data[0] % 128 : 64;
    velmora::DicomFile head;
    if (velmora::loadDicomHead(input, velmora::kLastFieldGroup, head, firstRead)) {
        for (size_t i = 0; i < velmora::fieldCount(); ++i) (void)velmora::fieldValue(head, i);
    }
    velmora::DicomFile whole;
    if (velmora::loadDicomBytes(std::vector<uint8_t>(data, data + size), whole)) {
        for (size_t i = 0; i < velmora::fieldCount(); ++i) (void)velmora::fieldValue(whole, i);
    }
    return 0;
}
