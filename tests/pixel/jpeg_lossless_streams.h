#pragma once
// Hand-made JPEG Lossless streams for the decoder tests: marker segments byte by byte, and
// entropy-coded data written from a list of differences (or from an image with the prediction
// rules of ITU-T T.81 H.1.2.1 as this system applies them, restart intervals included).
#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace velmora::test {

using Bytes = std::vector<uint8_t>;

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes segment(uint8_t code, const Bytes& payload) {
    const size_t length = payload.size() + 2;
    Bytes out;
    out.reserve(length + 2);
    out.insert(out.end(), {0xFF, code, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    for (uint8_t b : payload) out.push_back(b);
    return out;
}

inline const Bytes kSoi{0xFF, 0xD8};
inline const Bytes kEoi{0xFF, 0xD9};

// counts[k - 1] codes of length k, and the symbols in code order.
struct TableDefinition {
    std::array<uint8_t, 16> counts{};
    Bytes symbols;
};

// Categories 0 to 6 in 3 bits, 7 to 9 in 5, 10 to 12 in 7, 13 to 16 in 9.
inline TableDefinition standardTable() {
    TableDefinition definition;
    definition.counts[2] = 7;
    definition.counts[4] = 3;
    definition.counts[6] = 3;
    definition.counts[8] = 4;
    for (uint8_t s = 0; s <= 16; ++s) definition.symbols.push_back(s);
    return definition;
}

// Categories 0 to 16 in reverse order of length: a second, different table.
inline TableDefinition otherTable() {
    TableDefinition definition;
    definition.counts[1] = 1;  // category 1 in 2 bits
    definition.counts[2] = 2;  // 0 and 2 in 3 bits
    definition.counts[4] = 14;
    definition.symbols = {1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    return definition;
}

// A code that fills the code space exactly: category 2 in '0', 0 in '10', 3 in '110' and 1 in
// the all-ones '111'.
inline TableDefinition fullTable() {
    TableDefinition definition;
    definition.counts[0] = 1;
    definition.counts[1] = 1;
    definition.counts[2] = 2;
    definition.symbols = {2, 0, 3, 1};
    return definition;
}

inline Bytes dhtPayload(uint8_t classAndDestination, const TableDefinition& definition) {
    Bytes out{classAndDestination};
    out.insert(out.end(), definition.counts.begin(), definition.counts.end());
    out.insert(out.end(), definition.symbols.begin(), definition.symbols.end());
    return out;
}

inline Bytes dht(uint8_t classAndDestination, const TableDefinition& definition) {
    return segment(0xC4, dhtPayload(classAndDestination, definition));
}

inline Bytes sof(uint8_t code, int precision, int rows, int columns, const Bytes& sampling) {
    Bytes payload{static_cast<uint8_t>(precision), static_cast<uint8_t>(rows >> 8), static_cast<uint8_t>(rows),
                  static_cast<uint8_t>(columns >> 8), static_cast<uint8_t>(columns),
                  static_cast<uint8_t>(sampling.size())};
    for (size_t i = 0; i < sampling.size(); ++i) payload.insert(payload.end(), {static_cast<uint8_t>(i + 1), sampling[i], 0});
    return segment(code, payload);
}

inline Bytes sof3(int precision, int rows, int columns, int components = 1) {
    return sof(0xC3, precision, rows, columns, Bytes(static_cast<size_t>(components), 0x11));
}

// Table selector Td for each component.
inline Bytes sos(const Bytes& tables, int predictor, int pointTransform) {
    Bytes payload{static_cast<uint8_t>(tables.size())};
    for (size_t i = 0; i < tables.size(); ++i) payload.insert(payload.end(), {static_cast<uint8_t>(i + 1), static_cast<uint8_t>(tables[i] << 4)});
    payload.insert(payload.end(), {static_cast<uint8_t>(predictor), 0, static_cast<uint8_t>(pointTransform)});
    return segment(0xDA, payload);
}

inline Bytes dri(int interval) {
    return segment(0xDD, {static_cast<uint8_t>(interval >> 8), static_cast<uint8_t>(interval)});
}

// Entropy-coded data: bits most significant first, FF stuffed with 00, a partial byte padded
// with 1 bits before each restart marker and at the end.
struct EntropyWriter {
    Bytes bytes;
    uint32_t pending = 0;
    int pendingBits = 0;
    int restarts = 0;

    void put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            pending = pending << 1 | ((value >> i) & 1);
            if (++pendingBits == 8) emit();
        }
    }
    void emit() {
        bytes.push_back(static_cast<uint8_t>(pending));
        if (pending == 0xFF) bytes.push_back(0);
        pending = 0;
        pendingBits = 0;
    }
    void pad() {
        while (pendingBits != 0) put(1, 1);
    }
    void restart() {
        pad();
        bytes.insert(bytes.end(), {0xFF, static_cast<uint8_t>(0xD0 + restarts % 8)});
        ++restarts;
    }

    // Category and EXTEND bits of one difference (-32767 to 32768) with the definition's canonical codes.
    void difference(const TableDefinition& definition, int32_t value) {
        int category = 0;
        if (value == 32768) {
            category = 16;
        } else {
            for (int32_t magnitude = value < 0 ? -value : value; magnitude != 0; magnitude >>= 1) ++category;
        }
        uint32_t code = 0;
        size_t index = 0;
        for (int length = 1; length <= 16; ++length) {
            for (int n = 0; n < definition.counts[static_cast<size_t>(length - 1)]; ++n, ++index, ++code) {
                if (definition.symbols[index] == category) {
                    put(code, length);
                    if (category > 0 && category < 16) {
                        const int32_t bits = value >= 0 ? value : value + (1 << category) - 1;
                        put(static_cast<uint32_t>(bits), category);
                    }
                    return;
                }
            }
            code <<= 1;
        }
    }
};

// An image to encode: samples pixel-interleaved, already reduced by the point transform.
struct LosslessImage {
    int precision = 8;
    int rows = 1;
    int columns = 1;
    int components = 1;
    int predictor = 1;
    int pointTransform = 0;
    int restartInterval = 0;
    std::vector<uint16_t> samples;
};

// The differences of the image with the decoder's prediction rules, coded with definition, restart
// markers after every restartInterval pixels.
inline Bytes entropyOf(const LosslessImage& image, const TableDefinition& definition) {
    EntropyWriter writer;
    const int64_t x = image.columns;
    const int64_t nf = image.components;
    const int64_t pixels = x * image.rows;
    int64_t restartStart = 0;
    for (int64_t i = 0; i < pixels; ++i) {
        if (image.restartInterval != 0 && i != 0 && i % image.restartInterval == 0) {
            writer.restart();
            restartStart = i;
        }
        const int64_t column = i % x;
        for (int64_t j = 0; j < nf; ++j) {
            auto at = [&](int64_t pixel) { return int32_t{image.samples[static_cast<size_t>(pixel * nf + j)]}; };
            int32_t prediction = 0;
            if (i == restartStart) {
                prediction = 1 << (image.precision - image.pointTransform - 1);
            } else if (i - restartStart < x) {
                prediction = column == 0 ? 0 : at(i - 1);
            } else if (column == 0) {
                prediction = at(i - x);
            } else {
                const int32_t ra = at(i - 1), rb = at(i - x), rc = at(i - x - 1);
                switch (image.predictor) {
                    case 1: prediction = ra; break;
                    case 2: prediction = rb; break;
                    case 3: prediction = rc; break;
                    case 4: prediction = ra + rb - rc; break;
                    case 5: prediction = ra + ((rb - rc) >> 1); break;
                    case 6: prediction = rb + ((ra - rc) >> 1); break;
                    case 7: prediction = (ra + rb) >> 1; break;
                    default: prediction = 0; break;
                }
            }
            int32_t difference = (at(i) - prediction) & 0xFFFF;
            if (difference > 32768) difference -= 65536;
            writer.difference(definition, difference);
        }
    }
    writer.pad();
    return writer.bytes;
}

// A whole stream for the image: SOI, DRI (when restarting), DHT slot 0, SOF3, SOS, data, EOI.
inline Bytes losslessStream(const LosslessImage& image, const TableDefinition& definition = standardTable()) {
    Bytes stream = kSoi;
    if (image.restartInterval != 0) stream = concat({stream, dri(image.restartInterval)});
    return concat({stream, dht(0x00, definition), sof3(image.precision, image.rows, image.columns, image.components),
                   sos(Bytes(static_cast<size_t>(image.components), 0), image.predictor, image.pointTransform),
                   entropyOf(image, definition), kEoi});
}

// Entropy-coded data from differences given one by one (one component).
inline Bytes entropyOfDifferences(std::initializer_list<int32_t> differences, const TableDefinition& definition = standardTable()) {
    EntropyWriter writer;
    for (int32_t d : differences) writer.difference(definition, d);
    writer.pad();
    return writer.bytes;
}

}  // namespace velmora::test
