// Tag and UID dictionary: key set, VRs and keywords (checked against DCMTK's dicom.dic),
// fall-back naming, and the one-time index build.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dictionary/tag_dictionary.h"

namespace velmora {
namespace {

// Kept first: under CTest every test runs in a process of its own, and run directly this
// one runs before any other touches the index, so both threads race on the first use.
TEST(TagDictionaryConcurrency, TwoThreadsOnFirstUseSeeOneFullIndex) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    auto probe = [&](std::vector<std::string>& names) {
        ready.fetch_add(1);
        while (!go.load()) {
        }
        names.push_back(tagName(0x6002, 0x0010));
        names.push_back(tagName(0x0010, 0x0010));
        names.push_back(implicitVr(0x7FE0, 0x0010));
        names.push_back(tagName(0xFFFF, 0xFFFF));
    };
    std::vector<std::string> first;
    std::vector<std::string> second;
    std::thread a(probe, std::ref(first));
    std::thread b(probe, std::ref(second));
    while (ready.load() < 2) {
    }
    go.store(true);
    a.join();
    b.join();
    const std::vector<std::string> expected{"OverlayRows", "PatientName", "OW", "Unknown"};
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);

    size_t count = 0;
    const TagInfo* table = tagTable(count);
    for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(tagInfo(table[i].group, table[i].element), &table[i]) << i;
    }
}

std::string tagText(uint16_t group, uint16_t element) {
    char text[16];
    std::snprintf(text, sizeof text, "(%04X,%04X)", group, element);
    return text;
}

// Which keys the table holds is checked against DCMTK's registry below; here its shape.
TEST(TagTable, SortedUniqueAndEveryRowFound) {
    size_t count = 0;
    const TagInfo* table = tagTable(count);
    ASSERT_GT(count, 1000u);
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            const uint32_t previous = (uint32_t{table[i - 1].group} << 16) | table[i - 1].element;
            const uint32_t current = (uint32_t{table[i].group} << 16) | table[i].element;
            EXPECT_LT(previous, current) << "row " << i;
        }
        EXPECT_EQ(std::strlen(table[i].vr), 2u) << tagText(table[i].group, table[i].element);
        ASSERT_NE(table[i].keyword, nullptr);
        EXPECT_GT(std::strlen(table[i].keyword), 0u);
        EXPECT_EQ(tagInfo(table[i].group, table[i].element), &table[i]) << tagText(table[i].group, table[i].element);
    }
    EXPECT_EQ(table[count - 1].group, 0xFFFF);
    EXPECT_EQ(table[count - 1].element, 0xFFFF);
}

struct Row {
    uint16_t group;
    uint16_t element;
    const char* vr;
    const char* keyword;
};

TEST(TagTable, TellingRows) {
    const Row rows[] = {
        {0x0002, 0x0000, "UL", "FileMetaInformationGroupLength"},
        {0x0008, 0x0005, "CS", "SpecificCharacterSet"},
        {0x0008, 0x0010, "SH", "RecognitionCode"},
        {0x0020, 0x0030, "DS", "ImagePosition"},
        {0x0028, 0x0106, "US", "SmallestImagePixelValue"},
        {0x0028, 0x0120, "US", "PixelPaddingValue"},
        {0x0028, 0x1101, "US", "RedPaletteColorLookupTableDescriptor"},
        {0x0028, 0x1201, "OW", "RedPaletteColorLookupTableData"},
        {0x0028, 0x3002, "US", "LUTDescriptor"},
        {0x0028, 0x3006, "US", "LUTData"},
        {0x0028, 0x9503, "SS", "VerticesOfTheRegion"},
        {0x0060, 0x3004, "US", "HistogramFirstBinValue"},
        {0x5000, 0x3000, "OB", "CurveData"},
        {0x5400, 0x1010, "OB", "WaveformData"},
        {0x6000, 0x3000, "OB", "OverlayData"},
        {0x7FE0, 0x0010, "OW", "PixelData"},
        {0xFFFE, 0xE000, "UN", "Item"},
        {0xFFFE, 0xE00D, "UN", "ItemDelimitationItem"},
        {0xFFFE, 0xE0DD, "UN", "SequenceDelimitationItem"},
        {0xFFFF, 0xFFFF, "UN", "Unknown"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(tagText(row.group, row.element));
        const TagInfo* info = tagInfo(row.group, row.element);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->group, row.group);
        EXPECT_EQ(info->element, row.element);
        EXPECT_STREQ(info->vr, row.vr);
        EXPECT_STREQ(info->keyword, row.keyword);
        EXPECT_STREQ(tagName(row.group, row.element), row.keyword);
        EXPECT_STREQ(implicitVr(row.group, row.element), row.vr);
    }
}

TEST(TagTable, VrCounts) {
    // PS3.6 (2022b) under the one-VR rule; (2010,00A0), absent from the registry, is UN.
    const std::map<std::string, size_t> expected{
        {"CS", 256}, {"SQ", 206}, {"DS", 178}, {"LO", 137}, {"US", 113}, {"IS", 107},
        {"FD", 71},  {"SH", 60},  {"UI", 39},  {"TM", 36},  {"DA", 32},  {"UL", 25},
        {"ST", 25},  {"FL", 24},  {"PN", 22},  {"DT", 17},  {"LT", 16},  {"OB", 13},
        {"OW", 11},  {"AE", 8},   {"SS", 5},   {"AT", 5},   {"UN", 5},   {"SL", 4},
        {"UR", 2},   {"AS", 1},   {"UT", 1},   {"OF", 1},   {"OD", 1},
    };
    size_t count = 0;
    const TagInfo* table = tagTable(count);
    std::map<std::string, size_t> actual;
    for (size_t i = 0; i < count; ++i) ++actual[table[i].vr];
    EXPECT_EQ(actual, expected);
}

// DCMTK's data dictionary, wherever this DCMTK keeps it: the first dicom.dic named in
// DCMDICTPATH, the one a Debian package lists, or one under a versioned share directory
// (Debian's /usr/share/libdcmtkNN, upstream's /usr/local/share/dcmtk-3.x.y). Empty when none.
std::string findDcmtkDictionary(std::vector<std::string>& searched) {
    namespace fs = std::filesystem;
    const auto usable = [](const fs::path& path) {
        std::error_code error;
        return path.filename() == "dicom.dic" && fs::is_regular_file(path, error);
    };
#ifdef _WIN32
    const char separator = ';';
#else
    const char separator = ':';
#endif
    if (const char* variable = std::getenv("DCMDICTPATH")) {
        searched.push_back(std::string("DCMDICTPATH=") + variable);
        std::stringstream entries(variable);
        for (std::string entry; std::getline(entries, entry, separator);) {
            if (usable(entry)) return entry;
        }
    }
#ifndef _WIN32
    searched.push_back("dpkg-query -S dicom.dic");
    if (FILE* pipe = popen("dpkg-query -S dicom.dic 2>/dev/null", "r")) {
        std::string found;
        char line[1024];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            // "package[:arch]: /path/dicom.dic"
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            const size_t colon = text.find(": ");
            if (found.empty() && colon != std::string::npos && usable(text.substr(colon + 2))) {
                found = text.substr(colon + 2);
            }
        }
        pclose(pipe);
        if (!found.empty()) return found;
    }
#endif
    std::vector<std::string> roots = {"/usr/share", "/usr/local/share"};
#ifdef _WIN32
    roots.push_back("Z:/usr/share");  // wine's drive for the host's root
#endif
    for (const std::string& root : roots) {
        searched.push_back(root + "/{libdcmtk,dcmtk}*/dicom.dic");
        std::error_code error;
        std::vector<fs::path> candidates;
        for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if ((name.rfind("libdcmtk", 0) == 0 || name.rfind("dcmtk", 0) == 0) && usable(it->path() / "dicom.dic")) {
                candidates.push_back(it->path() / "dicom.dic");
            }
        }
        if (!candidates.empty()) return std::max_element(candidates.begin(), candidates.end())->string();
    }
    return {};
}

// DCMTK's registry (an independent copy of PS3.6): every row's keyword and VR must agree,
// the VR being one of the alternatives DCMTK allows where it allows several.
TEST(TagTable, AgreesWithDcmtkDictionary) {
    std::vector<std::string> searched;
    const std::string path = findDcmtkDictionary(searched);
    std::string where;
    for (const std::string& place : searched) where += "\n  " + place;
    ASSERT_FALSE(path.empty()) << "DCMTK's dicom.dic not found (tools/setup-debian.sh installs dcmtk); searched:"
                               << where;
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::printf("DCMTK dictionary: %s\n", path.c_str());
    const std::map<std::string, std::set<std::string>> alternatives{
        {"xs", {"US", "SS"}}, {"ox", {"OB", "OW"}}, {"px", {"OB", "OW"}},
        {"lt", {"US", "SS", "OW"}}, {"na", {"UN"}}};
    std::map<uint32_t, std::pair<std::set<std::string>, std::string>> dcmtk;
    for (std::string line; std::getline(in, line);) {
        unsigned group = 0;
        unsigned element = 0;
        char tag[32] = {};
        char vr[8] = {};
        char name[128] = {};
        if (line.empty() || line[0] == '#') continue;
        if (std::sscanf(line.c_str(), "%31s %7s %127s", tag, vr, name) != 3) continue;
        // "(gggg,eeee)" or the repeating form "(gggg-gggg,eeee)", stored under its first group.
        const size_t length = std::strlen(tag);
        if (!(length == 11 && std::sscanf(tag, "(%4x,%4x)", &group, &element) == 2) &&
            !(length == 16 && std::sscanf(tag, "(%4x-%*4x,%4x)", &group, &element) == 2)) {
            continue;
        }
        std::string keyword = name;
        if (keyword.rfind("RETIRED_", 0) == 0) keyword.erase(0, 8);
        const auto found = alternatives.find(vr);
        dcmtk[(group << 16) | element] = {found != alternatives.end() ? found->second
                                                                       : std::set<std::string>{vr},
                                          keyword};
    }
    ASSERT_GT(dcmtk.size(), 4000u);

    size_t count = 0;
    const TagInfo* table = tagTable(count);
    size_t checked = 0;
    std::vector<std::string> absent;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t key = (uint32_t{table[i].group} << 16) | table[i].element;
        const auto found = dcmtk.find(key);
        if (found == dcmtk.end()) {
            absent.push_back(tagText(table[i].group, table[i].element));
            continue;
        }
        ++checked;
        SCOPED_TRACE(tagText(table[i].group, table[i].element));
        EXPECT_EQ(found->second.second, table[i].keyword);
        EXPECT_TRUE(found->second.first.count(table[i].vr)) << table[i].vr;
    }
    EXPECT_EQ(checked, 1419u);
    // Neither is a registered attribute: the terminating row and an unregistered key.
    EXPECT_EQ(absent, (std::vector<std::string>{"(2010,00A0)", "(FFFF,FFFF)"}));
}

struct FallbackCase {
    uint16_t group;
    uint16_t element;
    const char* name;
    const char* vr;
};

TEST(TagDictionary, RepeatingGroupsAndFallbacks) {
    const FallbackCase cases[] = {
        // 50xx and 60xx, even and odd, are looked up under 5000 and 6000.
        {0x6002, 0x0010, "OverlayRows", "US"},
        {0x6001, 0x0010, "OverlayRows", "US"},
        {0x60FF, 0x3000, "OverlayData", "OB"},
        {0x6002, 0x3000, "OverlayData", "OB"},
        {0x501E, 0x3000, "CurveData", "OB"},
        {0x5001, 0x0010, "NumberOfPoints", "US"},
        // An unknown element of a repeating group falls through to the ordinary rules.
        {0x6002, 0x0000, "GenericGroupLength", "UL"},
        {0x6002, 0x0099, "Unknown", "UN"},
        {0x6001, 0x0099, "PrivateCreator", "LO"},
        // 5400 (waveforms) and 7FE0 are not repeating groups.
        {0x5402, 0x1010, "Unknown", "UN"},
        {0x7FE2, 0x0010, "Unknown", "UN"},
        // Group lengths absent from the table.
        {0x0008, 0x0000, "GenericGroupLength", "UL"},
        {0x0009, 0x0000, "GenericGroupLength", "UL"},
        {0x7FE0, 0x0000, "GenericGroupLength", "UL"},
        // Private creators and private data (PS3.5 7.8.1).
        {0x0009, 0x0010, "PrivateCreator", "LO"},
        {0x0009, 0x00FF, "PrivateCreator", "LO"},
        {0x0029, 0x0011, "PrivateCreator", "LO"},
        {0x0009, 0x1010, "PrivateData", "UN"},
        {0x0009, 0x0001, "PrivateData", "UN"},
        {0x0009, 0x000F, "PrivateData", "UN"},
        {0x0009, 0x0100, "PrivateData", "UN"},
        {0x0009, 0xFFFF, "PrivateData", "UN"},
        // Unknown tags of even groups.
        {0x0098, 0x0010, "Unknown", "UN"},
        {0x0008, 0xFFFF, "Unknown", "UN"},
        {0x0000, 0x0010, "Unknown", "UN"},
        {0xFFFE, 0xE001, "Unknown", "UN"},
        {0xFFFF, 0xFFFE, "PrivateData", "UN"},
        {0xFFFF, 0x0010, "PrivateCreator", "LO"},
    };
    for (const FallbackCase& c : cases) {
        SCOPED_TRACE(tagText(c.group, c.element));
        EXPECT_STREQ(tagName(c.group, c.element), c.name);
        EXPECT_STREQ(implicitVr(c.group, c.element), c.vr);
    }
    EXPECT_EQ(tagInfo(0x6002, 0x0010), tagInfo(0x6000, 0x0010));
    EXPECT_EQ(tagInfo(0x6002, 0x0099), nullptr);
    EXPECT_EQ(tagInfo(0x0008, 0x0000), nullptr);
    EXPECT_EQ(tagInfo(0x0009, 0x0010), nullptr);
    EXPECT_EQ(tagInfo(0x0000, 0x0000), nullptr);
}

TEST(UidDictionary, ExactMatchOnly) {
    struct Case {
        std::string uid;
        const char* name;
    };
    const Case cases[] = {
        {"1.2.840.10008.1.1", "Verification SOP Class"},
        {"1.2.840.10008.1.2", "Implicit VR Little Endian"},
        {"1.2.840.10008.1.2.1", "Explicit VR Little Endian"},
        {"1.2.840.10008.1.2.1.99", "Deflated Explicit VR Little Endian"},
        {"1.2.840.10008.1.2.2", "Explicit VR Big Endian (retired)"},
        {"1.2.840.10008.1.2.4.51", "JPEG Extended (Process 2 & 4)"},
        {"1.2.840.10008.1.2.4.70", "JPEG Lossless, Non-Hierarchical, First-Order Prediction"},
        {"1.2.840.10008.1.2.4.91", "JPEG 2000"},
        {"1.2.840.10008.1.2.4.203", "High-Throughput JPEG 2000"},
        {"1.2.840.10008.1.2.1.98", "Encapsulated Uncompressed Explicit VR Little Endian"},
        {"1.2.840.10008.1.2.5", "RLE Lossless"},
        {"1.2.840.10008.1.2.8.1", "Deflated Image Frame Compression"},
        {"1.2.840.10008.5.1.4.1.1.2", "CT Image Storage"},
        {"1.2.840.10008.5.1.4.1.1.7", "Secondary Capture Image Storage"},
        {"1.2.840.10008.5.1.4.1.1.14.1",
         "Intravascular Optical Coherence Tomography Image Storage - For Presentation"},
        {"1.2.840.10008.5.1.4.1.1.77.1.5.4", "Ophthalmic Tomography Image Storage"},
        // Untrimmed, padded, truncated or extended texts match nothing.
        {"1.2.840.10008.1.2.1 ", nullptr},
        {std::string("1.2.840.10008.1.2.1\0", 20), nullptr},
        {" 1.2.840.10008.1.2.1", nullptr},
        {"1.2.840.10008.1.2.", nullptr},
        {"1.2.840.10008.1.2.4.9", nullptr},
        {"1.2.840.10008.1.2.4.910", nullptr},
        {"1.2.840.10008", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.uid + "\"");
        const char* name = uidName(c.uid);
        if (c.name == nullptr) {
            EXPECT_EQ(name, nullptr) << name;
        } else {
            ASSERT_NE(name, nullptr);
            EXPECT_STREQ(name, c.name);
        }
    }
}

}  // namespace
}  // namespace velmora
