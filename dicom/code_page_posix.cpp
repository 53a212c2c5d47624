// Code page conversion for the portable build: native tables for the common single-byte
// pages and UTF-8, glibc iconv for everything else.
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <map>

#include "base/byte_order.h"
#include "dicom/text.h"

namespace velmora {

namespace {

// Windows-1252 0x80-0x9F; the five undefined bytes map to the C1 controls as Windows does.
constexpr char16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

const char* iconvName(uint32_t codePage, char (&buffer)[16]) {
    switch (codePage) {
        case 28592: return "ISO-8859-2";
        case 28593: return "ISO-8859-3";
        case 28594: return "ISO-8859-4";
        case 28595: return "ISO-8859-5";
        case 28596: return "ISO-8859-6";
        case 28597: return "ISO-8859-7";
        case 28598: return "ISO-8859-8";
        case 28599: return "ISO-8859-9";
        case 932: return "CP932";
        case 936: return "CP936";
        case 949: return "CP949";
        case 54936: return "GB18030";
        default: break;
    }
    std::snprintf(buffer, sizeof buffer, "CP%u", static_cast<unsigned>(codePage));
    return buffer;
}

// iconv descriptors are costly to open and not shareable between threads: one cache per thread.
struct IconvCache {
    std::map<uint32_t, iconv_t> open;
    IconvCache() = default;
    IconvCache(const IconvCache&) = delete;
    IconvCache& operator=(const IconvCache&) = delete;
    ~IconvCache() {
        for (auto& entry : open)
            if (entry.second != reinterpret_cast<iconv_t>(-1)) iconv_close(entry.second);
    }
    iconv_t get(uint32_t codePage) {
        auto found = open.find(codePage);
        if (found != open.end()) return found->second;
        char buffer[16];
        iconv_t cd = iconv_open("UTF-16LE", iconvName(codePage, buffer));
        open.emplace(codePage, cd);
        return cd;
    }
};

bool decodeIconv(uint32_t codePage, const uint8_t* data, size_t count, std::u16string& out) {
    thread_local IconvCache cache;
    iconv_t cd = cache.get(codePage);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string units(count * 4 + 16, '\0');
    char* in = const_cast<char*>(reinterpret_cast<const char*>(data));
    size_t inLeft = count;
    char* outPtr = units.data();
    size_t outLeft = units.size();
    while (inLeft > 0) {
        const size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            const size_t used = units.size() - outLeft;
            units.resize(units.size() * 2);
            outPtr = units.data() + used;
            outLeft = units.size() - used;
            continue;
        }
        // Invalid or incomplete sequence: replace one byte and go on, as the Windows converter does.
        if (outLeft < 2) {
            const size_t used = units.size() - outLeft;
            units.resize(units.size() * 2);
            outPtr = units.data() + used;
            outLeft = units.size() - used;
        }
        outPtr[0] = static_cast<char>(0xFD);
        outPtr[1] = static_cast<char>(0xFF);
        outPtr += 2;
        outLeft -= 2;
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    const size_t produced = (units.size() - outLeft) / 2;
    out.resize(produced);
    for (size_t i = 0; i < produced; ++i)
        out[i] = static_cast<char16_t>(readU16(reinterpret_cast<const uint8_t*>(units.data()) + 2 * i, false));
    return true;
}

}  // namespace

bool convertCodePage(uint32_t codePage, const uint8_t* data, size_t count, std::u16string& out) {
    out.clear();
    if (codePage == 1252) {
        out.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t b = data[i];
            out[i] = (b >= 0x80 && b < 0xA0) ? k1252High[b - 0x80] : static_cast<char16_t>(b);
        }
        return true;
    }
    if (codePage == 28591) {
        out.resize(count);
        for (size_t i = 0; i < count; ++i) out[i] = static_cast<char16_t>(data[i]);
        return true;
    }
    if (codePage == 65001) {
        decodeUtf8(out, data, count);
        return true;
    }
    return decodeIconv(codePage, data, count, out);
}

}  // namespace velmora
