"""Opening files through the Lister interface: the detect string, DICOM files, a file without
pixel data, marker images whose source exists or is gone, plain pictures with and without the
force-show bit (16), a refused non-DICOM file, a DICOM file named .txt, the ANSI entry, and the
commands the viewer does not know."""

import os
import shutil

import hostlib as h

DETECT = ('EXT="DCM" | EXT="DICOM" | EXT="DIC" | EXT="IMA" | EXT="DCM30" | [128]="DICM" | '
          '[6]="VLMRIMG1" | [41]="VLMRIMG1"')
NOTICE = ("Not a DICOM file - shown as a plain image.\r\nWindow/level, palettes and measurements "
          "(in pixels) still work.\r\nOpen the original .dcm file to see its tags and real-world units.")


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read().replace("\n", "\r\n").replace("\r\r\n", "\r\n")


def main():
    h.require_all(cli=True)
    ws = h.Workspace()
    try:
        ws.write_settings("[Image]\nInfo=0\n")
        ct = h.write_ct(ws.path("ct.dcm"), 512, 512)
        multi = h.write_ct(ws.path("multi.dcm"), 64, 64, frames=3)
        rtplan = h.pydicom_file("rtplan.dcm")
        picture = h.test_picture()
        plain = h.write_png(ws.path("plain.png"), picture)
        marker = h.write_png(ws.path("marker.png"), picture, marker=(h.winpath(multi) + "|1").encode())
        gone_source = ws.path("gone.dcm")
        shutil.copyfile(multi, gone_source)
        orphan = h.write_png(ws.path("orphan.png"), picture, marker=(h.winpath(gone_source) + "|0").encode())
        os.remove(gone_source)
        text = ws.path("notes.txt")
        with open(text, "w") as f:
            f.write("just some text\n" * 20)
        dicom_txt = ws.path("ct_named.txt")
        shutil.copyfile(h.pydicom_file("CT_small.dcm"), dicom_txt)

        r = h.run_host(ws, ["--detect"])
        if h.host_ok(r, "detect"):
            h.check(len(DETECT) == 111, "the expected detect string has 111 characters")
            h.check(r.first("detect").get("_line") == "detect " + DETECT, f"detect string: {r.lines[1:2]}")
            short = r.first("detect-short")
            h.check(short.get("terminated") == "1" and short.get("untouched-after") == "1" and
                    short.get("_line", "").endswith("text=" + DETECT[:9]), f"detect string cut to fit: {short}")

        # name, file, flags, expected window, expected view, tags text check
        cases = [
            ("DICOM CT", ct, 0, True, "image", "(0028,0010)"),
            ("no pixel data", rtplan, 0, True, "tags", "(300A,"),
            ("marker, source exists", marker, 0, True, "image", "(0028,0008)"),
            ("marker, source gone", orphan, 0, True, "image", NOTICE),
            ("plain PNG without force-show", plain, 0, False, None, None),
            ("plain PNG with force-show", plain, 16, True, "image", NOTICE),
            ("text file without force-show", text, 0, False, None, None),
            ("text file with force-show", text, 16, False, None, None),
            ("DICOM named .txt with force-show", dicom_txt, 16, True, "image", "(0028,0010)"),
        ]
        for name, path, flags, opens, view, tags in cases:
            tags_out = ws.path("tags.txt")
            actions = ["--size", "640x480", "--flags", flags, "--open", path]
            if opens:
                actions += ["--tags-text", tags_out, "--capture", ws.path("open.bmp"), "--close"]
            r = h.run_host(ws, actions)
            if not h.host_ok(r, name):
                continue
            opened = r.first("open").get("result") == "window"
            h.check(opened == opens, f"{name}: ListLoadW gave {r.first('open').get('result')}, expected "
                    f"{'a window' if opens else 'null'}")
            if not (opened and opens):
                continue
            st = r.first("state")
            h.check(st.get("view") == view, f"{name}: view {st.get('view')}, expected {view}")
            h.check(st.get("focus") == view, f"{name}: focus on {st.get('focus')}, expected {view}")
            h.check(st.get("container-child") == "1" and st.get("parent-ok") == "1" and st.get("property") == "1",
                    f"{name}: container is a child of the Lister window carrying the Velmora property: {st}")
            h.check(st.get("container") == "640x480", f"{name}: container fills the client area: {st.get('container')}")
            h.check(r.first("close").get("window-gone") == "1", f"{name}: ListCloseWindow destroys the window")
            listing = read_text(tags_out) if os.path.exists(tags_out) else ""
            if tags == NOTICE:
                h.check(listing == NOTICE, f"{name}: the tags view holds the plain-image notice: {listing[:80]!r}")
            else:
                h.check(tags in listing and NOTICE not in listing, f"{name}: tags view lists the data set "
                        f"({tags!r} expected): {listing[:80]!r}")

        # The marker opens its source at the marker's frame: the same picture as the front end's.
        r = h.run_host(ws, ["--size", "640x480", "--open", marker, "--capture", ws.path("marker.bmp"), "--close"])
        if h.host_ok(r, "marker capture"):
            want = h.velmora_view(multi, (640, 480), 0, ws.path("marker_want.png"), frame=1)
            got = h.read_bmp(ws.path("marker.bmp"))
            if want is not None:
                diff = h.compare_view(got, want, scaled_h=640)
                h.check(diff is not None and diff[0] == 0, f"marker opens frame 1 of its source: {diff}")

        # A marker may name only a local drive-letter path: device and UNC forms (which Windows
        # would resolve, here to the existing source) count as no marker, so without the
        # force-show bit the picture is refused, and with it shown as a plain image.
        local = h.winpath(multi)
        for form in ("\\\\?\\" + local, "\\\\.\\" + local, "//?/" + local.replace("\\", "/"),
                     "\\\\localhost\\share\\multi.dcm", "\\??\\" + local):
            bad = h.write_png(ws.path("bad_marker.png"), picture, marker=(form + "|1").encode())
            r = h.run_host(ws, ["--open", bad])
            if h.host_ok(r, f"marker {form}"):
                h.check(r.first("open").get("result") == "null", f"a marker naming {form} is no marker: "
                        f"refused without force-show, got {r.first('open').get('result')}")
            r = h.run_host(ws, ["--flags", 16, "--open", bad, "--tags-text", ws.path("bad.txt"), "--close"])
            if h.host_ok(r, f"marker {form} with force-show"):
                listing = read_text(ws.path("bad.txt")) if os.path.exists(ws.path("bad.txt")) else ""
                h.check(listing == NOTICE, f"a marker naming {form} with force-show: a plain image, "
                        f"tags {listing[:60]!r}")

        # The ANSI entry converts the path and opens the same viewer.
        r = h.run_host(ws, ["--open-ansi", ct, "--close"])
        if h.host_ok(r, "ListLoad"):
            h.check(r.first("open").get("result") == "window", "ListLoad opens a DICOM file")

        # Commands: 2 (new show flags) is the viewer's, 4 is not; a window without a viewer gets 1.
        r = h.run_host(ws, ["--open", ct, "--command", 2, 0, "--command", 4, "--close", "--command", 1])
        if h.host_ok(r, "commands"):
            results = [c.get("result") for c in r.records("command")]
            h.check(results == ["0", "1", "1"], f"command 2 is taken, 4 and a window without a viewer give 1: {results}")
    finally:
        ws.cleanup()
    h.finish("test_open")


if __name__ == "__main__":
    main()
