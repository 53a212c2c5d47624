"""Damaged input inside the plug-in: real and generated files (every codec path, deflate,
big endian, sequences, a marker picture), truncated at many cut points and with random byte
changes in the manner of tests/dicom/damage_test.cpp, each opened (force-show bit set, so the
plain-image path is taken too), painted, stepped one frame and closed under wine64. None may
crash the host, take longer than SLOW_SECONDS (a hang), or leave anything held. The damaged set
is generated afresh from a fixed seed."""

import os
import random
import shutil

import hostlib as h

SLOW_SECONDS = 5.0
CUTS = 18        # truncations per file: half in the first 512 bytes, half over the rest
MUTATIONS = 14   # random changes per file (1 to 4 bytes each, mostly in the first 2048 bytes)
TELLING = [0x00, 0xFF, 0x7F, 0x80, 0xFE, 0xE0, 0x01]
SOURCES = ["CT_small.dcm", "MR_small_bigendian.dcm", "MR_small_RLE.dcm", "MR_small_jpeg_ls_lossless.dcm",
           "MR_small_jp2klossless.dcm", "JPEG2000.dcm", "SC_rgb_rle_2frame.dcm", "image_dfl.dcm", "rtplan.dcm",
           "nested_priv_SQ.dcm", "SC_rgb_jpeg_dcmtk.dcm", "JPGExtended.dcm", "no_meta.dcm", "UN_sequence.dcm"]


def damaged(name, data, rng):
    out = []
    size = len(data)
    cuts = sorted(set(rng.randrange(0, min(size, 512)) for _ in range(CUTS // 2)) |
                  set(rng.randrange(512, size) for _ in range(CUTS // 2) if size > 512))
    for cut in cuts:
        out.append((f"{name} cut at {cut}", data[:cut]))
    span = min(size, 2048)
    for m in range(MUTATIONS):
        d = bytearray(data)
        what = []
        for _ in range(rng.randint(1, 4)):
            at = rng.randrange(span if rng.randrange(4) else size)
            d[at] = rng.choice(TELLING) if rng.randrange(2) == 0 else rng.randrange(256)
            what.append(f"[{at}]={d[at]}")
        out.append((f"{name} mutation {m}: {' '.join(what)}", bytes(d)))
    return out


def main():
    h.require_all()
    ws = h.Workspace()
    try:
        rng = random.Random(20261216)
        originals = [(n, open(h.pydicom_file(n), "rb").read()) for n in SOURCES]
        multi = h.write_ct(ws.path("multi.dcm"), 64, 64, frames=3)
        originals.append(("generated 3-frame CT", open(multi, "rb").read()))
        marker = h.write_png(ws.path("marker.png"), h.test_picture(40, 30), marker=(h.winpath(multi) + "|2").encode())
        originals.append(("marker picture", open(marker, "rb").read()))
        cases = []
        for name, data in originals:
            cases.append((f"{name} undamaged", data))
            cases += damaged(name, data, rng)
        folder = ws.path("damaged")
        os.makedirs(folder)
        paths = []
        for i, (_, data) in enumerate(cases):
            path = os.path.join(folder, f"{i:04d}.dcm")
            with open(path, "wb") as f:
                f.write(data)
            paths.append(path)

        # Runs the list from a start index; a crash or hang names its input and the run goes on
        # after it.
        undamaged = [paths[i] for i, (name, _) in enumerate(cases) if name.endswith(" undamaged")]
        opened, reached, crashed, hung, slow = 0, 0, [], [], []
        start, resources = 0, []
        while start < len(paths):
            listing = ws.path("list.txt")
            with open(listing, "w", encoding="utf-8") as f:
                f.write("\n".join(h.winpath(p) for p in paths[start:]) + "\n")
            # Every undamaged file once first: the system's codecs keep a few handles after their
            # first use (registry keys, COM), which is not the plug-in's doing.
            warm_up = []
            for p in undamaged:
                warm_up += ["--cycle", 1, p]
            r = h.run_host(ws, ["--flags", 16] + warm_up + ["--resources", "warm", "--open-list", listing,
                                "--resources", "after"], timeout=120 + 2 * (len(paths) - start))
            done = {int(d["index"]): d for d in r.records("done")}
            reached += len(done)
            for i, d in done.items():
                opened += d.get("opened") == "1"
                if float(d.get("ms", 0)) > SLOW_SECONDS * 1000:
                    slow.append(f"{cases[start + i][0]} ({float(d['ms']) / 1000:.1f} s)")
            tried = [int(t["index"]) for t in r.records("try")]
            if r.code == 0 and "end" in r.lines:
                resources.append(r)
                break
            last = tried[-1] if tried else -1
            if last < 0 or last in done:
                h.check(False, f"host failed outside an input: exit {r.code}: {r.lines[-3:]}")
                break
            (hung if r.code == -1 else crashed).append(f"{cases[start + last][0]}: {r.lines[-1]}")
            start += last + 1
        h.check(reached + len(crashed) + len(hung) == len(cases),
                f"every input was tried to its end: {reached} done, {len(crashed) + len(hung)} crashed or hung, "
                f"of {len(cases)}")
        h.check(not crashed, f"inputs that crashed the plug-in: {crashed}")
        h.check(not hung and not slow, f"inputs that hung or were slow: {hung + slow}")
        h.check(opened >= len(originals), f"{opened} of {len(cases)} inputs opened")
        h.check(bool(resources), "the last run reached the end of the list and reported its resources")
        for r in resources:
            res = h.resource_records(r, "damaged inputs", ("warm", "after"),
                                     ("gdi", "window-dcs", "paints-open", "menus", "files", "views", "windows",
                                      "handles-probed"))
            if res is None:
                continue
            warm, after = res["warm"], res["after"]
            held = {k: after.get(k) for k in ("gdi", "window-dcs", "paints-open", "menus", "files", "views")}
            h.check(all(v == "0" for v in held.values()), f"nothing held after the damaged inputs: {held}")
            h.check(warm.get("windows") == after.get("windows"), "windows flat")
            h.check(abs(int(after["handles-probed"]) - int(warm["handles-probed"])) <= 2,
                    f"kernel handles {warm.get('handles-probed')} -> {after.get('handles-probed')}")
        print(f"   {len(cases)} inputs from {len(originals)} files: {opened} opened, {len(crashed)} crashed, "
              f"{len(hung)} hung, {len(slow)} slow")
    finally:
        ws.cleanup()
    h.finish("test_damage")


if __name__ == "__main__":
    main()
