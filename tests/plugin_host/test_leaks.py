"""Close and reopen 100 times without leaking. Under wine GetGuiResources and
GetProcessHandleCount report 0, so besides them (printed) the host counts what the plug-in
creates through its own import table (GDI objects, window DCs, paints, menus, file handles and
mappings: all must be released after ListCloseWindow), the windows of the thread, the kernel
handles (probed: the decode-ahead worker's thread and file handles among them) and the busy heap
bytes. Each cycle opens, paints, steps a frame each way, switches to the tags view and back,
plays cine for a few frames and closes while it plays."""

import hostlib as h

CYCLES = 100
HANDLE_SLACK = 2
HEAP_SLACK_KB = 256  # growth over 100 cycles; one leaked 512x512 frame would be 1 MiB
RESOURCE_KEYS = ("patched", "gdi", "window-dcs", "paints-open", "menus", "files", "views", "windows", "gui-gdi",
                 "gui-user", "handles", "handles-probed", "heap-kb", "windows-created")


def main():
    h.require_all()
    ws = h.Workspace()
    try:
        # name, file, cycles: the full count for the two image files, fewer for the others
        files = [
            ("CT 512x512", h.write_ct(ws.path("ct.dcm"), 512, 512), CYCLES),
            ("multi-frame", h.write_ct(ws.path("multi.dcm"), 128, 128, frames=4), CYCLES),
            # above the size read whole: frames come from disk, the worker through a handle of its own
            ("streamed stack", h.write_ct(ws.path("stack.dcm"), 512, 512, frames=20), CYCLES),
            ("no pixel data", h.pydicom_file("rtplan.dcm"), 30),
            ("plain PNG", h.write_png(ws.path("plain.png"), h.test_picture(200, 150)), 30),
        ]
        for name, path, cycles in files:
            r = h.run_host(ws, ["--flags", 16, "--resources", "start", "--cycle", 10, path, "--resources", "warm",
                                "--cycle", cycles, path, "--resources", "after"], timeout=600)
            if not h.host_ok(r, f"{name}: {cycles} cycles"):
                continue
            res = h.resource_records(r, name, ("warm", "after"), RESOURCE_KEYS)
            if res is None:
                continue
            warm, after = res["warm"], res["after"]
            done = r.records("cycle")
            h.check(bool(done) and done[-1].get("opened") == str(cycles), f"{name}: every cycle opened: {done[-1:]}")
            h.check(int(after["patched"]) > 0, f"{name}: the plug-in's imports are counted")
            held = {k: after.get(k) for k in ("gdi", "window-dcs", "paints-open", "menus", "files", "views")}
            h.check(all(v == "0" for v in held.values()), f"{name}: everything released after close: {held}; "
                    + "; ".join(line for line in r.lines if line.startswith("held ")))
            for key in ("windows", "gui-gdi", "gui-user", "handles"):
                h.check(warm.get(key) == after.get(key), f"{name}: {key} flat over {cycles} cycles: "
                        f"{warm.get(key)} -> {after.get(key)}")
            # wine itself may hold one handle more or less from run to run; a leak is one per cycle
            handles = int(after["handles-probed"]) - int(warm["handles-probed"])
            h.check(abs(handles) <= HANDLE_SLACK, f"{name}: kernel handles {warm.get('handles-probed')} -> "
                    f"{after.get('handles-probed')} over {cycles} cycles")
            growth = int(after["heap-kb"]) - int(warm["heap-kb"])
            h.check(growth <= HEAP_SLACK_KB, f"{name}: heap grew {growth} KiB over {cycles} cycles")
            print(f"   {name}: windows {after.get('windows')}, handles {after.get('handles-probed')}, heap "
                  f"{warm.get('heap-kb')} -> {after.get('heap-kb')} KiB, windows created "
                  f"{after.get('windows-created')}, GetGuiResources {after.get('gui-gdi')}/{after.get('gui-user')}")
    finally:
        ws.cleanup()
    h.finish("test_leaks")


if __name__ == "__main__":
    main()
