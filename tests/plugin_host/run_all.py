"""Runs every tests/plugin_host/test_*.py (or those whose names contain one of the arguments);
with --bench also the open and frame-step benchmark; --update is passed on to the scripts (the
golden tests rewrite their goldens). Exit 1 when any test fails."""

import glob
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    args = sys.argv[1:]
    bench = "--bench" in args
    passed_on = [a for a in args if a == "--update"]
    filters = [a for a in args if a not in ("--bench", "--update")]
    scripts = sorted(glob.glob(os.path.join(HERE, "test_*.py")))
    if filters:
        scripts = [s for s in scripts if any(f in os.path.basename(s) for f in filters)]
    if bench:
        scripts.append(os.path.join(HERE, "bench_open.py"))
    failed = []
    for script in scripts:
        name = os.path.basename(script)
        start = time.time()
        print(f"== {name}", flush=True)
        code = subprocess.call(["/usr/bin/python3", script] + passed_on)
        print(f"   {name}: exit {code} in {time.time() - start:.0f} s", flush=True)
        if code != 0:
            failed.append(name)
    if not scripts:
        print("no tests matched")
        return 1
    print(f"plug-in integration tests: {len(scripts) - len(failed)} of {len(scripts)} passed" +
          (f"; failed: {', '.join(failed)}" if failed else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
