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

using Key = std::pair<uint16_t, uint16_t>;

// The table's keys by group: "gggg (rows):" followed by the elements, all hex.
constexpr const char* kKeys = R"(
0002 (12):
    0000 0001 0002 0003 0010 0012 0013 0016 0017 0018 0100 0102
0008 (135):
    0001 0005 0006 0008 0010 0012 0013 0014 0015 0016 0018 001A 001B 0020 0021 0022 0023 0024
    0025 002A 0030 0031 0032 0033 0034 0035 0040 0041 0050 0051 0052 0054 0056 0058 0060 0061
    0062 0064 0068 0070 0080 0081 0082 0090 0092 0094 0096 0100 0101 0102 0103 0104 0105 0106
    0107 010B 010C 010D 010F 0110 0112 0114 0115 0116 0201 1010 1030 1032 103E 103F 1040 1048
    1049 1050 1052 1060 1062 1070 1072 1080 1084 1090 1100 1110 1111 1115 1120 1125 1134 113A
    1140 114A 114B 1150 1155 115A 1160 1161 1162 1163 1164 1167 1190 1195 1197 1198 1199 2111
    2112 2120 2122 2124 2127 2128 2129 212A 2218 2220 2228 2229 2230 3001 9007 9092 9121 9123
    9124 9154 9205 9206 9207 9208 9209 9215 9237
0010 (42):
    0010 0020 0021 0022 0024 0030 0032 0040 0050 0101 1000 1001 1002 1005 1010 1020 1021 1030
    1040 1060 1080 1090 2000 2110 2150 2152 2154 2160 2180 21A0 21B0 21C0 21D0 21F0 2201 2203
    2292 2297 2298 2299 4000 9431
0012 (20):
    0010 0020 0021 0030 0031 0040 0042 0050 0051 0060 0062 0063 0064 0071 0072 0081 0082 0083
    0084 0085
0018 (480):
    0010 0012 0014 0015 0020 0021 0022 0023 0024 0025 0026 0027 0028 0029 0031 0034 0035 0036
    0038 0040 0042 0050 0060 0070 0071 0072 0073 0074 0075 0080 0081 0082 0083 0084 0085 0086
    0087 0088 0089 0090 0091 0093 0094 0095 1000 1002 1003 1004 1005 1006 1007 1008 1010 1012
    1014 1016 1018 1019 1020 1022 1023 1030 1040 1041 1042 1043 1044 1045 1046 1047 1048 1049
    1050 1060 1061 1062 1063 1064 1065 1066 1067 1068 1069 1070 1071 1072 1073 1074 1075 1076
    1077 1078 1079 1080 1081 1082 1083 1084 1085 1086 1088 1090 1094 1100 1110 1111 1114 1120
    1121 1130 1131 1134 1135 1136 1137 1138 113A 1140 1141 1142 1143 1144 1145 1147 1149 1150
    1151 1152 1153 1154 1155 1156 115A 115E 1160 1161 1162 1164 1166 1170 1180 1181 1182 1183
    1184 1190 1191 11A0 11A2 1200 1201 1210 1250 1251 1260 1261 1300 1301 1302 1310 1312 1314
    1315 1316 1318 1400 1401 1402 1403 1404 1405 1411 1412 1413 1450 1460 1470 1480 1490 1491
    1495 1500 1508 1510 1511 1520 1521 1530 1531 1600 1602 1604 1606 1608 1610 1612 1620 1700
    1702 1704 1706 1708 1710 1712 1720 1800 1801 1802 1803 2001 2002 2003 2004 2005 2006 2010
    2020 2030 3100 3101 3102 3103 3104 3105 4000 5000 5010 5012 5020 5022 5024 5026 5027 5028
    5029 5050 5100 5101 5104 6000 6011 6012 6014 6016 6018 601A 601C 601E 6020 6022 6024 6026
    6028 602A 602C 602E 6030 6031 6032 6034 6036 7000 7001 7004 7005 7006 7008 700A 700C 700E
    7010 7011 7012 7014 7016 701A 7020 7022 7024 7026 7028 702A 702B 7030 7032 7034 7050 7052
    7054 7060 7062 7064 7065 8150 8151 9004 9005 9006 9008 9009 9010 9011 9012 9014 9015 9016
    9017 9018 9019 9020 9021 9022 9024 9025 9026 9027 9028 9029 9030 9032 9033 9034 9035 9036
    9037 9041 9042 9043 9044 9047 9050 9051 9052 9053 9058 9059 9060 9061 9062 9063 9064 9065
    9066 9067 9069 9070 9073 9074 9075 9076 9077 9078 9079 9080 9081 9082 9083 9084 9085 9087
    9089 9090 9091 9093 9094 9095 9098 9100 9101 9103 9104 9105 9106 9107 9112 9114 9115 9117
    9118 9119 9125 9126 9127 9147 9151 9152 9155 9159 9166 9168 9169 9170 9171 9172 9173 9174
    9175 9176 9177 9178 9179 9180 9181 9182 9183 9184 9185 9186 9195 9196 9197 9198 9199 9200
    9214 9217 9218 9219 9220 9226 9227 9231 9232 9234 9236 9239 9240 9241 9295 9296 9301 9302
    9303 9304 9305 9306 9307 9308 9309 9310 9311 9312 9313 9314 9315 9316 9317 9318 9319 9320
    9321 9322 9323 9324 9325 9326 9327 9328 9329 9330 9332 9333 9334 9335 9337 9338 9340 9341
    9342 9343 9344 9345 9346 9351 9352 9353 9360 A001 A002 A003
0020 (101):
    000D 000E 0010 0011 0012 0013 0014 0015 0016 0017 0018 0019 0020 0022 0024 0026 0030 0032
    0035 0037 0050 0052 0060 0062 0070 0080 00AA 0100 0105 0110 0200 0242 1000 1002 1004 1040
    1041 1070 1200 1202 1204 1206 1208 1209 4000 9056 9057 9071 9072 9111 9113 9116 9128 9153
    9156 9157 9158 9161 9162 9163 9164 9165 9167 9221 9222 9228 9238 9241 9245 9246 9247 9248
    9249 9250 9251 9252 9253 9254 9255 9256 9257 9301 9302 9307 9308 9309 930A 930C 930D 930E
    930F 9310 9311 9312 9313 9421 9450 9453 9518 9529 9536
0022 (14):
    0001 0002 0003 0004 0005 0006 0007 0008 0009 000A 000B 000C 000D 000E
0028 (108):
    0002 0003 0004 0005 0006 0008 0009 000A 0010 0011 0012 0014 0030 0031 0032 0034 0051 0100
    0101 0102 0103 0106 0107 0108 0109 0120 0121 0300 0301 0302 0303 0A02 0A04 1040 1041 1050
    1051 1052 1053 1054 1055 1056 1090 1101 1102 1103 1104 1199 1201 1202 1203 1204 1221 1222
    1223 1300 1350 2110 2112 2114 3000 3002 3003 3004 3006 3010 3110 5000 6010 6020 6022 6040
    6100 6101 6102 6110 6112 6114 6120 6190 7FE0 9001 9002 9003 9108 9110 9132 9145 9235 9411
    9415 9416 9422 9443 9444 9445 9446 9454 9474 9478 9501 9502 9503 9505 9506 9507 9520 9537
0032 (25):
    000A 000C 0012 0032 0033 0034 0035 1000 1001 1010 1011 1020 1021 1030 1032 1033 1040 1041
    1050 1051 1055 1060 1064 1070 4000
0038 (14):
    0004 0008 0010 0014 0016 0020 0021 0050 0060 0062 0300 0400 0500 4000
003A (25):
    0004 0005 0010 001A 0020 0200 0202 0203 0205 0208 0209 020A 020C 0210 0211 0212 0213 0214
    0215 0218 021A 0220 0221 0222 0223
0040 (113):
    0001 0002 0003 0004 0005 0006 0007 0008 0009 000A 000B 0010 0011 0012 0020 0100 0220 0241
    0242 0243 0244 0245 0250 0251 0252 0253 0254 0255 0260 0270 0275 0280 0293 0294 0295 0300
    0301 0302 0303 0306 030E 0310 0312 0314 0316 0318 0320 0340 0400 1001 1002 1003 1004 1005
    1008 1009 1010 1400 2001 2004 2005 2008 2009 2010 2016 2017 2400 3001 A010 A027 A030 A032
    A040 A043 A050 A073 A075 A088 A120 A121 A122 A123 A124 A130 A132 A136 A138 A13A A160 A168
    A170 A195 A300 A30A A360 A370 A372 A375 A385 A491 A492 A493 A504 A525 A730 B020 DB00 DB06
    DB07 DB0B DB0C DB0D DB73
0042 (5):
    0010 0011 0012 0013 0014
0054 (78):
    0010 0011 0012 0013 0014 0015 0016 0017 0018 0020 0021 0022 0030 0031 0032 0033 0036 0038
    0039 0050 0051 0052 0053 0060 0061 0062 0063 0070 0071 0072 0073 0080 0081 0090 0100 0101
    0200 0202 0210 0211 0220 0222 0300 0302 0304 0306 0308 0400 0410 0412 0414 1000 1001 1002
    1004 1100 1101 1102 1103 1104 1105 1200 1201 1202 1203 1210 1220 1300 1310 1311 1320 1321
    1322 1323 1324 1330 1400 1401
0060 (7):
    3000 3002 3004 3006 3008 3010 3020
0070 (36):
    0001 0002 0003 0004 0005 0006 0008 0009 0010 0011 0012 0014 0015 0020 0021 0022 0023 0024
    0041 0042 0052 0053 005A 0060 0062 0066 0068 0080 0081 0082 0083 0084 0100 0101 0102 0103
0088 (7):
    0130 0140 0200 0904 0906 0910 0912
0100 (4):
    0410 0420 0424 0426
0400 (13):
    0005 0010 0015 0020 0100 0105 0110 0115 0120 0500 0510 0520 0550
2010 (21):
    0010 0030 0040 0050 0060 0080 00A0 0100 0110 0120 0130 0140 0150 0152 0154 015E 0160 0376
    0500 0510 0520
2020 (9):
    0010 0020 0030 0040 0050 00A0 00A2 0110 0111
2050 (2):
    0010 0020
2100 (6):
    0010 0020 0030 0040 0050 0070
3002 (16):
    0002 0003 0004 000A 000C 000D 000E 0010 0011 0012 0020 0022 0024 0026 0028 0029
3004 (7):
    0001 0002 0004 0006 000A 000C 000E
3006 (26):
    0002 0004 0006 0008 0009 0010 0012 0014 0016 0020 0022 0024 0026 0028 0036 0039 0040 0042
    0046 0048 0050 0080 0082 0084 00A4 00A6
300A (25):
    0002 0003 0004 0006 0007 000A 000C 0070 0071 0078 00B0 00B2 00C0 00C2 00C4 00C6 0110 0111
    0112 0114 0116 011E 0120 0122 012C
300C (4):
    0002 0004 0006 0060
300E (4):
    0002 0004 0005 0008
4008 (17):
    0040 0042 0100 0101 0102 0108 010A 010B 010C 0111 0115 0118 0200 0210 0212 0300 4000
5000 (8):
    0005 0010 0020 0022 0030 0040 0103 3000
5400 (7):
    0100 0110 0112 1004 1006 100A 1010
6000 (18):
    0010 0011 0012 0015 0022 0040 0045 0050 0051 0052 0100 0102 1001 1301 1302 1303 1500 3000
7FE0 (6):
    0008 0009 0010 0020 0030 0040
FFFA (1):
    FFFA
FFFC (1):
    FFFC
FFFE (3):
    E000 E00D E0DD
FFFF (1):
    FFFF
)";

struct KeyList {
    std::vector<Key> keys;
    std::map<uint16_t, size_t> rowsPerGroup;
};

KeyList expectedKeys() {
    std::vector<std::string> words;
    std::istringstream in(kKeys);
    for (std::string word; in >> word;) words.push_back(word);
    KeyList list;
    uint16_t group = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        const auto value = static_cast<uint16_t>(std::stoul(words[i], nullptr, 16));
        if (i + 1 < words.size() && words[i + 1].front() == '(') {
            group = value;
            list.rowsPerGroup[group] = std::stoul(words[i + 1].substr(1));
            ++i;
        } else {
            list.keys.emplace_back(group, value);
        }
    }
    return list;
}

std::string tagText(uint16_t group, uint16_t element) {
    char text[16];
    std::snprintf(text, sizeof text, "(%04X,%04X)", group, element);
    return text;
}

TEST(TagTable, HoldsExactlyTheKeySetSortedAndUnique) {
    const KeyList expected = expectedKeys();
    ASSERT_EQ(expected.keys.size(), 1421u);
    size_t count = 0;
    const TagInfo* table = tagTable(count);
    ASSERT_EQ(count, 1421u);

    std::set<Key> actual;
    std::map<uint16_t, size_t> rowsPerGroup;
    for (size_t i = 0; i < count; ++i) {
        actual.emplace(table[i].group, table[i].element);
        ++rowsPerGroup[table[i].group];
        if (i > 0) {
            const uint32_t previous = (uint32_t{table[i - 1].group} << 16) | table[i - 1].element;
            const uint32_t current = (uint32_t{table[i].group} << 16) | table[i].element;
            EXPECT_LT(previous, current) << "row " << i;
        }
        EXPECT_EQ(std::strlen(table[i].vr), 2u) << tagText(table[i].group, table[i].element);
        ASSERT_NE(table[i].keyword, nullptr);
        EXPECT_GT(std::strlen(table[i].keyword), 0u);
    }
    EXPECT_EQ(actual, std::set<Key>(expected.keys.begin(), expected.keys.end()));
    EXPECT_EQ(rowsPerGroup, expected.rowsPerGroup);
    for (const Key& key : expected.keys) {
        EXPECT_NE(tagInfo(key.first, key.second), nullptr) << tagText(key.first, key.second);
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
