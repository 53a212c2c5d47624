"""Window/level by dragging in the image view: right widens the window (less contrast), down
raises the centre (darker), a double-click and the middle button reset it; the drag changes
the captured pixels and the reset restores them exactly."""

import numpy as np

import hostlib as h


def main():
    h.require_all()
    ws = h.Workspace()
    try:
        ws.write_settings("[Image]\nInfo=0\nFit=1\n")
        ct = h.write_ct(ws.path("ct.dcm"), 256, 256)
        cap = [ws.path(f"wl{i}.bmp") for i in range(6)]
        r = h.run_host(ws, ["--size", "256x256", "--open", ct, "--capture", cap[0],
                            "--drag", "50,50,250,50", "--capture", cap[1],
                            "--drag", "50,50,50,150", "--capture", cap[2],
                            "--dblclick", "60,60", "--capture", cap[3],
                            "--drag", "30,30,130,100", "--capture", cap[4],
                            "--middle", "60,60", "--capture", cap[5], "--close"])
        if h.host_ok(r, "window/level drag"):
            p = [h.read_bmp(c).astype(np.float64) for c in cap]
            body = (slice(40, 220), slice(40, 220))
            h.check(h.difference(p[0], p[1])[0] > 0, "dragging right changes the pixels")
            h.check(p[1][body].std() < p[0][body].std(), f"dragging right widens the window: contrast "
                    f"{p[0][body].std():.1f} -> {p[1][body].std():.1f}")
            h.check(p[2][body].mean() < p[1][body].mean(), f"dragging down raises the centre: mean "
                    f"{p[1][body].mean():.1f} -> {p[2][body].mean():.1f}")
            h.check(h.difference(p[3], p[0])[0] == 0, "a double-click resets the window exactly")
            h.check(h.difference(p[4], p[0])[0] > 0, "a diagonal drag changes the pixels again")
            h.check(h.difference(p[5], p[0])[0] == 0, "the middle button resets the window exactly")
    finally:
        ws.cleanup()
    h.finish("test_window_level")


if __name__ == "__main__":
    main()
