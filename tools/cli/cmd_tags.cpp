#include <cstdio>
#include <string>
#include <string_view>

#include "dicom/file_reader.h"
#include "dicom/text.h"
#include "listing/tag_listing.h"
#include "tools/cli/commands.h"

namespace velmora::cli {

namespace {

// Writes the listing as UTF-8 in slices, so that no second copy of a large listing is made.
void writeUtf8(std::u16string_view text) {
    constexpr size_t kSlice = 1 << 15;
    while (!text.empty()) {
        size_t n = text.size() < kSlice ? text.size() : kSlice;
        // Keep a surrogate pair together.
        if (n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) ++n;
        const std::string bytes = toUtf8(text.substr(0, n));
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        text.remove_prefix(n);
    }
}

}  // namespace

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
    writeUtf8(buildTagListing(file, path));
    return 0;
}

}  // namespace velmora::cli
