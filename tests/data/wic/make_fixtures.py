#!/usr/bin/python3
"""Makes the fixtures of tests/pixel/win32_system_codec_test.cpp (run with Debian's python3).

For each baseline JPEG below, the pixels that libjpeg-turbo (through Pillow, the same library as
the Linux build's image codecs) decodes are stored as a gzip-compressed binary PGM or PPM, so the
Windows test can hold the Windows Imaging Component to them. One grey JPEG of odd size is made
here too, since pydicom's data has no 8-bit grey baseline JPEG.
"""
import gzip
import io
import os

from PIL import Image
import pydicom
from pydicom.encaps import generate_pixel_data_frame

PYDICOM = "/usr/lib/python3/dist-packages/pydicom/data/test_files/"
HERE = os.path.dirname(os.path.abspath(__file__))
FILES = [
    "SC_rgb_jpeg_dcmtk.dcm",  # YCbCr (JFIF)
    "SC_rgb_small_odd_jpeg.dcm",  # 3 x 3, YCbCr
    "SC_jpeg_no_color_transform.dcm",  # RGB components named R, G, B, no JFIF or Adobe marker
    "SC_rgb_jpeg_app14_dcmd.dcm",  # RGB with an Adobe marker, transform 0
]


def save_expected(name, image):
    kind = b"P5" if image.mode == "L" else b"P6"
    header = b"%s\n%d %d\n255\n" % (kind, image.size[0], image.size[1])
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(gzip.compress(header + image.tobytes(), 9, mtime=0))


def main():
    for name in FILES:
        frame = next(generate_pixel_data_frame(pydicom.dcmread(PYDICOM + name).PixelData))
        image = Image.open(io.BytesIO(frame))
        image.load()
        save_expected(name.replace(".dcm", ".ppm.gz"), image)

    grey = Image.new("L", (37, 21))
    grey.putdata([(x * 7 + y * 11 + (40 if (x // 5 + y // 3) % 2 else 0)) % 256 for y in range(21) for x in range(37)])
    path = os.path.join(HERE, "grey_37x21.jpg")
    grey.save(path, quality=85)
    decoded = Image.open(path)
    decoded.load()
    save_expected("grey_37x21.pgm.gz", decoded)


if __name__ == "__main__":
    main()
