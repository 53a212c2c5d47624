"""The information overlay as a user sees it, against two reviewed golden captures
(tests/data/host_golden, looked at by a person: text legible, nothing clipped): a 512x512 CT
at 800x600 (fit to width, zoom 1.56, lines 1 and 2, scroll indicator), and frame 2 of a
3-frame CT at 800x600 in fit to window with the next palette (M) and the distance tool (D,
line 3), the patient's name in the top-right corner, every text on its dark backing. Beyond the
goldens, independent of them: the overlay changes only pixels inside its
line rectangles (the picture elsewhere is the front end's), and each expected line carries text
in the overlay colour (255, 235, 120).
The goldens hold pixels of text, and text is drawn by whatever face wine finds for the overlay's
Consolas: they are only valid with the fixed font set and rendering that tools/run-host-tests.sh
gives wine (so that a machine with more fonts draws the same pixels), and the test refuses to
compare without it. Pixels rather than the text's content and place, because glyphs clipped,
overlapping or in the wrong colour are faults a user sees and only pixels show.
Run with --update to rewrite the goldens after a reviewed change."""

import os
import shutil
import sys

import numpy as np

import hostlib as h

GOLDEN = os.path.join(h.ROOT, "tests", "data", "host_golden")
TEXT = np.array([255, 235, 120])
# Share of pixels allowed to differ from a golden (font rasterising is the system's).
GOLDEN_SLACK = 0.001


def main():
    update = "--update" in sys.argv
    h.require_all(cli=True)
    if not h.check(bool(os.environ.get("FONTCONFIG_FILE")),
                   "no fixed font set for wine: run through tools/run-host-tests.sh"):
        h.finish("test_overlay_golden")
    ws = h.Workspace()
    try:
        ct = h.write_ct(ws.path("ct.dcm"), 512, 512)
        multi = h.write_ct(ws.path("multi.dcm"), 128, 128, frames=3)
        cases = [
            ("overlay_ct_800x600.png", ct, (800, 600), "[Image]\nInfo=1\nFit=0\n", [], 0, 2),
            ("overlay_multiframe_tool_800x600.png", multi, (800, 600), "[Image]\nInfo=1\nFit=1\n",
             ["--key", "RIGHT", "--key", "RIGHT", "--key", "M", "--key", "D"], 2, 3),
        ]
        for golden, path, client, settings, keys, frame, lines in cases:
            ws.write_settings(settings)
            shot = ws.path("shot.bmp")
            r = h.run_host(ws, ["--size", f"{client[0]}x{client[1]}", "--open", path] + keys + ["--capture", shot, "--close"])
            if not h.host_ok(r, golden):
                continue
            got = h.read_bmp(shot)
            target = os.path.join(GOLDEN, golden)
            if update:
                os.makedirs(GOLDEN, exist_ok=True)
                h.save_png(got, target)
                print(f"   wrote {target}")
            if not os.path.isfile(target):
                h.check(False, f"golden missing: {target}")
                continue
            want = h.read_png(target)
            if got.shape == want.shape:
                share = float((np.abs(got.astype(int) - want.astype(int)).max(axis=-1) > 0).mean())
            else:
                share = 1.0
            if not h.check(share <= GOLDEN_SLACK, f"{golden}: {100 * share:.3f}% of pixels differ from the golden"):
                keep = os.path.join(h.ROOT, "build", "host-x86_64", "failed-" + golden)
                h.save_png(got, keep)
                print(f"   capture kept for review: {keep}")

            # Independent of the golden: the overlay only touches its line rectangles (palette
            # changes the picture itself, so only the grey case is compared with the front end).
            if not keys:
                plain = h.velmora_view(path, client, 0, ws.path("plain.png"))
                _, _, scaled_h, _, _ = h.layout(512, 512, client[0], client[1], 0)
                rect = h.indicator_rect(client[0], client[1], scaled_h, 0)
                diff = np.abs(got.astype(int) - plain.astype(int)).max(axis=-1) > 0
                diff[rect[1]:rect[3], rect[0]:rect[2]] = False
                ys, xs = np.nonzero(diff)
                h.check(len(ys) > 0 and ys.max() <= 80 + 1, f"{golden}: the overlay stays in its rectangles "
                        f"(rows {ys.min() if len(ys) else '-'} to {ys.max() if len(ys) else '-'})")
                h.check(len(xs) > 0 and xs.min() >= 8 and xs.max() < client[0] - 8 + 1,
                        f"{golden}: text within x 8 to width - 8")
            # Text pixels: near the overlay colour (the system smooths glyph edges); a gap of a few
            # rows separates one line from the next.
            # Only the top band where the three lines stand (the Hot palette has yellows of its own).
            yellow = (np.abs(got[:90].astype(int) - TEXT) <= 30).all(axis=-1)
            rows = np.nonzero(yellow.any(axis=1))[0]
            groups, previous = 0, -10
            for y in rows:
                if y > previous + 3:
                    groups += 1
                previous = y
            h.check(groups == lines, f"{golden}: {groups} lines of overlay text, expected {lines}")
            h.check(yellow.sum() > 200 * lines, f"{golden}: enough text pixels ({yellow.sum()})")
            # The patient's name stands in the top-right corner, right-aligned on the margin.
            right = np.nonzero(yellow.any(axis=0))[0]
            h.check(len(right) > 0 and client[0] - 8 - 8 < right.max() < client[0] - 8 + 1,
                    f"{golden}: the corner text ends on the right margin (x {right.max()})")
    finally:
        ws.cleanup()
    h.finish("test_overlay_golden")


if __name__ == "__main__":
    main()
