// Code page conversion on Windows: the system converter, without flags; UTF-8 by the one
// decoder of the portable code.
#include <windows.h>

#include <climits>

#include "dicom/text.h"

namespace velmora {

bool convertCodePage(uint32_t codePage, const uint8_t* data, size_t count, std::u16string& out) {
    out.clear();
    if (codePage == 65001) {
        // One UTF-8 rule on every host: the system converters of Windows versions (and wine)
        // do not all replace ill-formed input by maximal subparts.
        decodeUtf8(out, data, count);
        return true;
    }
    if (count > static_cast<size_t>(INT_MAX)) return false;
    const auto* in = reinterpret_cast<const char*>(data);
    const int n = static_cast<int>(count);
    const int units = MultiByteToWideChar(codePage, 0, in, n, nullptr, 0);
    if (units <= 0) return false;
    out.resize(static_cast<size_t>(units));
    const int written = MultiByteToWideChar(codePage, 0, in, n, reinterpret_cast<wchar_t*>(out.data()), units);
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return written > 0;
}

}  // namespace velmora
