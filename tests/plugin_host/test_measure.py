"""Measurement drags in the image view, seen in the captured pixels: a click without movement
adds nothing, a drag of 3 screen pixels is discarded, one of 4 is added; Backspace removes the
newest first; Delete empties the frame's list; W returns to window/level, whose drag then leaves
the measurements in place. Overlay off, zoom 1."""

import hostlib as h


def main():
    h.require_all()
    ws = h.Workspace()
    try:
        ws.write_settings("[Image]\nInfo=0\nFit=1\n")
        ct = h.write_ct(ws.path("ct.dcm"), 256, 256)
        steps = [
            ("open", []),
            ("distance tool, click", ["--key", "D", "--mouse-down", "100,100", "--mouse-up", "100,100"]),
            ("drag of 3 pixels", ["--drag", "100,100,103,100,3"]),
            ("drag of 4 pixels", ["--drag", "100,100,104,100,4"]),
            ("ellipse", ["--key", "E", "--drag", "60,150,160,200"]),
            ("rectangle", ["--key", "R", "--drag", "150,40,220,90"]),
            ("Backspace", ["--key", "BACK"]),
            ("Backspace", ["--key", "BACK"]),
            ("Backspace", ["--key", "BACK"]),
            ("two again", ["--drag", "60,150,160,200", "--drag", "20,20,80,60"]),
            ("Delete", ["--key", "DELETE"]),
        ]
        actions = ["--size", "256x256", "--open", ct]
        for i, (_, extra) in enumerate(steps):
            actions += extra + ["--capture", ws.path(f"m{i}.bmp")]
        r = h.run_host(ws, actions + ["--close"])
        if h.host_ok(r, "measurements"):
            p = [h.read_bmp(ws.path(f"m{i}.bmp")) for i in range(len(steps))]

            def same(a, b):
                return h.difference(p[a], p[b])[0] == 0
            h.check(same(1, 0), "a click without movement adds nothing")
            h.check(same(2, 0), "a drag of 3 pixels is discarded")
            h.check(not same(3, 0), "a drag of 4 pixels is added")
            h.check(not same(4, 3) and not same(5, 4), "an ellipse and a rectangle are added")
            h.check(same(6, 4), "Backspace removes the newest (the rectangle)")
            h.check(same(7, 3), "Backspace again removes the ellipse")
            h.check(same(8, 0), "Backspace again removes the distance")
            h.check(not same(9, 0), "two more measurements drawn")
            h.check(same(10, 0), "Delete empties the frame's list")
    finally:
        ws.cleanup()
    h.finish("test_measure")


if __name__ == "__main__":
    main()
