#pragma once
// The built-in decoders, one per family of transfer syntaxes; each returns false on any failure.
//
// The contract they all keep: data/count are the frame's compressed bytes; on success output
// holds rows x columns x samplesPerPixel samples, pixel-interleaved, each in bitsAllocated / 8
// bytes, little endian, right-aligned; bytes not written are 0. A codec folder knows nothing of
// DICOM: it is handed bytes and the frame's shape, and the dispatch in this folder routes each
// transfer syntax to it.
#include "pixel/j2k/j2k_decoder.h"
#include "pixel/jpeg/dct/jpeg_dct_decoder.h"
#include "pixel/jpeg/lossless/jpeg_lossless_decoder.h"
#include "pixel/jpegls/jpegls_decoder.h"
#include "pixel/rle/rle_decoder.h"
