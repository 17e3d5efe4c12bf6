#!/usr/bin/env python3
"""Export of a typical figure to PNG at 300 dpi against the same script's bare savefig.

export: ExportSceneFigures(scene, "png", 300) through glyphwick --serve --test-hooks (the save dialog
        answered through the test hook): save, confined headless render, the file written.
bare:   the runtime's own python3 -I running the script with plt.savefig(..., dpi=300) in place of
        plt.show(), unconfined, as a teacher would run it by hand.
Both run in turns, after one warm-up each; medians and the ratio (goal: export at most 1.1 x bare).

Run from a release build:  bench/figures/export.py [--build build/release] [--runs N]
Uses a temporary application root with the source tree's runtime archive linked into it.
"""

import argparse
import json
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

SOURCE = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "bench" / "memory"))
from measure import app_root, isolate, stop  # noqa: E402  the same application root and network

FIGURE = """import numpy as np
import matplotlib.pyplot as plt
x = np.linspace(-3, 3, 400)
fig, ax = plt.subplots()
ax.plot(x, x ** 2, label="y = x²")
ax.plot(x, np.sin(2 * x), label="y = sin 2x")
ax.set_title("函数的图像")
ax.set_xlabel("x 轴")
ax.grid(True, alpha=0.3)
ax.legend()
"""


class Client:
    def __init__(self, base, token):
        self.base, self.token = base, token

    def post(self, path, body):
        request = urllib.request.Request(self.base + path, data=json.dumps(body).encode(),
                                         headers={"X-Glyphwick-Token": self.token, "Content-Type": "application/json"})
        return json.load(urllib.request.urlopen(request, timeout=300))

    def call(self, method, *args):
        answer = self.post("/api/call", {"method": method, "args": list(args)})
        if "error" in answer:
            sys.exit(f"{method} failed: {answer['error']}")
        return answer["result"]


def main():
    isolate()
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(SOURCE / "build" / "release"))
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    program = str(pathlib.Path(args.build).resolve() / "glyphwick")
    if not os.access(program, os.X_OK):
        sys.exit(f"no program at {program}: build the release preset first")

    with tempfile.TemporaryDirectory() as tmp:
        root, env = app_root(tmp)
        proc = subprocess.Popen([program, "--serve", "--test-hooks"], cwd=root, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        try:
            m = re.match(r"GLYPHWICK_URL (http://127\.0\.0\.1:\d+)/\?token=(\w+)", proc.stdout.readline())
            if not m:
                sys.exit("serve mode did not start")
            client = Client(m.group(1), m.group(2))
            client.call("InitializeApp")
            scene = client.call("BootstrapWorkspace")["currentFile"]
            scene_dir = root / "Scripts" / "工作区_01" / scene
            (scene_dir / "main.py").write_text(FIGURE + "plt.show()\n")
            bare_dir = pathlib.Path(tmp) / "bare"
            bare_dir.mkdir()
            (bare_dir / "main.py").write_text(FIGURE + "plt.savefig('out.png', dpi=300)\n")
            python = root / "runtime" / "bin" / "python3"
            bare_env = dict(env, MPLBACKEND="Agg")

            def export():
                client.post("/api/test/dialog", {"path": str(pathlib.Path(tmp) / "export.png")})
                client.call("ExportSceneFigures", scene, "png", 300)

            def bare():
                subprocess.run([str(python), "-I", "main.py"], cwd=bare_dir, env=bare_env, check=True)

            times = {"export": [], "bare": []}
            for name, fn in (("export", export), ("bare", bare)):
                fn()  # warm-up: font cache, page cache
            for _ in range(args.runs):
                for name, fn in (("export", export), ("bare", bare)):
                    start = time.perf_counter()
                    fn()
                    times[name].append(time.perf_counter() - start)
            ex, ba = statistics.median(times["export"]), statistics.median(times["bare"])
            print(f"export PNG 300 dpi: median {ex * 1000:.0f} ms over {args.runs} runs")
            print(f"bare savefig:       median {ba * 1000:.0f} ms")
            print(f"ratio export / bare: {ex / ba:.2f} (goal <= 1.10)")
        finally:
            stop(proc)


if __name__ == "__main__":
    main()
