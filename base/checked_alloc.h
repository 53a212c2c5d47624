#pragma once
// Sizing and allocating frame buffers from counts and values that come from the file.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "base/large_pages.h"

namespace velmora {

// a x b, or false when the product does not fit in 64 bits.
[[nodiscard]] constexpr bool multiplyChecked(uint64_t a, uint64_t b, uint64_t& product) noexcept {
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return false;
    product = a * b;
    return true;
}

// Bytes of one frame: cell x samplesPerPixel x pixels, or false when it overflows 64 bits.
[[nodiscard]] constexpr bool frameByteCount(int32_t cellBytes, int32_t samplesPerPixel, uint64_t pixelCount,
                                            uint64_t& bytes) noexcept {
    uint64_t perPixel = 0;
    return multiplyChecked(static_cast<uint64_t>(cellBytes), static_cast<uint64_t>(samplesPerPixel), perPixel) &&
           multiplyChecked(perPixel, pixelCount, bytes);
}

// Truncation toward zero that saturates instead of overflowing (values come from the file).
[[nodiscard]] constexpr int32_t truncateToInt32(double value) noexcept {
    if (value != value) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Room for count elements without changing the contents; false when the memory is not there.
template <typename T>
[[nodiscard]] bool reserveChecked(std::vector<T>& vector, uint64_t count) noexcept {
    if (count > std::numeric_limits<size_t>::max() / sizeof(T) || count > vector.max_size()) return false;
    try {
        vector.reserve(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

// The vector emptied with room for count elements that are written next, all of them: a
// frame-sized room gets the large-page hint before that first write. False as reserveChecked.
template <typename T>
[[nodiscard]] bool reserveForWriting(std::vector<T>& vector, uint64_t count) noexcept {
    vector.clear();
    if (!reserveChecked(vector, count)) return false;
    if (count * sizeof(T) >= kLargePageBytes) adviseLargePages(vector.data(), static_cast<size_t>(count) * sizeof(T));
    return true;
}

// A vector given its room by reserveForWriting, grown to count elements just before they are
// written: growing a step at a time keeps each step's value-initialisation in cache, instead of
// a pass over the whole cold buffer ahead of the writes. count stays within the room, so this
// neither allocates nor throws.
template <typename T>
void growForWriting(std::vector<T>& vector, size_t count) noexcept {
    if (vector.size() < count) vector.resize(count);
}

// The vector becomes count elements that write(first, n, out) fills, n at a time into out: each
// block is grown just before it is written (as growForWriting), so nothing is zero-filled in a
// pass of its own. Blocks start at multiples of `unit` elements (3 for the bytes of RGB pixels).
// False as reserveChecked (vector left empty).
template <typename T, typename Write>
[[nodiscard]] bool writeInBlocks(std::vector<T>& vector, uint64_t count, Write&& write, uint64_t unit = 1) {
    if (!reserveForWriting(vector, count)) return false;
    constexpr uint64_t kBlockBytes = 64u << 10;
    const uint64_t perBlock = kBlockBytes / sizeof(T) / unit;
    const uint64_t block = (perBlock > 0 ? perBlock : 1) * unit;
    for (uint64_t first = 0; first < count; first += block) {
        const size_t n = static_cast<size_t>(count - first < block ? count - first : block);
        growForWriting(vector, static_cast<size_t>(first) + n);
        write(first, n, vector.data() + first);
    }
    return true;
}

// Resizes the vector to count value-initialised elements; false (vector left empty) when the
// count does not fit the address space (32-bit builds) or the memory is not there.
template <typename T>
[[nodiscard]] bool resizeChecked(std::vector<T>& vector, uint64_t count) noexcept {
    static_assert(std::is_nothrow_default_constructible_v<T>, "the resize within the room must not throw");
    if (!reserveForWriting(vector, count)) return false;
    vector.resize(static_cast<size_t>(count));  // within the reserved room: no allocation
    return true;
}

// The vector becomes a copy of [first, last); false (vector left empty) when the memory is not there.
template <typename T>
[[nodiscard]] bool assignChecked(std::vector<T>& vector, const T* first, const T* last) noexcept {
    vector.clear();
    if (!reserveChecked(vector, static_cast<uint64_t>(last - first))) return false;
    vector.assign(first, last);  // within the reserved room: no allocation
    return true;
}

// The vector becomes count copies of value; false (vector left empty) when the memory is not there.
template <typename T>
[[nodiscard]] bool assignChecked(std::vector<T>& vector, uint64_t count, const T& value) noexcept {
    vector.clear();
    if (!reserveChecked(vector, count)) return false;
    vector.assign(static_cast<size_t>(count), value);  // within the reserved room: no allocation
    return true;
}

}  // namespace velmora
