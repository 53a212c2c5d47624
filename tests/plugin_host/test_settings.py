"""The settings file: created next to the plug-in by the first change when that folder is
writable, read back by the next viewer; a read-only settings file next to the plug-in is read
while writes go to %APPDATA%\\Velmora\\Velmora.ini; a read-only plug-in folder sends reads and
writes to that fall-back file, whose folder the first write creates (run as the unprivileged
user "nobody", since root ignores folder permissions)."""

import os
import shutil

import hostlib as h

CLIENT = (640, 480)


def ini(result, which):
    return [r["_line"].split(" ", 2)[2] for r in result.records("ini") if r["_line"].split(" ")[1] == which]


def exists(result, which):
    return any(r.get("which") == which and r.get("exists") == "1" for r in result.records("settings-file"))


def shows_mode(ws, bmp, ct, mode, what):
    """The capture is the front end's picture in the given size mode (overlay off)."""
    want = h.velmora_view(ct, CLIENT, mode, ws.path("want.png"))
    if want is None:
        return
    _, _, scaled_h, _, _ = h.layout(128, 128, CLIENT[0], CLIENT[1], mode)
    diff = h.compare_view(h.read_bmp(bmp), want, scaled_h)
    h.check(diff == (0, 0.0), f"{what}: size mode {mode} with the overlay off expected, difference {diff}")


def main():
    h.require_all(cli=True)
    ws = h.Workspace()
    try:
        ct = h.write_ct(ws.path("ct.dcm"), 128, 128)
        size = ["--size", f"{CLIENT[0]}x{CLIENT[1]}"]

        # Writable plug-in folder without a settings file: Z and I create it next to the plug-in.
        r = h.run_host(ws, size + ["--open", ct, "--settings", "--key", "Z", "--key", "I", "--settings", "--close",
                                   "--open", ct, "--capture", ws.path("reopen.bmp"), "--close"])
        if h.host_ok(r, "settings next to the plug-in"):
            first = r.records("settings-file")[:2]
            h.check(not any(f.get("exists") == "1" for f in first), f"no settings file before the first change: {first}")
            lines = ini(r, "dll")
            h.check("Fit=1" in lines and "Info=0" in lines, f"Z and I written next to the plug-in: {lines}")
            h.check(not exists(r, "appdata"), "nothing written to the application-data folder")
            shows_mode(ws, ws.path("reopen.bmp"), ct, 1, "the next viewer reads the settings")

        # As "nobody" (root ignores permissions): a read-only plug-in folder sends reads and writes
        # to %APPDATA%\Velmora, created on the first write; a read-only settings file in a
        # writable folder is read while writes go to the fall-back file.
        user = h.user_prefix()
        appdata = os.path.join(user[0], "drive_c", "users", "nobody", "AppData", "Roaming", "Velmora")
        out = os.path.join(ws.dir, "out")
        os.makedirs(out)
        os.chown(out, h.NOBODY, h.NOBODY)
        os.chmod(ws.dir, 0o755)
        os.chmod(ct, 0o644)
        os.chmod(ws.plugin, 0o644)
        try:
            os.remove(ws.settings())
            shutil.rmtree(appdata, ignore_errors=True)
            os.chmod(ws.plugin_dir, 0o555)
            r = h.run_host(ws, size + ["--open", ct, "--settings", "--key", "Z", "--key", "Z", "--key", "I", "--settings",
                                       "--close", "--open", ct, "--capture", os.path.join(out, "user.bmp"), "--close"],
                           user=user, timeout=180)
            if h.host_ok(r, "read-only plug-in folder"):
                first = r.records("settings-file")[:2]
                h.check(not any(f.get("exists") == "1" for f in first), f"no settings file at first: {first}")
                h.check(not exists(r, "dll"), "nothing written into the read-only plug-in folder")
                lines = ini(r, "appdata")
                h.check("Fit=2" in lines and "Info=0" in lines, f"settings in %APPDATA%\\Velmora: {lines}")
                h.check(os.path.isdir(appdata), f"the Velmora folder was created: {appdata}")
                shows_mode(ws, os.path.join(out, "user.bmp"), ct, 2, "the next viewer reads the fall-back file")

            shutil.rmtree(appdata, ignore_errors=True)
            os.chmod(ws.plugin_dir, 0o755)
            os.chown(ws.plugin_dir, h.NOBODY, h.NOBODY)
            ws.write_settings("[Image]\nFit=2\nInfo=0\n")
            os.chmod(ws.settings(), 0o444)
            r = h.run_host(ws, size + ["--open", ct, "--capture", os.path.join(out, "ro1.bmp"), "--key", "Z", "--settings",
                                       "--close", "--open", ct, "--capture", os.path.join(out, "ro2.bmp"), "--close"],
                           user=user, timeout=180)
            if h.host_ok(r, "read-only settings file"):
                shows_mode(ws, os.path.join(out, "ro1.bmp"), ct, 2, "a read-only settings file is read")
                h.check(ini(r, "dll") == ["[Image]", "Fit=2", "Info=0"], f"the read-only file is unchanged: {ini(r, 'dll')}")
                h.check("Fit=0" in ini(r, "appdata"), f"Z written to the application-data file: {ini(r, 'appdata')}")
                shows_mode(ws, os.path.join(out, "ro2.bmp"), ct, 2,
                           "the change does not come back while the read-only file exists")
        finally:
            os.chmod(ws.plugin_dir, 0o755)
            shutil.rmtree(appdata, ignore_errors=True)
            h.stop_nobody_wineserver(*user)
    finally:
        ws.cleanup()
    h.finish("test_settings")


if __name__ == "__main__":
    main()
