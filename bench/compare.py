#!/usr/bin/env python3
"""Times the manager's installation steps beside the command-line tools doing
the same work, in one run: each pair alternates (which side goes first swaps
every round), every round writes to fresh folders, and the table shows the
medians and their ratio next to the goal.

    bench/compare.py STEPS_TOOL [--rounds N] [--only ROWS]...

STEPS_TOOL is the release build of bench/install_steps.cpp. The package (200 MB,
2,002 files in two bundles) is generated the same way every time into
build/bench-data/ and served on 127.0.0.1 by bench/range_server.py (Python's
http.server with ETags and ranges).

One pair times the manager against itself: continuing a download paused
half-way beside the same download from the start, with the bytes the
continuing one fetched again.

Two more figures: the resident memory an install adds to the idle process
(with BENCH_LARGE=1 also for a 2 GB package, generated on first use), and an
install through the running application with the page listening to its
progress beside the same install with no listener (bench/progress_delivery.mjs,
under a virtual display when there is none; skipped with the reason when the
application cannot be driven), and `tarnvale install` of the package beside
the same install through the window (bench/cli_install.mjs, against the vendor
stand-in bench/vendor_stand_in.py).

Last, "Install All" of ten 50 MB packages in the window beside the same
installs one after another, each card pressed when the one before has ended
(bench/install_all.mjs, against the vendor stand-in on the port the page calls),
and `tarnvale install --all` of the same ten packages, each sent no faster than
over a gigabit connection, beside ten `tarnvale install SLUG` calls one after
another.

--only runs some of the rows: steps (the installation steps and the memory
figures), resume, page (progress to the page), cli (tarnvale install), all
(Install All), cli-all (tarnvale install --all).
"""

import argparse
import gzip
import json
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
# The same layout with two 1,300 MiB binaries: about 2 GB deflated.
LARGE_BINARY_SIZE = 1300 * 1024 * 1024
LARGE_PACKAGE_NAME = "bench-package-large-v1.zip"
MEMORY_GOAL_MB = 64
PROGRESS_GOAL = 1.05
RESUME_GOAL = 0.6
CLI_GOAL = 1.05
# "Install All" of ten packages of about 50 MB, two bundles of 101 files each.
ALL_COUNT = 10
ALL_BINARY_SIZE = 30 * 1024 * 1024
ALL_RESOURCES = 100
INSTALL_ALL_GOAL = 0.75
PAGE_VENDOR_PORT = 8787
# `tarnvale install --all` of those ten, each package sent at 100 MB/s (a
# gigabit connection: half a second a package; BENCH_CLI_ALL_RATE sets
# another). Only one package downloads at a time, as in Install All, so the
# most the overlap can save is the shorter of a download and an unpacking.
CLI_ALL_RATE = float(os.environ.get("BENCH_CLI_ALL_RATE", "100e6"))
CLI_ALL_GOAL = 0.75
ROWS = ("steps", "resume", "page", "cli", "all", "cli-all")

# Bytes with six random bits each: they compress about as well as plug-in
# binaries do, not to nothing.
SIX_BITS = bytes(b & 0x3F for b in range(256))


def sample_bytes(generator, size):
    return generator.randbytes(size).translate(SIX_BITS)


def make_package(path, binary_size, name="Bench", resources=RESOURCES_PER_BUNDLE):
    """A package of two bundles, {name}.vst3 and {name}.component, each holding
    `resources` small files and one binary of `binary_size` bytes."""
    generator = random.Random(20240611)
    stamp = (2024, 6, 11, 12, 0, 0)
    partial = path.with_suffix(".partial")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as archive:
        for bundle in (f"{name}.vst3", f"{name}.component"):
            for number in range(resources):
                entry = zipfile.ZipInfo(f"{bundle}/Contents/Resources/preset-{number:04}.bin", stamp)
                entry.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(entry, sample_bytes(generator, RESOURCE_SIZE))
            entry = zipfile.ZipInfo(f"{bundle}/Contents/x86_64-linux/{name}.so", stamp)
            entry.compress_type = zipfile.ZIP_DEFLATED
            with archive.open(entry, "w") as binary:
                for start in range(0, binary_size, 1 << 20):
                    binary.write(sample_bytes(generator, min(1 << 20, binary_size - start)))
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


def start_server(script, *args, port=None):
    """Runs one of the bench's Python servers with its arguments and a port last, a free one unless given."""
    port = port or free_port()
    server = subprocess.Popen(
        [sys.executable, str(Path(__file__).parent / script), *map(str, args), str(port)],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=1).close()
            return server, port
        except urllib.error.HTTPError:  # it answers: the folder itself is no file
            return server, port
        except OSError:
            time.sleep(0.1)
    server.kill()
    sys.exit(f"{script} did not start")


def ensure_package(file, binary_size, **layout):
    package = DATA / file
    if not package.exists():
        print(f"generating {package.relative_to(ROOT)} ...", flush=True)
        make_package(package, binary_size, **layout)
    return package


def vendor_products(products):
    """The file vendor_stand_in.py reads: each product {slug, name, url, sha256, size}."""
    path = DATA / f"vendor-products-{len(products)}.json"
    path.write_text(json.dumps(products))
    return path


def window_bench(script, *args):
    """Runs a bench/*.mjs that drives the window, under a virtual display when
    there is none; its times, or the one-line reason it could not run."""
    command = ["bash", str(ROOT / "scripts" / "with-display.sh"), "node", str(ROOT / "bench" / script), *map(str, args)]
    done = subprocess.run(command, capture_output=True, text=True, env=dict(os.environ, NO_AT_BRIDGE="1"))
    if done.returncode != 0:
        return None, (done.stderr.strip().splitlines() or ["no output"])[-1]
    return json.loads(done.stdout.strip().splitlines()[-1]), None


def timed_with_output(command, env=None):
    """Seconds the command took and what it printed; writes still in flight are
    flushed first, so one run's write-back does not land in the next one's time."""
    os.sync()
    start = time.perf_counter()
    done = subprocess.run(command, env=env, capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{command[0]} failed: {done.stderr.strip()}")
    return elapsed, done.stdout


def timed(command, env=None):
    return timed_with_output(command, env)[0]


def install_report(output):
    """The figures `ta_install_steps install` prints, by name."""
    return {name: float(value) for name, value in (line.split() for line in output.splitlines())}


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
        return ratio_row(self.name, self.times["manager"], self.times["baseline"], self.baseline_name, self.goal)


def verdict(met):
    return "met" if met else "NOT MET"


def ratio_row(name, manager_times, baseline_times, baseline_name, goal):
    manager = statistics.median(manager_times)
    baseline = statistics.median(baseline_times)
    ratio = manager / baseline
    return (f"{name:<22}{manager:>9.3f} s{baseline:>9.3f} s  {baseline_name:<24}"
            f"{ratio:>6.2f}x  goal <= {goal:.2f}x  {verdict(ratio <= goal)}")


def memory_row(package, reports):
    """Peak resident memory of an install beside the idle process, MB (medians)."""
    idle = statistics.median(report["idle-rss-kib"] for report in reports) / 1024
    peak = statistics.median(report["peak-rss-kib"] for report in reports) / 1024
    name = f"memory, {package.stat().st_size / 1e6:,.0f} MB pkg"
    return (f"{name:<22}{peak:>8.1f} MB{idle:>8.1f} MB  {'peak beside idle':<24}"
            f"{peak - idle:>+6.1f} MB  goal <= +{MEMORY_GOAL_MB} MB  {verdict(peak - idle <= MEMORY_GOAL_MB)}")


def progress_delivery_row(steps, url, digest, rounds):
    """The install through the application with the page listening beside
    ta_install_steps' install; a line saying why when the application cannot run."""
    name = "progress to the page"
    times, reason = window_bench("progress_delivery.mjs", steps, url, digest, PACKAGE_NAME, rounds)
    if reason:
        return f"{name:<22}skipped: {reason}"
    row = ratio_row(name, times["page"], times["alone"], "no listener", PROGRESS_GOAL)
    return f"{row}  ({statistics.median(times['messages']):,.0f} messages)"


def cli_install_row(tarnvale, url, digest, package, rounds):
    """`tarnvale install` of the package beside the same install through the
    window, both from the vendor stand-in; a line saying why when either cannot run."""
    name = "tarnvale install"
    if not tarnvale.exists():
        return f"{name:<22}skipped: {tarnvale} is not built"
    products = vendor_products([{"slug": "bench", "name": "Bench", "url": url, "sha256": digest,
                                 "size": package.stat().st_size}])
    vendor, port = start_server("vendor_stand_in.py", products)
    try:
        times, reason = window_bench("cli_install.mjs", tarnvale, f"http://127.0.0.1:{port}", rounds)
    finally:
        vendor.terminate()
        vendor.wait()
    if reason:
        return f"{name:<22}skipped: {reason}"
    return ratio_row(name, times["cli"], times["window"], "the same in the window", CLI_GOAL)


def all_products(package_port):
    """The ALL_COUNT products of the Install All rows, their packages served on `package_port`."""
    products = []
    for number in range(1, ALL_COUNT + 1):
        file = f"bench-all-{number:02}-v1.zip"
        package = ensure_package(file, ALL_BINARY_SIZE, name=f"Bench {number:02}", resources=ALL_RESOURCES)
        products.append({"slug": f"bench-{number:02}", "name": f"Bench {number:02}",
                         "url": f"http://127.0.0.1:{package_port}/{file}", "sha256": sha256_of(package),
                         "size": package.stat().st_size})
    return products


def install_all_row(package_port, rounds):
    """"Install All" of ALL_COUNT packages in the window beside the same
    installs one after another; a line saying why when it cannot run. The vendor
    stand-in takes the port the page is built to call (ui/.env)."""
    name = f"install all, {ALL_COUNT} pkgs"
    try:
        with socket.socket() as probe:
            # As the stand-in binds: connections of an earlier run may linger on the port.
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            probe.bind(("127.0.0.1", PAGE_VENDOR_PORT))
    except OSError:
        return f"{name:<22}skipped: port {PAGE_VENDOR_PORT} is in use"
    products = all_products(package_port)
    vendor, _ = start_server("vendor_stand_in.py", vendor_products(products), port=PAGE_VENDOR_PORT)
    try:
        times, reason = window_bench("install_all.mjs", rounds)
    finally:
        vendor.terminate()
        vendor.wait()
    if reason:
        return f"{name:<22}skipped: {reason}"
    row = ratio_row(name, times["all"], times["oneByOne"], "one after another", INSTALL_ALL_GOAL)
    return f"{row}  ({statistics.mean(product['size'] for product in products) / 1e6:.0f} MB each)"


def cli_install_all_row(tarnvale, work, rounds):
    """`tarnvale install --all` of the ALL_COUNT packages, sent at CLI_ALL_RATE,
    beside a `tarnvale install SLUG` of each one after another, alternately,
    each side from no installed copy and an empty download cache."""
    name = f"tarnvale --all, {ALL_COUNT}"
    if not tarnvale.exists():
        return f"{name:<22}skipped: {tarnvale} is not built"
    server, port = start_server("range_server.py", DATA, int(CLI_ALL_RATE))
    products = all_products(port)
    vendor, vendor_port = start_server("vendor_stand_in.py", vendor_products(products))
    home, tmp = fresh(work / "cli-all-home"), fresh(work / "cli-all-tmp")
    env = dict(os.environ, HOME=str(home), TMPDIR=str(tmp), PATH=f"{STAND_INS}:{os.environ['PATH']}",
               TARNVALE_API_BASE=f"http://127.0.0.1:{vendor_port}")
    data = home / "Library/Application Support/TarnvaleAudio/Manager"

    def clear():
        for path in (home / "Library/Audio/Plug-Ins", tmp / "tarnvale-manager", data / "installed.json",
                     data / "receipts", data / "previous"):
            if path.is_dir():
                shutil.rmtree(path)
            elif path.exists():
                path.unlink()

    def all_at_once():
        clear()
        return timed([str(tarnvale), "install", "--all"], env)

    def one_after_another():
        clear()
        os.sync()
        start = time.perf_counter()
        for product in products:
            subprocess.run([str(tarnvale), "install", product["slug"]], env=env, check=True, capture_output=True)
        return time.perf_counter() - start

    try:
        subprocess.run([str(tarnvale), "login", "--email", "bench@tarnvale.test"], env=dict(env, TARNVALE_PASSWORD="bench"),
                       check=True, capture_output=True)
        pair = Pair(name, CLI_ALL_GOAL, all_at_once, one_after_another, "ten installs in turn")
        for number in range(rounds):
            pair.run_round(number)
    finally:
        for process in (vendor, server):
            process.terminate()
            process.wait()
    size = statistics.mean(product["size"] for product in products) / 1e6
    return f"{pair.row()}  ({size:.0f} MB each at {CLI_ALL_RATE / 1e6:.0f} MB/s)"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("steps_tool")
    parser.add_argument("--rounds", type=int, default=int(os.environ.get("BENCH_ROUNDS", "5")))
    parser.add_argument("--only", action="append", choices=ROWS, help="run only these rows (repeatable)")
    options = parser.parse_args()
    steps = str(Path(options.steps_tool).resolve())
    wanted = set(options.only or ROWS)

    DATA.mkdir(parents=True, exist_ok=True)
    package = ensure_package(PACKAGE_NAME, BINARY_SIZE)
    large_package = ensure_package(LARGE_PACKAGE_NAME, LARGE_BINARY_SIZE) if os.environ.get("BENCH_LARGE") == "1" else None
    digest = sha256_of(package)
    with zipfile.ZipFile(package) as archive:
        file_count = sum(not entry.is_dir() for entry in archive.infolist())

    work = Path(tempfile.mkdtemp(prefix="ta-bench-", dir=os.environ.get("BENCH_DIR", ROOT / "build")))
    server, port = start_server("range_server.py", DATA)
    url = f"http://127.0.0.1:{port}/{PACKAGE_NAME}"
    rows = []
    try:
        home, tmp = work / "home", work / "tmp"
        manager_env = dict(os.environ, HOME=str(home), TMPDIR=str(tmp),
                           PATH=f"{STAND_INS}:{os.environ['PATH']}")

        install_reports = []

        def manager_install():
            fresh(home), fresh(tmp)
            elapsed, output = timed_with_output([steps, "install", url, digest, PACKAGE_NAME], manager_env)
            install_reports.append(install_report(output))
            return elapsed

        def hand_install():
            hand = fresh(work / "hand")
            (hand / "VST3").mkdir(), (hand / "Components").mkdir()
            script = (f"cd {hand} && curl -sSf -o p.zip {url} && echo '{digest}  p.zip' | sha256sum -c --quiet"
                      f" && unzip -q p.zip -d x && cp -a x/{BUNDLES[0]} VST3/ && cp -a x/{BUNDLES[1]} Components/")
            return timed(["sh", "-c", script])

        # The single steps work on one extracted copy of the package.
        reference = work / "reference"
        if "steps" in wanted:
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

        def quick_verify():
            """The check alone, as it runs in the manager: the step tool's start
            (its libraries take about 20 ms to load) is not the check's cost."""
            output = timed_with_output([steps, "verify", "bench"], manager_env)[1]
            return install_report(output)["seconds"]

        # The bundles the last manager install placed, walked as the quick check does.
        installed = [home / "Library/Audio/Plug-Ins" / folder / name
                     for folder, name in zip(("VST3", "Components"), BUNDLES)]
        goal_of_xattr = 0.050
        pairs = [
            Pair("whole install", 0.5, manager_install, hand_install, "curl+sha256sum+unzip+cp"),
            Pair(f"quick verify, {file_count:,} files", 2.0, quick_verify,
                 lambda: timed(["find", *map(str, installed), "-printf", "%y %s %m\n"]), "find -printf '%y %s %m'"),
            Pair("verified download", 1.1,
                 lambda: timed([steps, "download", url, digest, str(fresh(work / "d") / "p.zip")]),
                 lambda: timed(["curl", "-sSf", "-o", str(fresh(work / "d") / "p.zip"), url]), "curl -o FILE"),
            Pair("digest", 1.0, lambda: timed([steps, "digest", str(package)]),
                 lambda: timed(["openssl", "dgst", "-sha256", str(package)]), "openssl dgst -sha256"),
            Pair("extraction", 1.0, lambda: timed([steps, "extract", str(package), str(fresh(work / "e") / "x")]),
                 lambda: timed(["unzip", "-q", str(package), "-d", str(fresh(work / "e") / "x")]), "unzip -q"),
            Pair("bundle copy", 1.0, lambda: timed([steps, "copy", str(bundle), str(fresh(work / "c") / "b")]),
                 lambda: timed(["cp", "-a", str(bundle), str(fresh(work / "c") / "b")]), "cp -a"),
            Pair("xattr, 1,001 files", 1.0, mark_and_unquarantine, lambda: goal_of_xattr, "goal: 50 ms"),
        ] if "steps" in wanted else []
        resume_times, fresh_times, refetched = [], [], []
        for number in range(options.rounds if pairs or "resume" in wanted else 0):
            print(f"round {number + 1} of {options.rounds}", flush=True)
            for pair in pairs:
                pair.run_round(number)
            if "resume" not in wanted:
                continue
            fresh(home), fresh(tmp)
            report = dict(line.split() for line in subprocess.run(
                [steps, "resume", url, digest, str(package.stat().st_size // 2)], env=manager_env,
                check=True, capture_output=True, text=True).stdout.splitlines())
            resume_times.append(float(report["resume-seconds"]))
            fresh_times.append(float(report["fresh-seconds"]))
            refetched.append(int(report["refetched-bytes"]))

        rows += [pair.row() for pair in pairs]
        if "resume" in wanted:
            rows.append(ratio_row("resume from 50 %", resume_times, fresh_times, "the whole download", RESUME_GOAL))
            rows.append(f"{'  fetched again':<22}{max(refetched) / 1024:>9.0f} KiB (most of any round)  "
                        f"goal <= 1024 KiB  {verdict(max(refetched) <= 1024 * 1024)}")
        if "steps" in wanted:
            rows.append(memory_row(package, install_reports))
            if not large_package:
                rows[-1] += "  (BENCH_LARGE=1 adds the 2 GB package)"
            else:
                print(f"installing {large_package.name}", flush=True)
                fresh(home), fresh(tmp)
                large_url = f"http://127.0.0.1:{port}/{LARGE_PACKAGE_NAME}"
                output = timed_with_output([steps, "install", large_url, sha256_of(large_package),
                                            LARGE_PACKAGE_NAME], manager_env)[1]
                rows.append(memory_row(large_package, [install_report(output)]))
        if "page" in wanted:
            print("installing through the application, the page listening", flush=True)
            rows.append(progress_delivery_row(steps, url, digest, options.rounds))
        if "cli" in wanted:
            print("installing with tarnvale and through the window", flush=True)
            rows.append(cli_install_row(Path(steps).parent.parent / "tarnvale", url, digest, package, options.rounds))
        if "all" in wanted:
            print("Install All in the window beside the same installs one after another", flush=True)
            rows.append(install_all_row(port, options.rounds))
        if "cli-all" in wanted:
            print("tarnvale install --all beside ten installs one after another", flush=True)
            rows.append(cli_install_all_row(Path(steps).parent.parent / "tarnvale", work, options.rounds))
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)

    print(f"\n{package.stat().st_size / 1e6:.0f} MB package, {file_count} files in {len(BUNDLES)} bundles, "
          f"medians of {options.rounds} alternating rounds, {os.cpu_count()} cores")
    print(f"{'':<22}{'manager':>11}{'baseline':>11}  {'':<24}{'ratio':>7}")
    for row in rows:
        print(row)

    print("\npage, gzipped (dist/assets):")
    for asset in sorted((ROOT / "dist" / "assets").glob("*")):
        if asset.suffix in (".js", ".css"):
            print(f"  {asset.name:<40}{len(gzip.compress(asset.read_bytes(), 9)) / 1024:>8.1f} KiB")


if __name__ == "__main__":
    main()
