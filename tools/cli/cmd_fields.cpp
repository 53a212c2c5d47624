#include <cstdio>
#include <string>
#include <vector>

#include "content/dicom_fields.h"
#include "dicom/text.h"
#include "tools/cli/commands.h"

namespace velmora::cli {

// One line per field that the file has: "name<TAB>value", the value as the file-list plug-in
// gives it (text; numbers, dates and times in their shown form).
int runFields(int argc, char** argv) {
    if (argc != 1) {
        std::fputs("usage: velmora fields FILE\n", stderr);
        return 2;
    }
    std::vector<FieldValue> values;
    if (!readFileFields(fromUtf8(argv[0]), values)) {
        std::fprintf(stderr, "velmora: %s: not a DICOM file or cannot be read\n", argv[0]);
        return 1;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        if (!values[i].present) continue;
        const std::string line = fieldSpec(i)->name + std::string("\t") + toUtf8(values[i].text) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    return 0;
}

}  // namespace velmora::cli
