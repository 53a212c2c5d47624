// Tag-tree construction and decoding (ISO/IEC 15444-1, B.10.2).
#include "pixel/j2k/j2k_tag_tree.h"

#include <cstddef>

namespace velmora {

// Lays out a tag tree as one flat vector, leaves first and root last, and decodes leaves from
// packet-header bits. Each level halves the one before, rounding up, so 3 x 2 leaves give 6 + 2 +
// 1 = 9 nodes. Decoding changes nodes in place, so later calls on the same tree resume from the
// bounds already learnt.
std::vector<TagTreeNode> buildTagTree(int32_t width, int32_t height) {
    std::vector<TagTreeNode> nodes;
    if (width <= 0 || height <= 0) return nodes;
    // Count the nodes first so that one allocation holds the tree.
    size_t total = 0;
    for (int32_t w = width, h = height;; w = (w + 1) / 2, h = (h + 1) / 2) {
        total += static_cast<size_t>(w) * static_cast<size_t>(h);
        if (w == 1 && h == 1) break;
    }
    nodes.resize(total);
    size_t levelStart = 0;
    for (int32_t w = width, h = height; !(w == 1 && h == 1); w = (w + 1) / 2, h = (h + 1) / 2) {
        const size_t nextStart = levelStart + static_cast<size_t>(w) * static_cast<size_t>(h);
        const int32_t nextWidth = (w + 1) / 2;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                nodes[levelStart + static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)].parent =
                    static_cast<int32_t>(nextStart + static_cast<size_t>(y / 2) * static_cast<size_t>(nextWidth) +
                                         static_cast<size_t>(x / 2));
        levelStart = nextStart;
    }
    return nodes;
}

void decodeTagTree(std::vector<TagTreeNode>& tree, int32_t leaf, int32_t threshold, J2kHeaderBits& bits) {
    // A tree of 2^15 x 2^15 leaves at most has 16 levels; code-block grids are far smaller.
    int32_t path[64];
    int32_t depth = 0;
    for (int32_t node = leaf; node >= 0 && depth < 64; node = tree[node].parent) path[depth++] = node;
    // The walk runs from root to leaf because a child is never below its parent: bound carries the
    // parent's minimum down.
    int32_t bound = 0;
    while (depth > 0) {
        TagTreeNode& node = tree[path[--depth]];
        if (node.lowerBound < bound)
            node.lowerBound = bound;
        else
            bound = node.lowerBound;
        // A 0 bit raises the bound, a 1 bit fixes the value. With threshold 3, bits 0, 0, 1 give
        // value 2; bits 0, 0, 0 stop at bound 3 with the value still open.
        while (bound < threshold && bound < node.value) {
            if (readHeaderBit(bits) != 0)
                node.value = bound;
            else
                ++bound;
        }
        node.lowerBound = bound;
    }
}

}  // namespace velmora
