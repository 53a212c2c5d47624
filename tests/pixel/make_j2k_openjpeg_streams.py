#!/usr/bin/python3
"""Writes j2k_openjpeg_streams.h: small lossless JPEG 2000 codestreams made by OpenJPEG's
opj_compress from random 8-bit pictures, with those pictures and opj_decompress's own reduced
decodes, for the decoder's unit tests (real coefficients, so a decoder that ignored them fails).
Run from this folder: /usr/bin/python3 make_j2k_openjpeg_streams.py"""

import os
import subprocess
import tempfile

import numpy as np


def write_pgm(path, a):
    h, w = a.shape
    with open(path, "wb") as f:
        f.write(f"P5\n{w} {h}\n255\n".encode() + a.astype(np.uint8).tobytes())


def read_pgm(path):
    data = open(path, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:  # magic, width, height, maxval; '#' lines are comments
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    w, h = int(fields[1]), int(fields[2])
    return np.frombuffer(data[at + 1:at + 1 + w * h], np.uint8).reshape(h, w)


def array(name, ctype, values):
    body = ", ".join(str(int(v)) for v in values)
    return f"inline const std::vector<{ctype}> {name} = {{{body}}};\n"


def main():
    rng = np.random.default_rng(20261218)
    out = ["#pragma once\n",
           "// Made by make_j2k_openjpeg_streams.py with OpenJPEG's opj_compress and opj_decompress.\n",
           "#include <cstdint>\n#include <vector>\n\nnamespace velmora::test {\n\n"]
    with tempfile.TemporaryDirectory() as work:
        def encode(picture, options):
            source, stream = os.path.join(work, "in.pgm"), os.path.join(work, "out.j2k")
            write_pgm(source, picture)
            subprocess.run(["opj_compress", "-i", source, "-o", stream, *options], check=True, capture_output=True)
            return open(stream, "rb").read()

        def decode(stream, reduce):
            path, picture = os.path.join(work, "s.j2k"), os.path.join(work, "s.pgm")
            open(path, "wb").write(stream)
            subprocess.run(["opj_decompress", "-i", path, "-r", str(reduce), "-o", picture], check=True,
                           capture_output=True)
            return read_pgm(picture)

        # 9 x 5 at image offset x0 = 1, two decomposition levels.
        reducible = rng.integers(0, 256, (5, 9))
        stream = encode(reducible, ["-d", "1,0", "-n", "3"])
        assert (decode(stream, 0) == reducible).all()
        out.append("// opj_compress -d 1,0 -n 3: 9 x 5 samples, image offset x0 = 1, two decomposition levels.\n")
        out.append(array("kOpjReducibleStream", "uint8_t", stream))
        out.append(array("kOpjReducibleSource", "uint8_t", reducible.ravel()))
        for r in (1, 2):
            half = decode(stream, r)
            out.append(f"// opj_decompress -r {r}: {half.shape[1]} x {half.shape[0]}.\n")
            out.append(array(f"kOpjReducedBy{r}", "uint8_t", half.ravel()))
        # 6 x 4 at image offset x0 = 2 on 4 x 4 tiles from the origin: tile 0 holds the first two
        # columns only, tile 1 the other four.
        tiled = rng.integers(0, 256, (4, 6))
        stream = encode(tiled, ["-d", "2,0", "-t", "4,4", "-n", "2"])
        assert (decode(stream, 0) == tiled).all()
        out.append("// opj_compress -d 2,0 -t 4,4 -n 2: 6 x 4 samples in two tiles (2 and 4 columns).\n")
        out.append(array("kOpjTwoTileStream", "uint8_t", stream))
        out.append(array("kOpjTwoTileSource", "uint8_t", tiled.ravel()))
    out.append("\n}  // namespace velmora::test\n")
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "j2k_openjpeg_streams.h"), "w") as f:
        f.write("".join(out))


if __name__ == "__main__":
    main()
