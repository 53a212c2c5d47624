#pragma once
// The one catch of a decoder's entry point: nothing thrown inside (allocation, a library
// function) may cross into its caller, and a failure of either kind leaves no output behind.
#include <vector>

namespace velmora {

template <typename T, typename Decode>
[[nodiscard]] bool decodeContained(std::vector<T>& output, Decode&& decode) noexcept {
    output.clear();
    try {
        if (decode()) return true;
    } catch (...) {
        // A failure is a false result, as every other failure of a decoder.
    }
    output.clear();
    return false;
}

}  // namespace velmora
