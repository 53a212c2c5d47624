#include <cstdio>
#include <string>

#include "dicom/file_reader.h"
#include "dicom/text.h"
#include "listing/tag_listing.h"
#include "tools/cli/commands.h"

namespace velmora::cli {

int runTags(int argc, char** argv) {
    if (argc != 1) {
        std::fputs("usage: velmora tags FILE\n", stderr);
        return 2;
    }
    const std::u16string path = fromUtf8(argv[0]);
    DicomFile file;
    if (!loadDicomFile(path, file)) {
        std::fprintf(stderr, "velmora: %s: not a DICOM file or cannot be read\n", argv[0]);
        return 1;
    }
    const std::string text = toUtf8(buildTagListing(file, path));
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

}  // namespace velmora::cli
