#!/usr/bin/env python3
"""Times the manager's installation steps beside the command-line tools doing
the same work, in one run: each pair alternates (which side goes first swaps
every round), every round writes to fresh folders, and the table shows the
medians and their ratio next to the goal.

    bench/compare.py STEPS_TOOL [--rounds N]

STEPS_TOOL is the release build of bench/install_steps.cpp. The package (200 MB,
2,002 files in two bundles) is generated the same way every time into
build/bench-data/ and served by `python3 -m http.server` on 127.0.0.1.
"""

import argparse
import gzip
import hashlib
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DATA = ROOT / "build" / "bench-data"
STAND_INS = ROOT / "hosttools" / "linux"
QUARANTINE = "user.com.apple.quarantine"

BUNDLES = ("Bench.vst3", "Bench.component")
RESOURCES_PER_BUNDLE = 1000  # and one binary: 1,001 files a bundle
RESOURCE_SIZE = 24 * 1024
BINARY_SIZE = 102 * 1024 * 1024
PACKAGE_NAME = "bench-package-v1.zip"

# Bytes with six random bits each: they compress about as well as plug-in
# binaries do, not to nothing.
SIX_BITS = bytes(b & 0x3F for b in range(256))


def sample_bytes(generator, size):
    return generator.randbytes(size).translate(SIX_BITS)


def make_package(path):
    generator = random.Random(20240611)
    stamp = (2024, 6, 11, 12, 0, 0)
    partial = path.with_suffix(".partial")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as archive:
        for bundle in BUNDLES:
            for number in range(RESOURCES_PER_BUNDLE):
                entry = zipfile.ZipInfo(f"{bundle}/Contents/Resources/preset-{number:04}.bin", stamp)
                entry.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(entry, sample_bytes(generator, RESOURCE_SIZE))
            entry = zipfile.ZipInfo(f"{bundle}/Contents/x86_64-linux/Bench.so", stamp)
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, sample_bytes(generator, BINARY_SIZE))
    partial.rename(path)


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        while chunk := file.read(1 << 20):
            digest.update(chunk)
    return digest.hexdigest()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_server(folder):
    port = free_port()
    server = subprocess.Popen(
        [sys.executable, "-m", "http.server", "--bind", "127.0.0.1", "--directory", str(folder), str(port)],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=1).close()
            return server, port
        except OSError:
            time.sleep(0.1)
    server.kill()
    sys.exit("the package server did not start")


def timed(command, env=None):
    """Seconds the command took; writes still in flight are flushed first, so
    one run's write-back does not land in the next one's time."""
    os.sync()
    start = time.perf_counter()
    done = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{command[0]} failed: {done.stderr.strip()}")
    return elapsed


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder


class Pair:
    """The manager's step and its baseline, run alternately."""

    def __init__(self, name, goal, manager, baseline, baseline_name):
        self.name, self.goal, self.baseline_name = name, goal, baseline_name
        self.manager, self.baseline = manager, baseline
        self.times = {"manager": [], "baseline": []}

    def run_round(self, number):
        order = ["manager", "baseline"] if number % 2 == 0 else ["baseline", "manager"]
        for side in order:
            self.times[side].append((self.manager if side == "manager" else self.baseline)())

    def row(self):
        manager = statistics.median(self.times["manager"])
        baseline = statistics.median(self.times["baseline"])
        ratio = manager / baseline
        verdict = "met" if ratio <= self.goal else "NOT MET"
        return (f"{self.name:<22}{manager:>9.3f} s{baseline:>9.3f} s  {self.baseline_name:<24}"
                f"{ratio:>6.2f}x  goal <= {self.goal:.1f}x  {verdict}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("steps_tool")
    parser.add_argument("--rounds", type=int, default=int(os.environ.get("BENCH_ROUNDS", "5")))
    options = parser.parse_args()
    steps = str(Path(options.steps_tool).resolve())

    DATA.mkdir(parents=True, exist_ok=True)
    package = DATA / PACKAGE_NAME
    if not package.exists():
        print(f"generating {package.relative_to(ROOT)} ...", flush=True)
        make_package(package)
    digest = sha256_of(package)
    with zipfile.ZipFile(package) as archive:
        file_count = sum(not entry.is_dir() for entry in archive.infolist())

    work = Path(tempfile.mkdtemp(prefix="ta-bench-", dir=os.environ.get("BENCH_DIR", ROOT / "build")))
    server, port = start_server(DATA)
    url = f"http://127.0.0.1:{port}/{PACKAGE_NAME}"
    try:
        home, tmp = work / "home", work / "tmp"
        manager_env = dict(os.environ, HOME=str(home), TMPDIR=str(tmp),
                           PATH=f"{STAND_INS}:{os.environ['PATH']}")

        def manager_install():
            fresh(home), fresh(tmp)
            return timed([steps, "install", url, digest, PACKAGE_NAME], manager_env)

        def hand_install():
            hand = fresh(work / "hand")
            (hand / "VST3").mkdir(), (hand / "Components").mkdir()
            script = (f"cd {hand} && curl -sSf -o p.zip {url} && echo '{digest}  p.zip' | sha256sum -c --quiet"
                      f" && unzip -q p.zip -d x && cp -a x/{BUNDLES[0]} VST3/ && cp -a x/{BUNDLES[1]} Components/")
            return timed(["sh", "-c", script])

        # The single steps work on one extracted copy of the package.
        reference = work / "reference"
        subprocess.run(["unzip", "-q", str(package), "-d", str(reference)], check=True)
        bundle = reference / BUNDLES[0]
        marked = work / "marked" / BUNDLES[0]

        def mark_and_unquarantine():
            fresh(marked.parent)
            shutil.copytree(bundle, marked)
            for folder, folders, files in os.walk(marked):
                for name in [folder, *(os.path.join(folder, entry) for entry in folders + files)]:
                    os.setxattr(name, QUARANTINE, b"0081;bench;", follow_symlinks=False)
            return timed([str(STAND_INS / "xattr"), "-dr", "com.apple.quarantine", str(marked)])

        goal_of_xattr = 0.050
        pairs = [
            Pair("whole install", 0.8, manager_install, hand_install, "curl+sha256sum+unzip+cp"),
            Pair("download", 1.0, lambda: timed([steps, "download", url, digest, str(fresh(work / "d") / "p.zip")]),
                 lambda: timed(["curl", "-sSf", "-o", "/dev/null", url]), "curl -o /dev/null"),
            Pair("digest", 1.0, lambda: timed([steps, "digest", str(package)]),
                 lambda: timed(["openssl", "dgst", "-sha256", str(package)]), "openssl dgst -sha256"),
            Pair("extraction", 1.0, lambda: timed([steps, "extract", str(package), str(fresh(work / "e") / "x")]),
                 lambda: timed(["unzip", "-q", str(package), "-d", str(fresh(work / "e") / "x")]), "unzip -q"),
            Pair("bundle copy", 1.0, lambda: timed([steps, "copy", str(bundle), str(fresh(work / "c") / "b")]),
                 lambda: timed(["cp", "-a", str(bundle), str(fresh(work / "c") / "b")]), "cp -a"),
            Pair("xattr, 1,001 files", 1.0, mark_and_unquarantine, lambda: goal_of_xattr, "goal: 50 ms"),
        ]
        for number in range(options.rounds):
            print(f"round {number + 1} of {options.rounds}", flush=True)
            for pair in pairs:
                pair.run_round(number)
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)

    print(f"\n{package.stat().st_size / 1e6:.0f} MB package, {file_count} files in {len(BUNDLES)} bundles, "
          f"medians of {options.rounds} alternating rounds, {os.cpu_count()} cores")
    print(f"{'':<22}{'manager':>11}{'baseline':>11}  {'':<24}{'ratio':>7}")
    for pair in pairs:
        print(pair.row())

    print("\npage, gzipped (dist/assets):")
    for asset in sorted((ROOT / "dist" / "assets").glob("*")):
        if asset.suffix in (".js", ".css"):
            print(f"  {asset.name:<40}{len(gzip.compress(asset.read_bytes(), 9)) / 1024:>8.1f} KiB")


if __name__ == "__main__":
    main()
