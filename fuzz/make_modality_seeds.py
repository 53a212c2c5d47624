"""Small seed files for the load fuzzer's modality paths, written with pydicom: an enhanced
multi-frame image with shared and per-frame rescale, a Modality LUT with a signed first mapped
value, pixel padding, 1-bit frames (native and RLE), float and double float frames, and overlay planes
(separate and embedded) with VOI LUTs, windows and ultrasound regions; and for the colour paths
16-bit RGB (planar, big endian) and palette colour from segmented tables.

Usage: /usr/bin/python3 fuzz/make_modality_seeds.py CORPUS-DIRECTORY
"""

import os
import sys

import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate
from pydicom.pixel_data_handlers.util import pack_bits
from pydicom.sequence import Sequence


def save(folder, name, ds, syntax="1.2.840.10008.1.2.1"):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = "1.2.3"
    meta.TransferSyntaxUID = syntax
    ds.file_meta = meta
    ds.is_little_endian = syntax != "1.2.840.10008.1.2.2"
    ds.is_implicit_VR = syntax == "1.2.840.10008.1.2"
    ds.save_as(os.path.join(folder, name), write_like_original=False)


def grey(rows, cols, bits, signed=0, frames=None):
    ds = Dataset()
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    if frames:
        ds.NumberOfFrames = frames
    ds.Rows, ds.Columns = rows, cols
    ds.BitsAllocated = ds.BitsStored = bits
    ds.HighBit = bits - 1
    ds.PixelRepresentation = signed
    return ds


def rescale_group(intercept):
    item = Dataset()
    item.RescaleIntercept, item.RescaleSlope = intercept, "1"
    group = Dataset()
    group.PixelValueTransformationSequence = Sequence([item])
    return group


def main(folder):
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(1)
    ds = grey(6, 5, 16, 1, frames=3)
    ds.PixelPaddingValue = -2000
    ds.PixelData = rng.integers(-2100, 2000, (3, 6, 5), dtype=np.int16).tobytes()
    ds.SharedFunctionalGroupsSequence = Sequence([rescale_group("-1024")])
    ds.PerFrameFunctionalGroupsSequence = Sequence([rescale_group("10"), Dataset()])
    save(folder, "seed_enhanced.dcm", ds)
    for syntax, suffix in (("1.2.840.10008.1.2.1", "le"), ("1.2.840.10008.1.2", "implicit")):
        ds = grey(6, 5, 16, 1)
        ds.PixelData = rng.integers(-50, 50, (6, 5), dtype=np.int16).tobytes()
        item = Dataset()
        item.LUTDescriptor = [64, -20, 16]
        item.LUTData = rng.integers(0, 65536, 64, dtype="<u2").tobytes()
        ds.ModalityLUTSequence = Sequence([item])
        save(folder, f"seed_lut_{suffix}.dcm", ds, syntax)
    ds = grey(7, 5, 1, frames=3)
    ds.PixelData = pack_bits(rng.integers(0, 2, (3, 7, 5), dtype=np.uint8))
    save(folder, "seed_bits.dcm", ds)
    ds = grey(4, 4, 1)
    header = np.zeros(16, dtype="<u4")
    header[0], header[1] = 1, 64
    ds.PixelData = encapsulate([header.tobytes() + b"\x01\xa5\x3c\x00"])
    ds["PixelData"].is_undefined_length = True
    save(folder, "seed_bits_rle.dcm", ds, "1.2.840.10008.1.2.5")
    for keyword, vr, dtype in (("FloatPixelData", "OF", "<f4"), ("DoubleFloatPixelData", "OD", "<f8")):
        ds = grey(3, 3, 32 if vr == "OF" else 64, frames=2)
        values = rng.normal(0, 10, 18).astype(dtype)
        values[:3] = [np.nan, np.inf, -np.inf]
        setattr(ds, keyword, values.tobytes())
        ds[keyword].VR = vr
        save(folder, f"seed_{keyword}.dcm", ds)

    # Overlays: a separate 1-bit plane over two frames, and one embedded in the high bits of the
    # pixel cells; with ultrasound regions and VOI LUTs beside them, which the viewer's set-up reads.
    ds = grey(8, 9, 16, frames=2)
    ds.BitsStored, ds.HighBit = 12, 11
    ds.PixelData = rng.integers(0, 65536, (2, 8, 9), dtype="<u2").tobytes()
    ds.add_new(0x60000010, "US", 8)
    ds.add_new(0x60000011, "US", 9)
    ds.add_new(0x60000015, "IS", "2")
    ds.add_new(0x60000040, "CS", "G")
    ds.add_new(0x60000050, "SS", [2, 0])
    ds.add_new(0x60000100, "US", 1)
    ds.add_new(0x60000102, "US", 0)
    ds.add_new(0x60003000, "OW", pack_bits(rng.integers(0, 2, 2 * 8 * 9 + 6, dtype=np.uint8)))
    ds.add_new(0x60020010, "US", 8)
    ds.add_new(0x60020011, "US", 9)
    ds.add_new(0x60020040, "CS", "R")
    ds.add_new(0x60020050, "SS", [1, 1])
    ds.add_new(0x60020100, "US", 16)
    ds.add_new(0x60020102, "US", 14)
    voi = Dataset()
    voi.LUTDescriptor = [16, 0, 8]
    voi.LUTData = rng.integers(0, 256, 16, dtype="<u2").tobytes()
    ds.VOILUTSequence = Sequence([voi])
    ds.WindowCenter, ds.WindowWidth = ["2048", "100"], ["4096", "50"]
    ds.VOILUTFunction = "SIGMOID"
    region = Dataset()
    region.RegionSpatialFormat = 1
    region.RegionDataType = 1
    region.RegionFlags = 0
    region.RegionLocationMinX0, region.RegionLocationMinY0 = 0, 0
    region.RegionLocationMaxX1, region.RegionLocationMaxY1 = 8, 7
    region.PhysicalUnitsXDirection = region.PhysicalUnitsYDirection = 3
    region.PhysicalDeltaX = region.PhysicalDeltaY = 0.05
    ds.SequenceOfUltrasoundRegions = Sequence([region])
    save(folder, "seed_overlays.dcm", ds)
    ds = grey(5, 4, 16, frames=2)
    ds.SamplesPerPixel, ds.PhotometricInterpretation, ds.PlanarConfiguration = 3, "RGB", 1
    ds.BitsStored, ds.HighBit = 12, 11
    ds.PixelData = rng.integers(0, 4200, (2, 3, 5, 4)).astype(">u2").tobytes()
    save(folder, "seed_rgb16_planar_be.dcm", ds, "1.2.840.10008.1.2.2")
    ds = grey(4, 4, 8)
    ds.PhotometricInterpretation = "PALETTE COLOR"
    ds.RedPaletteColorLookupTableDescriptor = [256, 0, 16]
    ds.GreenPaletteColorLookupTableDescriptor = [16, 4, 16]
    ds.BluePaletteColorLookupTableDescriptor = [0, 0, 16]
    tables = ([0, 2, 0, 500, 1, 254, 65535], [0, 1, 9000, 1, 7, 100, 2, 2, 0, 0], [0, 3, 1, 2, 3, 2, 1, 0, 0])
    for colour, table in zip(("Red", "Green", "Blue"), tables):
        setattr(ds, f"Segmented{colour}PaletteColorLookupTableData", np.array(table, dtype="<u2").tobytes())
    ds.PixelData = rng.integers(0, 256, 16, dtype=np.uint8).tobytes()
    save(folder, "seed_segmented_palette.dcm", ds)


if __name__ == "__main__":
    main(sys.argv[1])
