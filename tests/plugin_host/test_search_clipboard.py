"""The host's find, copy and select-all: ListSearchTextW with its flags (find first, match case,
whole words, backwards) against positions computed here from the tags text; the switch to the
tags view that a search makes without storing it; ListSendCommand copy of the selection and of
the image (CF_DIB of the frame's display pixels whatever the zoom) and select all."""

import os
import re

import hostlib as h


def read_listing(path):
    """The tags text as the window holds it (CR LF kept, so positions match the window's)."""
    with open(path, encoding="utf-8", newline="") as f:
        return f.read()


def sel(result, index):
    states = result.records("state")
    if index >= len(states) or "sel" not in states[index]:
        return -1, -1
    start, end = states[index]["sel"].split(",")
    return int(start), int(end)


def main():
    h.require_all(cli=True)
    ws = h.Workspace()
    try:
        ws.write_settings("[Image]\nInfo=0\n")
        ct = h.write_ct(ws.path("ct.dcm"), 512, 512)
        r = h.run_host(ws, ["--open", ct, "--tags-text", ws.path("tags.txt"), "--close"])
        if not h.host_ok(r, "tags text"):
            h.finish("test_search_clipboard")
        text = read_listing(ws.path("tags.txt"))
        lower = text.lower()
        h.check("(0028,0010)" in text, "the listing holds (0028,0010)")

        # Find "rows" without match case: the first occurrence, case-insensitively; from the
        # image view this switches to the tags view without storing it.
        first_rows = lower.find("rows")
        r = h.run_host(ws, ["--open", ct, "--search", 0, "rows", "--selection", "--settings", "--close",
                            "--open", ct, "--close"])
        if h.host_ok(r, "search rows"):
            h.check(r.first("search").get("result") == "0", "\"rows\" is found")
            h.check(r.records("state")[1].get("view") == "tags", "a search switches to the tags view")
            h.check(sel(r, 1) == (first_rows, first_rows + 4), f"selection {sel(r, 1)}, expected {first_rows}")
            h.check(not any("ViewMode" in x.get("_line", "") for x in r.records("ini")), "the switch is not stored")
            h.check(r.records("state")[2].get("view") == "image", "the next viewer opens in the stored image view")

        # Match case: "rows" in lower case is absent from the text (checked here), so not found.
        r = h.run_host(ws, ["--open", ct, "--search", 2, "rows", "--search", 2, "Rows", "--close"])
        if h.host_ok(r, "match case"):
            expected = "0" if "rows" in text else "1"
            results = [x.get("result") for x in r.records("search")]
            h.check(results[0] == expected, f"match case \"rows\": {results[0]}, expected {expected}")
            h.check(results[1] == "0", "match case \"Rows\" is found")

        # Whole words: "Row" never matches inside a longer word.
        words = [m.start() for m in re.finditer(r"(?<![0-9A-Za-z])row(?![0-9A-Za-z])", lower)]
        r = h.run_host(ws, ["--open", ct, "--search", 4 | 1, "Row", "--close"])
        if h.host_ok(r, "whole words"):
            found = r.first("search").get("result")
            if words:
                h.check(found == "0" and sel(r, 1)[0] == words[0], f"whole word Row at {words[0]}: {found} {sel(r, 1)}")
            else:
                h.check(found == "1", "no whole word Row: not found")

        # Repeated forward searches step through every occurrence of "(0028," then report 1;
        # flag 1 starts again at the top; backwards from the end finds the last one.
        hits = [m.start() for m in re.finditer(re.escape("(0028,"), lower)]
        actions = ["--open", ct]
        for _ in range(len(hits) + 1):
            actions += ["--search", 0, "(0028,"]
        actions += ["--search", 1, "(0028,", "--search", 8 | 1, "(0028,", "--close"]
        r = h.run_host(ws, actions)
        if h.host_ok(r, "repeated search"):
            results = [x.get("result") for x in r.records("search")]
            starts = [sel(r, i + 1)[0] for i in range(len(results))]
            h.check(len(hits) >= 5, f"several (0028, elements: {len(hits)}")
            h.check(results[:len(hits)] == ["0"] * len(hits) and results[len(hits)] == "1",
                    f"forward results {results[:len(hits) + 1]}")
            h.check(starts[:len(hits)] == hits, f"forward positions {starts[:len(hits)]}, expected {hits}")
            h.check(starts[len(hits)] == hits[-1], "a failed search leaves the selection")
            h.check(results[-2] == "0" and starts[-2] == hits[0], "flag 1 starts at the top")
            h.check(results[-1] == "0" and starts[-1] == hits[-1], "backwards with flag 1 finds the last occurrence")

        # Backwards without flag 1 with the caret at 0: not found at once. ANSI search works too.
        r = h.run_host(ws, ["--open", ct, "--key", "TAB", "--search", 8, "(0028,", "--search-ansi", 0, "Rows", "--close"])
        if h.host_ok(r, "backwards at the start"):
            results = [x.get("result") for x in r.records("search")]
            h.check(results == ["1", "0"], f"backwards at 0 gives 1, ListSearchText finds Rows: {results}")

        # Select all, then copy in the tags view: the whole text as Unicode text.
        ws.write_settings("[Image]\nInfo=0\nViewMode=1\n")
        r = h.run_host(ws, ["--open", ct, "--key", "TAB", "--clipboard-clear", "--command", 3, "--state",
                            "--command", 1, "--clipboard", "--close"])
        if h.host_ok(r, "select all and copy text"):
            h.check([c.get("result") for c in r.records("command")] == ["0", "0"], "commands 3 and 1 done")
            h.check(r.records("state")[1].get("view") == "tags", "copy from the tags view")
            h.check(sel(r, 1) == (0, len(text)), f"select all: {sel(r, 1)} of {len(text)}")
            clip = r.first("clipboard-text")
            h.check(clip.get("length") == str(len(text)), f"the copied text has the listing's length {len(text)}: "
                    f"{[x for x in r.lines if x.startswith('clipboard')]}")

        # Copy the image: the frame's display pixels at their own size whatever the zoom, through
        # ListSendCommand and through Ctrl+C.
        for how, copy in (("command 1", ["--command", 1]), ("Ctrl+C", ["--key", "ctrl+C"])):
            ws.write_settings("[Image]\nInfo=0\nViewMode=1\n")
            r = h.run_host(ws, ["--size", "300x200", "--open", ct, "--clipboard-clear"] + copy +
                           ["--clipboard", "--clipboard-bmp", ws.path("clip.bmp"), "--close"])
            if not h.host_ok(r, f"copy image by {how}"):
                continue
            dib = r.first("clipboard-dib")
            want_size = 40 + 512 * 512 * 4
            h.check(dib.get("header") == "40" and dib.get("width") == "512" and dib.get("height") == "512" and
                    dib.get("bits") == "32" and dib.get("compression") == "0" and dib.get("planes") == "1",
                    f"{how}: CF_DIB header {dib}")
            h.check(0 <= int(dib.get("size", 0)) - want_size < 16, f"{how}: {dib.get('size')} bytes, expected {want_size}")
            want = h.velmora_view(ct, (512, 512), 2, ws.path("want.png"))
            if want is not None and h.check(os.path.exists(ws.path("clip.bmp")), f"{how}: a bitmap on the clipboard"):
                diff = h.difference(h.read_bmp(ws.path("clip.bmp")), want)
                h.check(diff[0] == 0, f"{how}: the copied pixels are the display pixels: {diff}")
    finally:
        ws.cleanup()
    h.finish("test_search_clipboard")


if __name__ == "__main__":
    main()
