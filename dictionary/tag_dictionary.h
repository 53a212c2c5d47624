#pragma once
// The built-in tables of known tags and UIDs.
#include <cstdint>
#include <string_view>

namespace velmora {

struct TagInfo {
    uint16_t group;
    uint16_t element;
    char vr[3];
    const char* keyword;
};

// Exact tag, else the repeating groups 50xx/60xx looked up under 5000/6000; null when unknown.
[[nodiscard]] const TagInfo* tagInfo(uint16_t group, uint16_t element);
[[nodiscard]] const char* tagName(uint16_t group, uint16_t element);
[[nodiscard]] const char* implicitVr(uint16_t group, uint16_t element);
// Exact match (callers trim first); null when unknown.
[[nodiscard]] const char* uidName(std::string_view uid);

// The raw tables, for tests and tools.
[[nodiscard]] const TagInfo* tagTable(size_t& count);

}  // namespace velmora
