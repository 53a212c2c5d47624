#pragma once
// Sizing and allocating frame buffers from 64-bit counts that come from the file.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

namespace velmora {

// a x b, or false when the product does not fit in 64 bits.
[[nodiscard]] constexpr bool multiplyChecked(uint64_t a, uint64_t b, uint64_t& product) noexcept {
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return false;
    product = a * b;
    return true;
}

// Resizes the vector to count value-initialised elements; false (vector left empty) when the
// count does not fit the address space (32-bit builds) or the memory is not there.
template <typename T>
[[nodiscard]] bool resizeChecked(std::vector<T>& vector, uint64_t count) noexcept {
    vector.clear();
    if (count > std::numeric_limits<size_t>::max() / sizeof(T) || count > vector.max_size()) return false;
    try {
        vector.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

}  // namespace velmora
