"""Cine and the next file: C plays a multi-frame file as a loop (every capture shows one of its
frames, and they change), C again or Space stops it on the frame shown; ListLoadNextW shows the
next file in the same viewer, keeps the size mode and a window chosen by hand when the next file
has the same modality (not when it has another), and refuses a file that is not an image. A
sparse 2 GB stack of 4000 frames opens, steps to its last frame and back, and plays."""

import os

import hostlib as h

CLIENT = (640, 480)
SPARSE_FRAMES = 4000


def main():
    h.require_all(cli=True)
    ws = h.Workspace()
    try:
        multi = h.write_ct(ws.path("multi.dcm"), 64, 64, frames=3)
        other = h.write_ct(ws.path("other.dcm"), 64, 48, frames=1, seed=2)
        with open(ws.path("notes.dcm"), "wb") as f:
            f.write(b"not an image" * 100)
        ws.write_settings("[Image]\nInfo=0\nFit=1\n")
        frames = [h.velmora_view(multi, CLIENT, 1, ws.path(f"f{k}.png"), 0, k) for k in range(3)]

        def frame_of(capture):
            got = h.read_bmp(capture)
            for k, want in enumerate(frames):
                if h.compare_view(got, want, scaled_h=480) == (0, 0.0):
                    return k
            return None

        for stop, key in (("C again", "C"), ("Space", "SPACE")):
            actions = ["--size", f"{CLIENT[0]}x{CLIENT[1]}", "--open", multi, "--key", "C"]
            for i in range(5):
                actions += ["--wait", "230", "--capture", ws.path(f"play{i}.bmp")]
            actions += ["--key", key, "--capture", ws.path("stop0.bmp"), "--wait", "400",
                        "--capture", ws.path("stop1.bmp"), "--close"]
            r = h.run_host(ws, actions)
            if h.host_ok(r, f"cine, stopped by {stop}"):
                shown = [frame_of(ws.path(f"play{i}.bmp")) for i in range(5)]
                h.check(all(k is not None for k in shown), f"every capture while playing is a frame: {shown}")
                h.check(len(set(shown)) >= 2, f"the frames change while playing: {shown}")
                still = [frame_of(ws.path("stop0.bmp")), frame_of(ws.path("stop1.bmp"))]
                h.check(still[0] is not None and still[0] == still[1], f"{stop} stops on the frame shown: {still}")

        want_other = h.velmora_view(other, CLIENT, 1, ws.path("other.png"))
        r = h.run_host(ws, ["--size", f"{CLIENT[0]}x{CLIENT[1]}", "--open", multi, "--key", "RIGHT",
                            "--load-next", other, "--capture", ws.path("next.bmp"),
                            "--load-next", ws.path("notes.dcm"), "--capture", ws.path("refused.bmp"),
                            "--load-next", multi, "--capture", ws.path("back.bmp"), "--close"])
        if h.host_ok(r, "ListLoadNextW"):
            results = [line for line in r.lines if line.startswith("load-next result=")]
            h.check(results == ["load-next result=0", "load-next result=1", "load-next result=0"],
                    f"next file, a file that is no image, the first again: {results}")
            for name, want, scaled in (("next.bmp", want_other, 480), ("refused.bmp", want_other, 480),
                                       ("back.bmp", frames[0], 480)):
                diff = h.compare_view(h.read_bmp(ws.path(name)), want, scaled_h=scaled)
                h.check(diff == (0, 0.0), f"{name}: difference {diff}")

        # A window set by hand (the Brain preset from the context menu) stays for the next CT,
        # as if chosen on it; an MR file opens on its own window.
        import pydicom
        mr = ws.path("mr.dcm")
        ds = pydicom.dcmread(h.write_ct(ws.path("mr-source.dcm"), 64, 48, frames=1, seed=3))
        ds.Modality = "MR"
        ds.save_as(mr)
        preset = ["--context-menu", "30,40", "--menu-command", 3001]
        size = ["--size", f"{CLIENT[0]}x{CLIENT[1]}"]
        r = h.run_host(ws, size + ["--open", multi] + preset + ["--load-next", other, "--capture", ws.path("kept.bmp"),
                                                               "--close", "--open", other] + preset +
                       ["--capture", ws.path("chosen.bmp"), "--close", "--open", multi] + preset +
                       ["--load-next", mr, "--capture", ws.path("mr.bmp"), "--close"])
        if h.host_ok(r, "ListLoadNextW keeps a window set by hand"):
            kept, chosen = h.read_bmp(ws.path("kept.bmp")), h.read_bmp(ws.path("chosen.bmp"))
            h.check(h.difference(kept, chosen) == (0, 0.0),
                    f"next CT shows the preset window as if chosen on it: {h.difference(kept, chosen)}")
            default = h.compare_view(kept, want_other, scaled_h=480)
            h.check(default != (0, 0.0), f"the preset window is not the next file's default: {default}")
            diff = h.compare_view(h.read_bmp(ws.path("mr.bmp")), h.velmora_view(mr, CLIENT, 1, ws.path("mr.png")),
                                  scaled_h=480)
            h.check(diff == (0, 0.0), f"an MR file after a CT opens on its own window: difference {diff}")

        sparse = h.write_sparse_stack(ws, SPARSE_FRAMES)
        h.check(os.path.getsize(sparse) > 2 * 10**9, f"the sparse stack is {os.path.getsize(sparse)} bytes")
        big = (800, 600)  # the 512 x 512 frames enlarged, which the viewer draws as velmora view does
        want = {k: h.velmora_view(sparse, big, 1, ws.path(f"sparse{k}.png"), 0, k)
                for k in (0, 1, SPARSE_FRAMES - 2, SPARSE_FRAMES - 1)}
        actions = ["--size", f"{big[0]}x{big[1]}", "--open", sparse, "--capture", ws.path("s0.bmp"),
                   "--key", "RIGHT", "--capture", ws.path("s1.bmp"), "--key", "ctrl+END",
                   "--capture", ws.path("slast.bmp"), "--key", "LEFT", "--capture", ws.path("sback.bmp"),
                   "--key", "ctrl+HOME", "--key", "C", "--wait", "300", "--key", "C",
                   "--capture", ws.path("sstop0.bmp"), "--wait", "200", "--capture", ws.path("sstop1.bmp"), "--close"]
        r = h.run_host(ws, actions, timeout=300)
        if h.host_ok(r, "sparse 2 GB stack"):
            for name, k in (("s0.bmp", 0), ("s1.bmp", 1), ("slast.bmp", SPARSE_FRAMES - 1),
                            ("sback.bmp", SPARSE_FRAMES - 2)):
                diff = h.compare_view(h.read_bmp(ws.path(name)), want[k], scaled_h=big[1])
                h.check(diff == (0, 0.0), f"sparse stack, {name} is frame {k}: difference {diff}")
            stopped = [h.read_bmp(ws.path(n)) for n in ("sstop0.bmp", "sstop1.bmp")]
            h.check(h.difference(stopped[0], stopped[1]) == (0, 0.0),
                    f"sparse stack: cine stops on the frame shown: {h.difference(stopped[0], stopped[1])}")
    finally:
        ws.cleanup()
    h.finish("test_cine")


if __name__ == "__main__":
    main()
