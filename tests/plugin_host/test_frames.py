"""Frame stepping with the arrows and the wheel, compared with the front end's picture of each
frame: Right/Left step and stop at the ends; the wheel steps frames while the image fits the
window (a fine-grained delta still steps one frame); on a taller image it scrolls 80 pixels a
notch, a fine delta does not scroll, and Shift+wheel steps frames. A marker frame beyond the
last frame opens the last one."""

import hostlib as h

CLIENT = (640, 480)


def main():
    h.require_all(cli=True)
    ws = h.Workspace()
    try:
        multi = h.write_ct(ws.path("multi.dcm"), 64, 64, frames=3)
        views = {}

        def want(frame, mode, scroll=0):
            key = (frame, mode, scroll)
            if key not in views:
                views[key] = h.velmora_view(multi, CLIENT, mode, ws.path(f"w{frame}_{mode}_{scroll}.png"), scroll, frame)
            return views[key]

        # Fit to window: 64x64 in 640x480 is 480x480, it fits, so the wheel steps frames.
        ws.write_settings("[Image]\nInfo=0\nFit=1\n")
        steps = [("open", [], 0), ("Right", ["--key", "RIGHT"], 1), ("Right", ["--key", "RIGHT"], 2),
                 ("Right at the last frame", ["--key", "RIGHT"], 2), ("Left", ["--key", "LEFT"], 1),
                 ("Left", ["--key", "LEFT"], 0), ("Left at the first frame", ["--key", "LEFT"], 0),
                 ("wheel down", ["--wheel", "-120"], 1), ("wheel up", ["--wheel", "120"], 0),
                 ("fine wheel down", ["--wheel", "-30"], 1), ("fine wheel up", ["--wheel", "40"], 0)]
        actions = ["--size", f"{CLIENT[0]}x{CLIENT[1]}", "--open", multi]
        for i, (_, extra, _) in enumerate(steps):
            actions += extra + ["--capture", ws.path(f"fit{i}.bmp")]
        r = h.run_host(ws, actions + ["--close"])
        if h.host_ok(r, "frame stepping, fit to window"):
            distinct = [want(f, 1) for f in range(3)]
            h.check(all(h.difference(distinct[a], distinct[b])[0] > 0 for a, b in ((0, 1), (1, 2), (0, 2))),
                    "the three frames look different")
            for i, (name, _, frame) in enumerate(steps):
                diff = h.compare_view(h.read_bmp(ws.path(f"fit{i}.bmp")), want(frame, 1), scaled_h=480)
                h.check(diff == (0, 0.0), f"{name}: frame {frame} expected, difference {diff}")

        # Fit to width: 640x640 in a 480-pixel-high window; the wheel scrolls, Shift+wheel steps.
        ws.write_settings("[Image]\nInfo=0\nFit=0\n")
        steps = [("open", [], 0, 0), ("wheel down scrolls 80", ["--wheel", "-120"], 0, 80),
                 ("fine wheel does not scroll", ["--wheel", "-60"], 0, 80),
                 ("two notches", ["--wheel", "-240"], 0, 160), ("Shift+wheel steps", ["--wheel", "shift+-120"], 1, 160),
                 ("wheel up", ["--wheel", "120"], 1, 80)]
        actions = ["--size", f"{CLIENT[0]}x{CLIENT[1]}", "--open", multi]
        for i, (_, extra, _, _) in enumerate(steps):
            actions += extra + ["--capture", ws.path(f"tall{i}.bmp")]
        r = h.run_host(ws, actions + ["--close"])
        if h.host_ok(r, "wheel on a tall image"):
            for i, (name, _, frame, scroll) in enumerate(steps):
                diff = h.compare_view(h.read_bmp(ws.path(f"tall{i}.bmp")), want(frame, 0, scroll), 640, scroll)
                h.check(diff == (0, 0.0), f"{name}: frame {frame} at scroll {scroll} expected, difference {diff}")
        # A marker naming frame 7 of this 3-frame file opens it at its last frame (2).
        ws.write_settings("[Image]\nInfo=0\nFit=1\n")
        marker = h.write_png(ws.path("marker7.png"), h.test_picture(), marker=(h.winpath(multi) + "|7").encode())
        r = h.run_host(ws, ["--size", f"{CLIENT[0]}x{CLIENT[1]}", "--open", marker, "--capture", ws.path("m7.bmp"),
                            "--close"])
        if h.host_ok(r, "marker frame 7"):
            diff = h.compare_view(h.read_bmp(ws.path("m7.bmp")), want(2, 1), scaled_h=480)
            h.check(diff == (0, 0.0), f"marker frame 7 of 3 opens frame 2: difference {diff}")
    finally:
        ws.cleanup()
    h.finish("test_frames")


if __name__ == "__main__":
    main()
