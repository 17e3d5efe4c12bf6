#!/usr/bin/env python3
"""Resident memory of Glyphwick at rest, in both modes.

serve:  glyphwick --serve, after InitializeApp has answered: Rss, Pss and anonymous memory of the
        program, and what its resident pages are (the largest mappings).
window: glyphwick in a window on an Xvfb of its own, with the workbench open and idle: proportional
        set size (Pss, /proc/PID/smaps_rollup) of the program and of each web process, and what the
        web content process holds.

Run from a release build:  bench/memory/measure.py [--build build/release] [--mode serve|window|both]
                           [--settle SECONDS] [--shot FILE] [--top N]
Each run uses a temporary application root; the runtime archive of the source tree is linked into
it (InitializeApp unpacks it on the first start, which takes a few seconds).
"""

import argparse
import collections
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

SOURCE = pathlib.Path(__file__).resolve().parents[2]
MiB = 1024.0


def kib_fields(path):
    fields = {}
    for line in pathlib.Path(path).read_text().splitlines():
        m = re.match(r"(\w+):\s+(\d+) kB", line)
        if m:
            fields[m.group(1)] = int(m.group(2))
    return fields


def rollup(pid):
    return kib_fields(f"/proc/{pid}/smaps_rollup")


def mapping_kind(name):
    if not name:
        return "[anonymous]"
    if name.startswith("["):
        return name
    base = os.path.basename(name)
    if name.startswith("/memfd:") or "(deleted)" in name:
        return "[shared memory]"
    if ".so" in base:
        return base.split(".so")[0] + ".so"
    if name.startswith("/usr/share/fonts") or base.endswith((".ttf", ".ttc", ".otf")):
        return "[font files]"
    if base.endswith("-le64.cache-8") or "fontconfig" in name:
        return "[fontconfig cache]"
    return base


def breakdown(pid, field="Pss"):
    totals = collections.Counter()
    name = None
    for line in pathlib.Path(f"/proc/{pid}/smaps").read_text().splitlines():
        head = re.match(r"^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$", line)
        if head:
            name = head.group(1).strip()
            continue
        m = re.match(rf"{field}:\s+(\d+) kB", line)
        if m:
            totals[mapping_kind(name)] += int(m.group(1))
    return totals


def print_breakdown(title, totals, top):
    print(f"  {title}:")
    for kind, kib in totals.most_common(top):
        print(f"    {kib / MiB:8.1f} MiB  {kind}")
    rest = sum(totals.values()) - sum(k for _, k in totals.most_common(top))
    print(f"    {rest / MiB:8.1f} MiB  (everything else)")


def children(pid):
    out = []
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                child = int(stat.parent.name)
                out.append(child)
                out.extend(children(child))
        except (OSError, IndexError, ValueError):
            pass
    return out


def comm(pid):
    return pathlib.Path(f"/proc/{pid}/comm").read_text().strip()


def app_root(tmp):
    root = pathlib.Path(tmp) / "root"
    (root / "resources" / "runtime").mkdir(parents=True)
    (root / "resources" / "runtime" / "runtime.7z").symlink_to(SOURCE / "resources" / "runtime" / "runtime.7z")
    env = dict(os.environ)
    for var, sub in [("HOME", "home"), ("XDG_CONFIG_HOME", "xdg-config"), ("XDG_CACHE_HOME", "cache"),
                     ("XDG_DATA_HOME", "share"), ("TMPDIR", "tmp"), ("MPLCONFIGDIR", "mpl")]:
        (root / sub).mkdir()
        env[var] = str(root / sub)
    env.pop("ASAN_OPTIONS", None)
    return root, env


def start_xvfb():
    for n in range(150, 400):
        if os.path.exists(f"/tmp/.X{n}-lock"):
            continue
        proc = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            if proc.poll() is not None:
                break
            if os.path.exists(f"/tmp/.X11-unix/X{n}"):
                return proc, f":{n}"
            time.sleep(0.025)
        if proc.poll() is None:
            proc.kill()
    sys.exit("cannot start Xvfb")


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def measure_serve(program, settle, top):
    with tempfile.TemporaryDirectory() as tmp:
        root, env = app_root(tmp)
        proc = subprocess.Popen([program, "--serve"], cwd=root, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        try:
            line = proc.stdout.readline()
            m = re.match(r"GLYPHWICK_URL (http://127\.0\.0\.1:\d+)/\?token=(\w+)", line)
            if not m:
                sys.exit(f"serve mode did not start: {line!r} {proc.stderr.read()}")
            request = urllib.request.Request(
                m.group(1) + "/api/call", data=json.dumps({"method": "InitializeApp", "args": []}).encode(),
                headers={"X-Glyphwick-Token": m.group(2), "Content-Type": "application/json"})
            answer = json.load(urllib.request.urlopen(request, timeout=300))
            if "error" in answer:
                sys.exit(f"InitializeApp failed: {answer['error']}")
            time.sleep(settle)
            r = rollup(proc.pid)
            print("serve mode, after InitializeApp:")
            print(f"  Rss {r['Rss'] / MiB:.1f} MiB, Pss {r['Pss'] / MiB:.1f} MiB, "
                  f"anonymous {r['Anonymous'] / MiB:.1f} MiB, file-backed Rss {(r['Rss'] - r['Anonymous']) / MiB:.1f} MiB")
            gtk = [k for k in breakdown(proc.pid, "Rss") if re.match(r"lib(gtk|webkit|javascriptcore|gdk)", k)]
            print(f"  GTK/WebKit libraries mapped: {', '.join(gtk) if gtk else 'none'}")
            print_breakdown("resident pages (Rss) by mapping", breakdown(proc.pid, "Rss"), top)
            return r
        finally:
            stop(proc)


def measure_window(program, settle, top, shot):
    xvfb, display = start_xvfb()
    try:
        with tempfile.TemporaryDirectory() as tmp:
            root, env = app_root(tmp)
            env["DISPLAY"] = display
            proc = subprocess.Popen([program], cwd=root, env=env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, text=True)
            try:
                # The page has called InitializeApp once the first scene exists.
                first = root / "Scripts" / "工作区_01" / "示例函数图" / "main.py"
                for _ in range(1200):
                    if first.exists() or proc.poll() is not None:
                        break
                    time.sleep(0.25)
                if not first.exists():
                    sys.exit(f"the window did not start: {proc.stderr.read() if proc.poll() is not None else ''}")
                time.sleep(settle)
                if shot:
                    subprocess.run(["import", "-display", display, "-window", "root", shot], check=False)
                pids = [proc.pid] + children(proc.pid)
                total = 0
                print(f"window mode, workbench open and idle for {settle:.0f} s (Pss):")
                content = None
                for pid in pids:
                    try:
                        r = rollup(pid)
                        name = comm(pid)
                    except OSError:
                        continue
                    total += r["Pss"]
                    print(f"  {r['Pss'] / MiB:8.1f} MiB  {name} ({pid}); anonymous {r['Anonymous'] / MiB:.1f} MiB")
                    if name.startswith("WebKitWebProces"):
                        content = pid
                print(f"  {total / MiB:8.1f} MiB  total")
                print_breakdown("program (Pss) by mapping", breakdown(proc.pid), top)
                if content:
                    print_breakdown("web content process (Pss) by mapping", breakdown(content), top)
                return total
            finally:
                stop(proc)
    finally:
        stop(xvfb)


def isolate():
    """Re-runs this script with a loopback network of its own: the instance lock (127.0.0.1:49152) is
    one per network, so another program on this machine cannot hold it."""
    if os.environ.get("GLYPHWICK_BENCH_ISOLATED") or subprocess.run(["unshare", "-rn", "true"]).returncode != 0:
        return
    os.environ["GLYPHWICK_BENCH_ISOLATED"] = "1"
    wrapper = SOURCE / "tests" / "app" / "isolated_net"
    os.execv(str(wrapper), [str(wrapper), sys.executable, *sys.argv])


def main():
    isolate()
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(SOURCE / "build" / "release"))
    parser.add_argument("--mode", choices=["serve", "window", "both"], default="both")
    parser.add_argument("--settle", type=float, default=None, help="seconds to wait before reading")
    parser.add_argument("--shot", help="PNG of the screen in window mode")
    parser.add_argument("--top", type=int, default=12)
    args = parser.parse_args()
    program = str(pathlib.Path(args.build) / "glyphwick")
    if not os.access(program, os.X_OK):
        sys.exit(f"no program at {program}: build the release preset first")
    if args.mode in ("serve", "both"):
        measure_serve(program, 2 if args.settle is None else args.settle, args.top)
    if args.mode in ("window", "both"):
        measure_window(program, 20 if args.settle is None else args.settle, args.top, args.shot)


if __name__ == "__main__":
    main()
