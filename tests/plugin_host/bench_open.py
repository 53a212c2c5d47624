"""Benchmark (not a timed test): under wine64, the time from ListLoadW to the end of the first
paint for a 512x512 CT slice and for a large multi-frame file (about 200 MB), beside the core's
own time to read the file and decode its first frame (first_frame_probe.exe, same system);
and the frame step time (arrow key to painted) for 512x512 frames. Targets: first paint within
1.2 times reading plus first-frame decoding; a frame step under 20 ms. Best of REPEATS runs.
A sparse 2.1 GB stack of 4000 frames is opened beside the single CT slice (first paint within
1.2 times the slice's; the heap it holds while open). Frames of a 512 x 512 JPEG-LS stack are
stepped at a user's pace (40 ms between presses: the worker decodes the next frame meanwhile)
and back to back (median under 10 ms), and played as cine at its 30 frames per second.
Two columns give the system's own costs, measured by the host without the plug-in: "windows", a
viewer's three windows (container, empty edit control, image window) created and the client
painted once from a fresh off-screen bitmap, a floor under any viewer of this shape; and "edit
ctl", an edit control filled with the same listing and painted (wine's edit control lays out the
whole text), which the plug-in defers until the tags are first shown.
Figures depend heavily on the machine's load, which is printed."""

import os
import subprocess
import tempfile

import hostlib as h

REPEATS = 3
PROBE = os.environ.get("VELMORA_PROBE", os.path.join(h.ROOT, "build", "host-x86_64", "first_frame_probe.exe"))


def probe(path):
    # Output to a file, not a pipe: wine's background processes would keep a pipe open.
    with tempfile.TemporaryFile() as out:
        subprocess.run([h.WINE, PROBE, h.winpath(path), str(REPEATS)], stdout=out, stderr=subprocess.DEVNULL,
                       timeout=600, stdin=subprocess.DEVNULL)
        out.seek(0)
        line = out.read().decode(errors="replace").strip().splitlines()
    fields = dict(p.split("=", 1) for p in line[-1].split()[1:] if "=" in p) if line else {}
    return {k: float(v) for k, v in fields.items() if k.endswith("-ms")}


def main():
    h.require_all()
    h.require(PROBE, "first_frame_probe.exe")
    ws = h.Workspace()
    try:
        ws.write_settings("[Image]\nInfo=1\nFit=0\n")
        files = [("CT 512x512", h.write_ct(ws.path("ct.dcm"), 512, 512)),
                 ("multi-frame 512x512x400 (210 MB)", h.write_ct(ws.path("big.dcm"), 512, 512, frames=400))]
        print(f"   {'file':34} {'read':>8} {'load':>8} {'decode':>8} {'load+dec':>9} {'ListLoadW':>10} "
              f"{'1st paint':>10} {'ratio':>6} {'windows':>8} {'ratio 2':>8} {'edit ctl':>9}")
        for name, path in files:
            base = probe(path)
            # The system's own cost of the tags view (an edit control filled with the same text),
            # which the plug-in cannot avoid and wine's edit control makes large.
            listing = ws.path("listing.txt")
            actions = ["--open", path, "--tags-text", listing, "--close"]
            for _ in range(REPEATS):
                actions += ["--time-open", path, "--close", "--time-edit", listing, "--time-windows"]
            r = h.run_host(ws, ["--size", "1000x800"] + actions, timeout=900)
            if not h.host_ok(r, f"{name}: open timing"):
                continue
            opens = r.records("time-open")
            load = min(float(o["load-ms"]) for o in opens)
            paint = min(float(o["first-paint-ms"]) for o in opens)
            work = base.get("load-and-decode-ms", 0.0)
            ratio = paint / work if work else float("nan")
            h.check(len(opens) == REPEATS and work > 0, f"{name}: timings measured")
            edit = min(float(e["painted-ms"]) for e in r.records("time-edit")) if r.records("time-edit") else 0.0
            floor = min(float(e["painted-ms"]) for e in r.records("time-windows")) if r.records("time-windows") else 0.0
            print(f"   {name:34} {base.get('read-ms', 0):8.1f} {base.get('load-ms', 0):8.1f} "
                  f"{base.get('decode-ms', 0):8.1f} {work:9.1f} {load:10.1f} {paint:10.1f} {ratio:6.2f} {floor:8.1f} {paint / (work + floor) if work + floor else float('nan'):8.2f} {edit:9.1f}"
                  f"   (ms; target ratio <= 1.2; ratio 2: over the windows' floor plus reading and decoding)")
        single_paint = None
        sparse = h.write_sparse_stack(ws, 4000)
        for name, path in (("CT 512x512", files[0][1]), ("sparse 512x512x4000 (2.1 GB)", sparse)):
            actions = ["--resources", "before"]
            for _ in range(REPEATS):
                actions += ["--time-open", path, "--resources", "open", "--close"]
            r = h.run_host(ws, ["--size", "1000x800"] + actions, timeout=900)
            if not h.host_ok(r, f"{name}: open timing"):
                continue
            opens = r.records("time-open")
            paint = min(float(o["first-paint-ms"]) for o in opens)
            before = r.records("resources")[0]
            held = max(int(x["heap-kb"]) for x in r.records("resources")[1:]) - int(before["heap-kb"])
            if single_paint is None:
                single_paint = paint
            print(f"   {name:34} first paint {paint:7.1f} ms ({paint / single_paint:4.2f} x the slice's; target "
                  f"<= 1.2); heap held while open {held} KiB")
            h.check(len(opens) == REPEATS, f"{name}: opens timed")
        jls_source = h.write_ct(ws.path("jls-source.dcm"), 512, 512, frames=60)
        import pydicom
        ds = pydicom.dcmread(jls_source)
        ds.FrameTime = "33.3333"
        ds.save_as(jls_source)
        jls = ws.path("jls.dcm")
        subprocess.run(["dcmcjpls", jls_source, jls], check=True)
        r = h.run_host(ws, ["--size", "1000x800", "--open", jls, "--time-steps", "RIGHT", 50, 40,
                            "--time-steps", "LEFT", 50, 40, "--time-keys", "RIGHT", 50, "--time-cine", 3000, "--close"],
                       timeout=900)
        if h.host_ok(r, "JPEG-LS stack"):
            for t, how in zip(r.records("time-keys"), ("Right, 40 ms apart", "Left, 40 ms apart", "Right, back to back")):
                print(f"   JPEG-LS 512x512 frame step {how}: median {t['median-ms']} ms, min {t['min-ms']}, "
                      f"max {t['max-ms']} over {t['count']} (target median < 10 ms)")
            c = r.first("time-cine")
            print(f"   JPEG-LS 512x512 cine at 30 fps: {c.get('fps')} frames per second painted over {c.get('ms')} ms "
                  f"(target 30)")
            h.check(bool(c), "cine timed")
        # Large frames: a 2048 x 2048 JPEG Lossless stack, where fresh buffers per step would cost
        # page faults of megabytes.
        jl_source = h.write_ct(ws.path("jl-source.dcm"), 2048, 2048, frames=6)
        jl = ws.path("jl.dcm")
        subprocess.run(["dcmcjpeg", "+e", jl_source, jl], check=True)
        # Right five times: the worker has each frame ready; Left and Right in turn: never (each step
        # turns round), so the viewer decodes every frame itself.
        r = h.run_host(ws, ["--size", "1000x800", "--open", jl, "--time-steps", "RIGHT", 5, 150,
                            "--time-steps", "LEFT,RIGHT", 20, 150, "--close"], timeout=900)
        if h.host_ok(r, "JPEG Lossless 2048 stack"):
            for t, how in zip(r.records("time-keys"), ("ready ahead", "decoded on the step")):
                print(f"   JPEG Lossless 2048x2048 frame step, 150 ms apart, {how}: median {t.get('median-ms')} ms, "
                      f"min {t.get('min-ms')}, max {t.get('max-ms')} over {t.get('count')}")
            h.check(len(r.records("time-keys")) == 2, "large frame steps timed")
        big = files[1][1]
        for client, zoom in (("1000x800", "1.95"), ("512x512", "1.00")):
            r = h.run_host(ws, ["--size", client, "--open", big, "--time-keys", "RIGHT", 60, "--time-keys", "LEFT", 60,
                                "--time-paint", 60, "--close"], timeout=900)
            if not h.host_ok(r, "frame step timing"):
                continue
            for t, key in zip(r.records("time-keys"), ("Right", "Left")):
                print(f"   frame step {key:5} 512x512 in {client} (zoom {zoom}): median {t['median-ms']} ms, "
                      f"min {t['min-ms']}, max {t['max-ms']} over {t['count']} steps (target < 20 ms)")
                h.check(True, "frame steps timed")
            p = r.first("time-paint")
            print(f"   repaint alone in {client}: median {p.get('median-ms')} ms, min {p.get('min-ms')}")
        with open("/proc/loadavg") as f:
            print(f"   load average while measuring: {f.read().split()[0]} (2 cores)")
    finally:
        ws.cleanup()
    h.finish("bench_open")


if __name__ == "__main__":
    main()
