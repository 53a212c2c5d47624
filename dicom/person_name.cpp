#include "dicom/person_name.h"

#include <string_view>

namespace velmora {
namespace {

bool isBlank(char16_t c) { return c == u' ' || c == u'\0'; }

std::u16string trimmed(std::u16string text) {
    size_t end = text.size();
    while (end > 0 && isBlank(text[end - 1])) --end;
    text.resize(end);
    size_t begin = 0;
    while (begin < text.size() && isBlank(text[begin])) ++begin;
    text.erase(0, begin);
    return text;
}

}  // namespace

std::u16string readablePersonName(const std::u16string& value) {
    std::u16string_view name(value);
    const size_t equals = name.find(u'=');
    // The alphabetic group; a name written in ideographs only keeps its first group that has text.
    std::u16string_view group = name.substr(0, equals);
    if (trimmed(std::u16string(group)).empty() && equals != std::u16string_view::npos) {
        std::u16string_view rest = name.substr(equals + 1);
        group = rest.substr(0, rest.find(u'='));
    }
    std::u16string parts[5];
    for (size_t i = 0, start = 0; i < 5; ++i) {
        const size_t caret = group.find(u'^', start);
        parts[i] = trimmed(std::u16string(group.substr(start, caret == std::u16string_view::npos ? group.npos : caret - start)));
        if (caret == std::u16string_view::npos) break;
        start = caret + 1;
    }
    const std::u16string& family = parts[0];
    std::u16string givenAndMiddle = parts[1];
    if (!parts[2].empty()) givenAndMiddle += (givenAndMiddle.empty() ? u"" : u" ") + parts[2];
    std::u16string out = parts[3];
    if (!family.empty()) out += (out.empty() ? u"" : u" ") + family;
    if (!givenAndMiddle.empty()) out += (family.empty() ? (out.empty() ? u"" : u" ") : u", ") + givenAndMiddle;
    if (!parts[4].empty()) out += (out.empty() ? u"" : u", ") + parts[4];
    return out;
}

}  // namespace velmora
