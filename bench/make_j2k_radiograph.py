"""Writes a 2048 x 2048 12-bit radiograph-like DICOM file with a lossless JPEG 2000 frame (made by
GDCM's gdcmconv from a native file) for the thumbnail benchmark. Usage: make_j2k_radiograph.py OUT"""

import os
import subprocess
import sys
import tempfile

import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid


def main():
    out = sys.argv[1]
    side = 2048
    y, x = np.mgrid[0:side, 0:side].astype(np.float64)
    # Soft tissue falling off towards the edges, ribs as bright bands, film-like noise.
    body = 2600 * np.exp(-(((x - side / 2) / (side * 0.38)) ** 2 + ((y - side / 2) / (side * 0.45)) ** 2))
    ribs = 500 * (np.sin(y / 37.0 + 0.2 * np.sin(x / 150.0)) > 0.6)
    noise = np.random.default_rng(7).normal(0, 25, (side, side))
    pixels = np.clip(body + ribs * (body > 800) + 300 + noise, 0, 4095).astype(np.uint16)

    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.1.1"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "DX"
    ds.Rows = ds.Columns = side
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated = 16
    ds.BitsStored = 12
    ds.HighBit = 11
    ds.PixelRepresentation = 0
    ds.PixelData = pixels.tobytes()
    with tempfile.TemporaryDirectory() as work:
        native = os.path.join(work, "native.dcm")
        ds.is_little_endian = True
        ds.is_implicit_VR = False
        ds.save_as(native, write_like_original=False)
        subprocess.run(["gdcmconv", "--j2k", native, out], check=True)


if __name__ == "__main__":
    main()
