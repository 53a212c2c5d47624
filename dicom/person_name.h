#pragma once
// Person names (PN) as people write them.
#include <string>

namespace velmora {

// "Family, Given Middle" with the prefix before and the suffix after it ("Dr. Doe, John Q, Jr."),
// from a value decoded to text (PS3.5 6.2.1: components split by "^", the alphabetic group before
// any "="; a name written in ideographs only keeps its first group that has text).
[[nodiscard]] std::u16string readablePersonName(const std::u16string& value);

}  // namespace velmora
