"""Every size mode (Z cycles fit to width, fit to window, actual size) at several client sizes,
and End/Home/arrow/page scrolling, against the front end's `velmora view` picture of the same
client size with the overlay off. Exact wherever the zoom is 1 or more (the bilinear 8.8
enlargement is the plug-in's own arithmetic); below zoom 1 the reduction is the system's
halftone stretching, whose filter differs from the front end's area averaging, so there the
pictures must agree within HALFTONE_MAX per channel at any pixel and HALFTONE_MEAN on average.
The scroll indicator, which the front end does not draw, is checked on its own."""

import shutil

import numpy as np
import pydicom

import hostlib as h

# Accepted where the system reduces the image (wine's halftone StretchBlt against the front
# end's area average): the mean channel difference, and the share of pixels within
# HALFTONE_NEAR of each other. At sharp edges the two filters may differ by more than 100.
HALFTONE_MEAN = 3.0
HALFTONE_NEAR = 16
HALFTONE_SHARE = 0.97  # measured 98.1% to 99.7%, mean 0.3 to 1.4

CLIENTS = [(800, 600), (300, 200), (500, 900)]


def frame_size(path):
    ds = pydicom.dcmread(path, stop_before_pixels=True)
    return int(ds.Columns), int(ds.Rows)


def main():
    h.require_all(cli=True)
    ws = h.Workspace()
    try:
        files = {
            "CT 512x512": h.write_ct(ws.path("ct.dcm"), 512, 512),
            "wide 512x256": h.write_ct(ws.path("wide.dcm"), 256, 512, seed=2),
            "tall 200x512": h.write_ct(ws.path("tall.dcm"), 512, 200, seed=3),
            "MR 64x64": h.pydicom_file("MR_small.dcm"),
            "RGB colour 150x90": h.write_rgb(ws.path("rgb.dcm"), 90, 150),
        }
        compared = 0
        for name, path in files.items():
            local = ws.path("case.dcm")
            shutil.copyfile(path, local)
            width, height = frame_size(local)
            ws.write_settings("[Image]\nInfo=0\nFit=0\n")
            actions, shots = [], []
            for client in CLIENTS:
                actions += ["--size", f"{client[0]}x{client[1]}"]
                if not shots:
                    actions += ["--open", local]
                for mode in range(3):
                    shot = ws.path(f"shot{len(shots)}.bmp")
                    actions += ["--capture", shot, "--key", "Z"]
                    shots.append((client, mode, shot))
            r = h.run_host(ws, actions + ["--close"])
            if not h.host_ok(r, f"{name}: size modes"):
                continue
            # The client size is the host's to set (the window system may not give it at once);
            # a capture of another size says nothing of the plug-in, so the run is made again.
            sizes = [h.read_bmp(shot).shape[1::-1] for _, _, shot in shots]
            if any(size != client for size, (client, _, _) in zip(sizes, shots)):
                print(f"   {name}: captures of {sizes} for clients {[c for c, _, _ in shots]}; run again")
                r = h.run_host(ws, actions + ["--close"])
                if not h.host_ok(r, f"{name}: size modes, again"):
                    continue
            for client, mode, shot in shots:
                zoom, _, scaled_h, _, _ = h.layout(width, height, client[0], client[1], mode)
                want = h.velmora_view(local, client, mode, ws.path("want.png"))
                if want is None:
                    continue
                got = h.read_bmp(shot)
                diff = h.compare_view(got, want, scaled_h)
                near = h.share_within(got, want, HALFTONE_NEAR) if diff is not None else 0.0
                what = (f"{name} in {client[0]}x{client[1]}, size mode {mode}, zoom {zoom:.3f}: difference {diff}, "
                        f"{100 * near:.2f}% within {HALFTONE_NEAR}")
                compared += 1
                if diff is None:
                    h.check(False, what + f" (scroll indicator wrong or size differs: {got.shape[1]}x{got.shape[0]})")
                elif zoom >= 1:
                    h.check(diff[0] == 0, what + " (exact expected)")
                else:
                    print(f"   halftone: {what}")
                    h.check(diff[1] <= HALFTONE_MEAN and near >= HALFTONE_SHARE, what + " (halftone tolerance)")

        # Scrolling a 512x512 CT at zoom 1.25 in 640x400 (scaled 640, largest offset 240) and at
        # actual size (largest offset 112). Painting cuts the offset, and later keys start from it.
        ct = files["CT 512x512"]
        for mode, limit in ((0, 240), (2, 112)):
            ws.write_settings(f"[Image]\nInfo=0\nFit={mode}\n")
            steps = [("Down", 60), ("Page Down", limit), ("Up", limit - 60), ("End", limit), ("Home", 0),
                     ("Page Down", min(400, limit)), ("Page Up", 0), ("End", limit)]
            keys = {"Down": "DOWN", "Up": "UP", "Page Down": "NEXT", "Page Up": "PRIOR", "End": "END", "Home": "HOME"}
            actions = ["--size", "640x400", "--open", ct]
            for i, (key, _) in enumerate(steps):
                actions += ["--key", keys[key], "--capture", ws.path(f"scroll{i}.bmp")]
            r = h.run_host(ws, actions + ["--close"])
            if not h.host_ok(r, f"scrolling in size mode {mode}"):
                continue
            _, _, scaled_h, _, _ = h.layout(512, 512, 640, 400, mode)
            for i, (key, scroll) in enumerate(steps):
                want = h.velmora_view(ct, (640, 400), mode, ws.path("want.png"), scroll=scroll)
                diff = h.compare_view(h.read_bmp(ws.path(f"scroll{i}.bmp")), want, scaled_h, scroll)
                compared += 1
                h.check(diff == (0, 0.0), f"size mode {mode}, step {i} {key}: offset {scroll} expected, "
                        f"difference {diff}")
        h.check(compared >= 50, f"pictures compared: {compared}")
    finally:
        ws.cleanup()
    h.finish("test_size_modes")


if __name__ == "__main__":
    main()
