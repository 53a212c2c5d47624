#include "plugin/detect_string.h"

#include <cstring>

namespace velmora {

void copyDetectString(char* buffer, int maxLength) {
    if (buffer == nullptr || maxLength <= 0) return;
    const size_t room = static_cast<size_t>(maxLength) - 1;
    const size_t count = kDetectString.size() < room ? kDetectString.size() : room;
    std::memcpy(buffer, kDetectString.data(), count);
    buffer[count] = '\0';
}

}  // namespace velmora
