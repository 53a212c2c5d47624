"""Tab and the saved view mode; host keys posted back to the Lister window from both views (and
not with Ctrl or Alt held), F10 included, which the system sends as a system key; the characters the tags view swallows; a file without pixel data."""

import hostlib as h

HOST_KEYS = ["ESC", "1", "2", "3", "4", "5", "6", "7", "N", "P"] + [f"F{n}" for n in range(1, 13) if n != 10]
HOST_CODES = [0x1B] + list(range(0x31, 0x38)) + [0x4E, 0x50] + [0x70 + n - 1 for n in range(1, 13) if n != 10]
SWALLOWED = ["1", "2", "3", "4", "5", "6", "7", "N", "P", "n", "p", "0x1B", "0x09"]


def forwarded(result):
    """Virtual-key codes of the key-down messages that reached the Lister window."""
    return [int(r["wparam"], 16) for r in result.records("lister-got")
            if r["_line"].split(" ")[1] in ("WM_KEYDOWN", "WM_SYSKEYDOWN")]


def reached_edit(result):
    return [int(r["wparam"], 16) for r in result.records("edit-got") if r["_line"].split(" ")[1] == "WM_CHAR"]


def ini(result, which):
    return [r["_line"].split(" ", 2)[2] for r in result.records("ini") if r["_line"].split(" ")[1] == which]


def main():
    h.require_all()
    ws = h.Workspace()
    try:
        ct = h.write_ct(ws.path("ct.dcm"), 128, 128)
        rtplan = h.pydicom_file("rtplan.dcm")

        # Tab switches the view and stores it; the next viewer opens in the stored view.
        r = h.run_host(ws, ["--open", ct, "--key", "TAB", "--state", "--settings", "--close",
                            "--open", ct, "--key", "TAB", "--state", "--settings", "--close"])
        if h.host_ok(r, "Tab and view mode"):
            views = [s.get("view") for s in r.records("state")]
            focus = [s.get("focus") for s in r.records("state")]
            h.check(views == ["image", "tags", "tags", "image"], f"views after open, Tab, reopen, Tab: {views}")
            h.check(focus == views, f"focus follows the view: {focus}")
            dll = ini(r, "dll")
            h.check("ViewMode=0" in dll and "ViewMode=1" in dll and dll.index("ViewMode=0") < dll.index("ViewMode=1"),
                    f"ViewMode stored next to the plug-in as 0, then 1: {dll}")

        # Host keys from the image view and from the tags view; none with Ctrl or Alt held.
        ws.write_settings("[Image]\nViewMode=1\n")
        for view, lead in (("image", []), ("tags", ["--key", "TAB"])):
            ws.write_settings("[Image]\nViewMode=1\n")
            actions = ["--open", ct] + lead + ["--state"]
            for key in HOST_KEYS:
                actions += ["--key", key]
            for key in HOST_KEYS:
                actions += ["--key", "ctrl+" + key, "--key", "alt+" + key]
            actions += ["--key", "A", "--key", "VK_HOME", "--state", "--close"]
            r = h.run_host(ws, actions)
            if not h.host_ok(r, f"host keys from the {view} view"):
                continue
            h.check(r.records("state")[1].get("view") == view, f"{view} view shown")
            got = forwarded(r)
            h.check(got == HOST_CODES, f"{view} view: keys posted to the Lister {[hex(c) for c in got]}, expected "
                    f"{[hex(c) for c in HOST_CODES]}")
            down = [x for x in r.records("lister-got") if x["_line"].split(" ")[1] == "WM_KEYDOWN"]
            h.check(all(int(x["lparam"], 16) & 0xFFFF == 1 and (int(x["lparam"], 16) >> 16) & 0xFF != 0 for x in down),
                    f"{view} view: forwarded with the key's own parameters")

        # F10: the system sends it as a system key (WM_SYSKEYDOWN without the Alt bit); like the
        # other function keys it must reach the Lister from both views (and not with Alt held).
        for view, lead in (("image", []), ("tags", ["--key", "TAB"])):
            ws.write_settings("[Image]\nViewMode=1\n")
            r = h.run_host(ws, ["--open", ct] + lead + ["--key", "F10", "--key", "alt+F10", "--key", "ESC", "--close"],
                           timeout=60)
            if h.host_ok(r, f"F10 from the {view} view"):
                h.check(forwarded(r) == [0x79, 0x1B], f"{view} view: F10 (a system key) reaches the Lister, Alt+F10 "
                        f"does not: {[hex(c) for c in forwarded(r)]}, expected ['0x79', '0x1b']")

        # The tags view swallows the characters of host keys, Escape and Tab; others reach the
        # edit control (checked by a probe under the plug-in's subclass).
        ws.write_settings("[Image]\nViewMode=1\n")
        actions = ["--open", ct, "--key", "TAB", "--state"]
        for c in SWALLOWED:
            actions += ["--char", c]
        actions += ["--char", "a", "--char", "x", "--close"]
        r = h.run_host(ws, actions)
        if h.host_ok(r, "swallowed characters"):
            h.check(r.records("state")[1].get("view") == "tags", "tags view for the character test")
            got = reached_edit(r)
            h.check(got == [ord("a"), ord("x")], f"characters reaching the edit control: {[hex(c) for c in got]}, "
                    "expected only 'a' and 'x'")

        # A file without pixel data: tags view only, Tab does nothing and stores nothing, host keys
        # still reach the Lister.
        clean = h.Workspace()
        try:
            r = h.run_host(clean, ["--open", rtplan, "--key", "TAB", "--state", "--key", "ESC", "--key", "F3",
                                   "--key", "VK_RIGHT", "--key", "Z", "--settings", "--close"])
            if h.host_ok(r, "no pixel data"):
                states = r.records("state")
                h.check([s.get("view") for s in states] == ["tags", "tags"], f"stays in the tags view: {states}")
                h.check(states[0].get("image-window") == "0", "no image window without pixel data")
                h.check(forwarded(r) == [0x1B, 0x72], f"host keys from a file without pixel data: {forwarded(r)}")
                h.check(not any(x.startswith("ViewMode") or x.startswith("Fit") for x in ini(r, "dll")),
                        f"Tab and Z store nothing without an image: {ini(r, 'dll')}")
        finally:
            clean.cleanup()
    finally:
        ws.cleanup()
    h.finish("test_views_keys")


if __name__ == "__main__":
    main()
