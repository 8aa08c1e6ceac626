#!/usr/bin/env python3
"""Kill tests: SIGKILL the manager's installation and settings steps at random
moments and check that what they leave is a complete old or new state.

Five loops, each with its own HOME and TMPDIR under --work:

bundles   Versions A and B of a plug-in, each a multi-file ".vst3" and
          ".component" bundle, are installed alternately over each other by
          `ta_kill_driver install` (install_bundles with its staging copy).
settings  `ta_kill_driver save a|b` writes the manifest (installed.json) and
          the settings (config.json) with one of two contents.
downloads Packages A and B (1.5 MB each) are downloaded alternately over each
          other into the download cache by `ta_kill_driver download`, from
          bench/range_server.py on 127.0.0.1; what arrives goes to a partial
          package that a kill leaves and the next download continues.
rollback  Version B of a plug-in is installed over A from a ZIP package by
          `ta_kill_driver update`, which keeps A as the previous version, and
          `ta_kill_driver revert` puts A back (or installs it again when a
          killed update could not keep it whole); the two alternate.
packs     Offline packs of versions A and B of that plug-in are imported in
          turn by `ta_kill_driver import` (`tarnvale pack import`), each
          keeping the version it replaces and recording the plug-in.

Each loop kills its step in two ways:

timed          --kills times, after a random delay, uniform over the step's
               usual run time; the killed step is reaped only after the
               next start has run, as a slow parent would;
at every call  on entry to each file-system call the step makes, one after
               the other (strace delivers the SIGKILL before the call runs),
               repeated up to at least --kills: this reaches moments too narrow
               for a timer, such as between two renames.

After each kill every final path must hold a whole version (a digest of the
tree: names, modes, contents), each JSON file the bytes of one version, which
parse, a partial package the first bytes of the package being fetched, and a
kept previous version that is listed must be whole; the receipt and the
manifest name one of the versions, a package under its final name is whole,
and a revert cut short leaves the version it brings back kept, unless it is
done. Then the next start (`ta_kill_driver start`) and a complete step run,
after which nothing may be left beside the final paths: no staging or backup
folder, no hidden temporary file or lock file, no version half gathered or half
removed; the receipt describes the installed files, the manifest records them.
Outcomes are counted; the first example of each failure is kept under
--work/failures/. Exits 1 on any failure.
"""

import argparse
import collections
import hashlib
import json
import os
import random
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
PLUGIN = "Aurora"
BUNDLE_FOLDERS = {  # suffix -> the plug-in folder below HOME that install_bundles uses
    ".vst3": Path("Library/Audio/Plug-Ins/VST3"),
    ".component": Path("Library/Audio/Plug-Ins/Components"),
}
DATA_FOLDER = Path("Library/Application Support/TarnvaleAudio/Manager")
JSON_FILES = ("installed.json", "config.json")

# The calls that look at or change the file system, where a kill can land.
FILE_CALLS = ("openat,creat,mkdir,mkdirat,rename,renameat,renameat2,link,linkat,symlink,symlinkat,unlink,unlinkat,"
              "rmdir,chmod,fchmod,fchmodat,truncate,ftruncate,write,pwrite64,copy_file_range,ioctl,fsync,fdatasync")
KILLED = (-signal.SIGKILL, 128 + signal.SIGKILL)  # directly, or as strace passes it on


# ---------------------------------------------------------------- the driver


class Driver:
    """Runs ta_kill_driver steps with one HOME and TMPDIR, the host-tool
    stand-ins first on PATH."""

    def __init__(self, executable, home, tmp, hosttools):
        self.executable = str(executable)
        self.env = dict(os.environ, HOME=str(home), TMPDIR=str(tmp))
        self.env["PATH"] = f"{hosttools}{os.pathsep}{self.env.get('PATH', '')}"
        self.unreaped = None  # a step killed by kill_after, until the next step has run

    def run(self, args):
        """Runs a step to its end, then reaps a step killed before it; answers
        its failure text, None when it succeeded."""
        done = subprocess.run([self.executable, *args], env=self.env, capture_output=True, text=True)
        if self.unreaped:
            self.unreaped.wait()
            self.unreaped = None
        return None if done.returncode == 0 else (done.stdout + done.stderr).strip() or f"status {done.returncode}"

    def seconds(self, args):
        """How long a step runs, from its "go" to the process's end."""
        process = self._start(args)
        started = time.perf_counter()
        process.wait()
        elapsed = time.perf_counter() - started
        if process.returncode != 0:
            raise SystemExit(f"{' '.join(args)} failed: {process.stdout.read()}")
        return elapsed

    def file_calls(self, args):
        """The file-system calls a step makes after its "go", in order, each
        as (name, how many calls of that name the process has made, the call)."""
        trace = Path(self.env["TMPDIR"]) / "calls.trace"
        done = subprocess.run(["strace", "-qq", "-o", str(trace), "-e", f"trace={FILE_CALLS}", self.executable, *args],
                              env=self.env, capture_output=True, text=True)
        if done.returncode != 0:
            raise SystemExit(f"traced {' '.join(args)} failed: {done.stdout}{done.stderr}")
        calls, seen, step_started = [], collections.Counter(), False
        for line in trace.read_text().splitlines():
            match = re.match(r"(\w+)\(", line)
            if not match:
                continue
            name = match[1]
            seen[name] += 1
            if step_started:  # shown without its result, paths below HOME as "~"
                call = re.sub(r"\s+= .*$", "", line).replace(self.env["HOME"], "~")
                calls.append((name, seen[name], call))
            elif line.startswith('write(1, "go\\n"'):
                step_started = True
        trace.unlink()
        return calls

    def kill_after(self, delay, args):
        """Starts a step and kills it (with any child it started) `delay`
        seconds after its "go". Answers whether the kill came before the end."""
        process = self._start(args)
        deadline = time.perf_counter() + delay
        while time.perf_counter() < deadline:  # sleep() is too coarse for these delays
            pass
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        # Left unreaped until the next step has run: the next start meets the
        # killed step as a zombie, whose process id still answers as running.
        info = os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOWAIT)
        status = -info.si_status if info.si_code in (os.CLD_KILLED, os.CLD_DUMPED) else info.si_status
        self.unreaped = process
        return self._killed(status, args, process.stdout.read())

    def kill_before(self, name, ordinal, args):
        """Runs a step and kills it on entry to the `ordinal`th call of `name`."""
        done = subprocess.run(["strace", "-qq", "-o", "/dev/null", "-e", f"trace={name}",
                               "-e", f"inject={name}:signal=KILL:when={ordinal}", self.executable, *args],
                              env=self.env, capture_output=True, text=True)
        return self._killed(done.returncode, args, done.stdout + done.stderr)

    def _killed(self, status, args, output):
        if status not in (0, *KILLED):
            raise SystemExit(f"{' '.join(args)} failed: {output}")
        return status in KILLED

    def _start(self, args):
        process = subprocess.Popen([self.executable, *args], env=self.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True, start_new_session=True)
        line = process.stdout.readline()
        if line.strip() != "go":
            process.wait()
            raise SystemExit(f"{' '.join(args)} failed before its step: {line}{process.stdout.read()}")
        return process


# ---------------------------------------------------------------- what is checked


def tree_digest(root):
    """SHA-256 over every entry below `root`: relative name, type and mode
    bits, content (a link's target). None when nothing is at `root`."""
    if not os.path.lexists(root):
        return None
    digest = hashlib.sha256()
    for folder, folders, files in os.walk(root):
        folders.sort()
        for name in sorted(folders + files):
            path = os.path.join(folder, name)
            info = os.lstat(path)
            digest.update(os.path.relpath(path, root).encode() + b"\0" + f"{info.st_mode:o}".encode() + b"\0")
            if os.path.islink(path):
                digest.update(os.readlink(path).encode())
            elif os.path.isfile(path):
                digest.update(hashlib.sha256(Path(path).read_bytes()).digest())
            digest.update(b"\1")
    return digest.hexdigest()


def write(path, data, mode=0o644):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    path.chmod(mode)


def make_bundle(root, version, suffix):
    """A bundle laid out as on macOS; the versions differ in contents, in
    which files they hold and in one file's mode."""
    rng = random.Random(f"{version}{suffix}")
    contents = root / f"{PLUGIN}{suffix}" / "Contents"
    write(contents / "Info.plist", f"<plist><string>{PLUGIN} {version}</string></plist>\n".encode())
    write(contents / "MacOS" / PLUGIN, rng.randbytes(384 * 1024), 0o755)
    for i in range(12):
        write(contents / "Resources" / "presets" / f"preset-{i:02}.json", f'{{"v":"{version}","n":{i}}}\n'.encode())
    for i in range(3):
        write(contents / "Resources" / f"impulse-{i}.wav", rng.randbytes(96 * 1024))
    write(contents / "Resources" / ("legacy.txt" if version == "A" else "new-in-b.txt"), version.encode())
    write(contents / "Resources" / "helper.sh", b"#!/bin/sh\n", 0o755 if version == "A" else 0o644)


class BundleLoop:
    """Installs bundle versions A and B over each other."""

    name = "bundles"
    versions = ("A", "B")

    def __init__(self, work):
        self.home = work / "home"
        self.sources, self.digests = {}, {}
        for version in self.versions:
            self.sources[version] = work / f"extracted-{version}"
            for suffix in BUNDLE_FOLDERS:
                make_bundle(self.sources[version], version, suffix)
                self.digests[version, suffix] = tree_digest(self.sources[version] / f"{PLUGIN}{suffix}")
        self.kept = [self.home / folder for folder in BUNDLE_FOLDERS.values()]

    def step(self, version):
        return ("install", str(self.sources[version]))

    def reference(self, version):
        """Called once the step has installed `version` whole: the installed
        trees must be the sources' (the copy keeps names, modes and contents)."""
        for suffix, folder in BUNDLE_FOLDERS.items():
            if tree_digest(self.home / folder / f"{PLUGIN}{suffix}") != self.digests[version, suffix]:
                raise SystemExit(f"bundles: the installed {suffix} bundle differs from version {version}'s source")

    def after_kill(self, old, new):
        """What the kill left, and the failures in it: each final path must
        hold a whole old or new bundle."""
        states, failures = [], []
        for suffix, folder in BUNDLE_FOLDERS.items():
            final = self.home / folder / f"{PLUGIN}{suffix}"
            labels = {self.digests[old, suffix]: "old", self.digests[new, suffix]: "new"}
            found = tree_digest(final)
            state = "missing" if found is None else labels.get(found, "neither version")
            if state not in ("old", "new"):
                failures.append(f"{suffix} final path {state} after the kill")
            staging = final.with_name(f".{final.name}.ta-install-tmp")
            backup = final.with_name(f".{final.name}.ta-install-old")
            extras = []
            if os.path.lexists(staging):
                extras.append("staging left")
            if os.path.lexists(backup):
                extras.append(f"backup left ({labels.get(tree_digest(backup), 'partial')})")
            others = [entry.name for entry in final.parent.iterdir() if entry not in (final, staging, backup)]
            if others:
                extras.append("also " + ", ".join(sorted(others)))
            states.append(f"{suffix} {state}" + "".join(f", {extra}" for extra in extras))
        return "; ".join(states), failures

    def after_next_step(self, new):
        """Failures after the next start and a complete install: each final path
        holds the new version and nothing else is in its folder."""
        failures = []
        for suffix, folder in BUNDLE_FOLDERS.items():
            final = self.home / folder / f"{PLUGIN}{suffix}"
            if tree_digest(final) != self.digests[new, suffix]:
                failures.append(f"{suffix} final path is not the new version after the next install")
            beside = sorted(entry for entry in final.parent.iterdir() if entry != final)
            if beside:
                failures.append(f"left beside {final.name} after the next start and install: "
                                + ", ".join(entry.name for entry in beside))
            for entry in beside:  # counted once; the next round starts clean
                shutil.rmtree(entry) if entry.is_dir() and not entry.is_symlink() else entry.unlink()
        return failures


class SettingsLoop:
    """Writes the manifest and the settings with contents a and b in turn."""

    name = "settings"
    versions = ("a", "b")

    def __init__(self, work):
        self.data = work / "home" / DATA_FOLDER
        self.kept = [self.data]
        self.contents = {}

    def step(self, version):
        return ("save", version)

    def reference(self, version):
        """Called once the step has written `version` whole: its bytes are the reference."""
        self.contents[version] = {name: (self.data / name).read_bytes() for name in JSON_FILES}

    def after_kill(self, old, new):
        states, failures = [], []
        for name in JSON_FILES:
            state = self.file_state(self.data / name, old, new)
            states.append(f"{name} {state}")
            if state not in ("old", "new"):
                failures.append(f"{name} {state} after the kill")
        temporaries = set(os.listdir(self.data)) - set(JSON_FILES)
        states.append(f"{len(temporaries)} temporary beside them" if temporaries else "nothing beside them")
        return "; ".join(states), failures

    def file_state(self, path, old, new):
        if not path.exists():
            return "missing"
        data = path.read_bytes()
        try:
            json.loads(data)
        except ValueError:
            return "torn (does not parse)"
        for version, label in ((old, "old"), (new, "new")):
            if data == self.contents[version][path.name]:
                return label
        return "parses but holds neither version"

    def after_next_step(self, new):
        """Failures after the next start and a complete write: both files hold
        the new version and nothing else is in their folder."""
        failures = [f"{name} is not the new version after the next write" for name in JSON_FILES
                    if (self.data / name).read_bytes() != self.contents[new][name]]
        beside = sorted(set(os.listdir(self.data)) - set(JSON_FILES))
        if beside:
            failures.append(f"left beside the JSON files after the next start and write: {', '.join(beside)}")
        for name in beside:  # counted once; the next round starts clean
            (self.data / name).unlink()
        return failures


class DownloadLoop:
    """Downloads packages A and B over each other into the download cache."""

    name = "downloads"
    versions = ("A", "B")
    size = 1536 * 1024

    def __init__(self, work):
        served = work / "served"
        served.mkdir()
        self.bytes = {}
        for version in self.versions:
            self.bytes[version] = random.Random(version).randbytes(self.size)
            (served / f"{version}.bin").write_bytes(self.bytes[version])
        port = free_port()
        self.server = subprocess.Popen([sys.executable, str(REPO / "bench" / "range_server.py"), str(served), str(port)])
        self.url = f"http://127.0.0.1:{port}"
        self.cache = work / "tmp" / "tarnvale-manager" / "downloads" / "soak"
        self.final = self.cache / "package.bin"
        self.partial = self.cache / "package.bin.partial"
        self.kept = [self.cache]
        wait_for_port(port)

    def step(self, version):
        return ("download", f"{self.url}/{version}.bin", hashlib.sha256(self.bytes[version]).hexdigest())

    def reference(self, version):
        if self.final.read_bytes() != self.bytes[version]:
            raise SystemExit(f"downloads: the downloaded package differs from {version}")

    def after_kill(self, old, new):
        """The final path holds a whole old or new package; a partial left
        beside it holds the first bytes of the new one."""
        failures = []
        data = self.final.read_bytes() if self.final.exists() else None
        state = {self.bytes[old]: "old", self.bytes[new]: "new"}.get(data, "missing" if data is None else "neither")
        if state not in ("old", "new"):
            failures.append(f"the package is {state} after the kill")
        kept = "no partial"
        if self.partial.exists():
            part = self.partial.read_bytes()
            kept = "a partial" if part else "an empty partial"
            if not self.bytes[new].startswith(part):
                failures.append("the partial package holds bytes the new package does not start with")
        return f"package {state}, {kept}", failures

    def after_next_step(self, new):
        """The next start and a complete download leave the new package and
        nothing beside it."""
        failures = []
        if self.final.read_bytes() != self.bytes[new]:
            failures.append("the package is not the new one after the next download")
        beside = sorted(entry.name for entry in self.cache.iterdir() if entry != self.final)
        if beside:
            failures.append(f"left beside the package after the next download: {', '.join(beside)}")
        return failures

    def close(self):
        self.server.terminate()
        self.server.wait()


def receipt_entries(bundle):
    """The entries at and below `bundle` as a receipt records them: relative
    path ("" for the bundle), type, size and mode of a file, and its SHA-256."""
    entries = set()
    for folder, folders, files in os.walk(bundle):
        for path in [folder] + [os.path.join(folder, name) for name in folders + files]:
            if path != folder and os.path.isdir(path) and not os.path.islink(path):
                continue  # a folder is listed as the walk reaches it
            info = os.lstat(path)
            kind = ("link" if os.path.islink(path) else "folder" if os.path.isdir(path)
                    else "file" if os.path.isfile(path) else "other")
            relative = "" if path == str(bundle) else os.path.relpath(path, bundle)
            digest = hashlib.sha256(Path(path).read_bytes()).hexdigest() if kind == "file" else ""
            entries.add((relative, kind, info.st_size if kind == "file" else 0, info.st_mode & 0o7777, digest))
    return entries


def hidden_below(roots):
    """Every hidden name below `roots` (temporaries, staging copies, backups,
    lock files, versions being gathered or removed)."""
    return sorted(Path(folder) / name for root in roots for folder, folders, files in os.walk(root)
                  for name in folders + files if name.startswith("."))


class PluginLoop:
    """Versions A and B of the plug-in "soak" (a ".vst3" and a ".component"
    bundle) placed over each other by a step that keeps the version it
    replaces. What such a step leaves, checked by every loop of this kind:

    after a kill   each bundle whole A or B; the receipt, when there is one,
                   parses and names A or B; a listed kept version is whole; a
                   package under its final name in the download cache is whole;
    after the next start and a complete step
                   the bundles, and the receipt, which describes them file by
                   file, are the step's version; the other version is kept whole,
                   or none is (a killed update that had replaced a bundle cannot
                   keep the old version, and a revert uses up what was kept); the
                   package is whole; and no hidden name is left anywhere in the
                   plug-in folders, the data folder or the download cache.
    """

    versions = ("A", "B")

    def __init__(self, work):
        self.home, self.tmp = work / "home", work / "tmp"
        self.packages = {}
        for version in self.versions:
            source = work / f"extracted-{version}"
            for suffix in BUNDLE_FOLDERS:
                make_bundle(source, version, suffix)
            package = work / "packages" / f"{version}.zip"
            package.parent.mkdir(exist_ok=True)
            shutil.make_archive(str(package.with_suffix("")), "zip", source)
            self.packages[version] = package
        self.sha256 = {version: hashlib.sha256(package.read_bytes()).hexdigest()
                       for version, package in self.packages.items()}
        self.data = self.home / DATA_FOLDER
        self.previous = self.data / "previous" / "soak"
        self.receipt = self.data / "receipts" / "soak.json"
        self.cache = self.tmp / "tarnvale-manager" / "downloads" / "soak"
        self.bundles = {suffix: self.home / folder / f"{PLUGIN}{suffix}" for suffix, folder in BUNDLE_FOLDERS.items()}
        self.digests = {}  # (version, suffix) -> the installed tree, as the reference runs leave it
        self.kept = [self.home / folder for folder in BUNDLE_FOLDERS.values()] + [self.data, self.tmp]

    def reference(self, version):
        for suffix, bundle in self.bundles.items():
            self.digests[version, suffix] = tree_digest(bundle)

    def bundle_states(self):
        """Each bundle's version by its digest: "A", "B" or "neither"."""
        states = {}
        for suffix, bundle in self.bundles.items():
            labels = {self.digests[version, suffix]: version for version in self.versions}
            states[suffix] = labels.get(tree_digest(bundle), "neither")
        return states

    def kept_versions(self):
        """The kept versions as listed (folders not hidden), each "A", "B" or
        "broken" by its bundles' digests."""
        found = {}
        if self.previous.is_dir():
            for entry in sorted(self.previous.iterdir()):
                if entry.name.startswith("."):
                    continue
                labels = [v for v in self.versions
                          if all(tree_digest(entry / f"{PLUGIN}{suffix}") == self.digests[v, suffix]
                                 for suffix in BUNDLE_FOLDERS)]
                found[entry.name] = labels[0] if labels and (entry / "receipt.json").exists() else "broken"
        return found

    def receipt_version(self, failures):
        """The version the receipt names ("none" without one), a failure noted
        when it does not parse or names neither version."""
        if not self.receipt.exists():
            return "none"
        try:
            version = json.loads(self.receipt.read_text()).get("version")
        except ValueError:
            failures.append("the receipt does not parse after the kill")
            return "torn"
        if version not in self.versions:
            failures.append(f"the receipt names version {version!r}")
        return version

    def cached_packages(self, failures):
        """The versions whose package is in the download cache under its final
        name, a failure noted for one that is not whole."""
        found = []
        for version in self.versions:
            package = self.cache / self.package_name(version)
            if package.exists():
                found.append(version)
                if hashlib.sha256(package.read_bytes()).hexdigest() != self.sha256[version]:
                    failures.append(f"the cached package of {version} is not whole")
        return found

    def after_kill(self, old, new):
        failures = []
        states = self.bundle_states()
        for suffix, state in states.items():
            if state == "neither":
                failures.append(f"the {suffix} bundle is neither version after the kill")
        kept = self.kept_versions()
        if any(name != label for name, label in kept.items()):
            failures.append(f"a kept previous version is not whole: {kept}")
        receipt = self.receipt_version(failures)
        packages = self.cached_packages(failures)
        state = (", ".join(f"{suffix} {state}" for suffix, state in states.items())
                 + f"; receipt {receipt}; kept {sorted(kept) or 'none'}; cached {'+'.join(packages) or 'none'}")
        return state, failures

    def after_next_step(self, new):
        failures = []
        for suffix, state in self.bundle_states().items():
            if state != new:
                failures.append(f"the {suffix} bundle is not {new} after the next step")
        other = "A" if new == "B" else "B"
        expected = ({other: other}, {})
        if self.kept_versions() not in expected:
            failures.append(f"kept {self.kept_versions()} after the next step, not one of {expected}")
        receipt = json.loads(self.receipt.read_text())
        if receipt.get("version") != new:
            failures.append(f"the receipt is not {new}'s after the next step")
        recorded = {bundle["path"]: {(e["path"], e["type"], e["size"], e["mode"], e["sha256"]) for e in bundle["entries"]}
                    for bundle in receipt.get("bundles", [])}
        on_disk = {str(bundle): receipt_entries(bundle) for bundle in self.bundles.values()}
        if recorded != on_disk:
            failures.append("the receipt does not describe the installed files after the next step")
        if new not in self.cached_packages(failures):
            failures.append(f"the package of {new} is not in the download cache after the next step")
        left = hidden_below(self.manager_folders())
        if left:
            failures.append("left after the next start and step: "
                            + ", ".join(str(path.relative_to(self.home.parent)) for path in left))
        return failures

    def manager_folders(self):
        return [self.home, self.tmp / "tarnvale-manager"]

    def tidy(self):
        """Once the failures after the next step are kept: what was left is
        counted once, and the next round starts clean."""
        for path in hidden_below(self.manager_folders()):
            if os.path.lexists(path):  # not inside one removed before
                shutil.rmtree(path) if path.is_dir() and not path.is_symlink() else path.unlink()


class RollbackLoop(PluginLoop):
    """Updates the plug-in from A to B from a ZIP package by `ta_kill_driver
    update`, which keeps A as the previous version, and puts A back by
    `ta_kill_driver revert` (or installs it again when a killed update could not
    keep it whole); the two alternate. A revert cut short leaves A kept whole,
    so that it can be made again, unless it is done: both bundles and the
    receipt A."""

    name = "rollback"

    def __init__(self, work):
        super().__init__(work)
        port = free_port()
        self.server = subprocess.Popen([sys.executable, str(REPO / "bench" / "range_server.py"),
                                        str(work / "packages"), str(port)])
        self.url = f"http://127.0.0.1:{port}"
        self.reverting = False
        wait_for_port(port)

    def package_name(self, version):
        return f"soak-{version}.zip"

    def step(self, version):
        return ("revert" if version == "A" else "update", f"{self.url}/{version}.zip", self.sha256[version], version)

    def setup(self, driver):
        """A installed from its package, with nothing to revert to yet."""
        if problem := driver.run(("update",) + self.step("A")[1:]):
            raise SystemExit(f"rollback: installing A failed: {problem}")

    def before_kill(self, new):
        # A revert when A is kept; else "revert" installs A from its package.
        self.reverting = new == "A" and self.kept_versions().get("A") == "A"

    def after_kill(self, old, new):
        state, failures = super().after_kill(old, new)
        if self.reverting:
            done = set(self.bundle_states().values()) == {"A"} and self.receipt_version([]) == "A"
            if not done and self.kept_versions().get("A") != "A":
                failures.append("a revert cut short left A neither in place nor kept")
        kind = "revert" if self.reverting else "update to A" if new == "A" else "update to B"
        return f"{kind}: {state}", failures

    def close(self):
        self.server.terminate()
        self.server.wait()


class PackImportLoop(PluginLoop):
    """Imports offline packs of A and B in turn by `ta_kill_driver import`
    (`tarnvale pack import`): each copies its package into the download cache,
    checking its SHA-256, installs it keeping the version it replaces, and
    records the plug-in in the manifest. Beside PluginLoop's checks: after a
    kill the manifest parses and its record of the plug-in, when there is one,
    names A or B; after the next start and a complete import it names the
    version installed and its bundles."""

    name = "packs"

    def __init__(self, work):
        super().__init__(work)
        self.manifest = self.data / "installed.json"
        self.packs = {}
        for version, package in self.packages.items():
            pack = work / "packs" / version
            pack.mkdir(parents=True)
            shutil.copyfile(package, pack / self.package_name(version))
            entry = {"product": "soak", "slug": "soak", "name": "Soak", "version": version, "platform": "macos-arm64",
                     "betaOnly": False, "sha256": self.sha256[version], "file": self.package_name(version),
                     "size": package.stat().st_size}
            (pack / "pack.json").write_text(json.dumps({"format": 1, "plugins": [entry]}))
            self.packs[version] = pack

    def package_name(self, version):
        return f"soak-{version}-macos-arm64.zip"

    def step(self, version):
        return ("import", str(self.packs[version]))

    def recorded(self):
        """The manifest's record of the plug-in, or None; ValueError when the manifest does not parse."""
        if not self.manifest.exists():
            return None
        records = [record for record in json.loads(self.manifest.read_text()) if record.get("plugin_slug") == "soak"]
        return records[0] if records else None

    def after_kill(self, old, new):
        state, failures = super().after_kill(old, new)
        try:
            record = self.recorded()
            listed = record["version"] if record else "none"
            if record and listed not in self.versions:
                failures.append(f"the manifest records version {listed!r}")
        except ValueError:
            listed = "torn"
            failures.append("the manifest does not parse after the kill")
        return f"{state}; manifest {listed}", failures

    def after_next_step(self, new):
        failures = super().after_next_step(new)
        record = self.recorded()
        if not record or record["version"] != new:
            failures.append(f"the manifest does not record {new} after the next import")
        elif sorted(record["install_paths"]) != sorted(str(bundle) for bundle in self.bundles.values()):
            failures.append(f"the manifest's record names {record['install_paths']}")
        return failures


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(port):
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    raise SystemExit("the package server did not start")


LOOPS = (BundleLoop, SettingsLoop, DownloadLoop, RollbackLoop, PackImportLoop)


# ---------------------------------------------------------------- the loops


class Tally:
    """Kills and outcomes, failures by kind with the first example of each."""

    def __init__(self, name, keep_folder):
        self.name = name
        self.kills = collections.Counter()  # by schedule
        self.ended_first = 0
        self.outcomes = collections.Counter()
        self.failures = collections.Counter()
        self.examples = {}
        self.keep_folder = keep_folder

    def fail(self, failure, detail, kept):
        # The first example's numbers and paths vary; its kind is what is counted.
        kind = re.sub(r"\.[\w.-]*\.\d+\.\d+\.tmp", ".<name>.<n>.tmp", failure)
        self.failures[kind] += 1
        if kind in self.examples:
            return
        copy = self.keep_folder / f"{self.name}-{len(self.examples) + 1}"
        for source in kept:
            if source.exists():
                shutil.copytree(source, copy / source.name, symlinks=True)
        self.examples[kind] = f"{failure}; {detail}; kept in {copy}"

    def report(self):
        kills = ", ".join(f"{count} {schedule}" for schedule, count in self.kills.items())
        print(f"\n{self.name}: {sum(self.kills.values())} kills ({kills}); "
              f"{self.ended_first} runs ended before their kill")
        print("  after the kill:")
        for outcome, count in sorted(self.outcomes.items(), key=lambda item: -item[1]):
            print(f"  {count:6}  {outcome}")
        if not self.failures:
            print("  no failures")
        for failure, count in sorted(self.failures.items()):
            print(f"  FAIL {count:4}  {failure}")
            print(f"     first: {self.examples[failure]}")


def run_loop(loop, driver, kills, rng, keep_folder):
    tally = Tally(loop.name, keep_folder)
    first, second = loop.versions
    other = {first: second, second: first}

    # Reference runs: each version written once, then timed and traced.
    for version in loop.versions:
        if problem := driver.run(loop.step(version)):
            raise SystemExit(f"{loop.name}: {' '.join(loop.step(version))} failed: {problem}")
        loop.reference(version)
    current = second
    # The two directions may be different steps (an update and a revert): each
    # is timed and traced on its own, each over the other version.
    samples = collections.defaultdict(list)
    for version in (first, second) * 2:
        samples[version].append(driver.seconds(loop.step(version)))
    step_seconds = {version: statistics.median(times) for version, times in samples.items()}
    calls = {version: driver.file_calls(loop.step(version)) for version in (first, second)}
    for version in (first, second):
        print(f"{loop.name}: {loop.step(version)[0]} {version} takes {step_seconds[version] * 1000:.1f} ms "
              f"and makes {len(calls[version])} file-system calls")

    # The moments to kill at: random ones over the step's run time, then every
    # call of the step in turn, as often as it takes to reach `kills`.
    timed = [(None, None)] * kills
    if [call[0] for call in calls[first]] == [call[0] for call in calls[second]]:
        # One step both ways: each call once a sweep, the direction alternating.
        sweeps = -(-kills // len(calls[first]))
        every_call = [(loop.versions[(i + sweep) % 2], i) for sweep in range(sweeps) for i in range(len(calls[first]))]
    else:
        # Two steps (an update and a revert): every call of each.
        sweep = [(version, i) for i in range(max(map(len, calls.values())))
                 for version in (first, second) if i < len(calls[version])]
        every_call = sweep * -(-kills // len(sweep))
    for schedule, moments in (("timed", timed), ("at every call", every_call)):
        queue = collections.deque(moments)
        while queue:
            new, moment = queue.popleft()
            if new is None:
                new = other[current]
            elif new == current:  # this kill needs the other version in place first
                if problem := driver.run(loop.step(other[new])):
                    raise SystemExit(f"{loop.name}: {' '.join(loop.step(other[new]))} failed: {problem}")
                current = other[new]
            old = current
            if hasattr(loop, "before_kill"):
                loop.before_kill(new)
            if schedule == "timed":
                moment = rng.uniform(0, step_seconds[new] * 1.05)
                killed = driver.kill_after(moment, loop.step(new))
                detail = f"killed {moment * 1000:.2f} ms into writing {new} over {old}"
            else:
                name, ordinal, call = calls[new][moment]
                killed = driver.kill_before(name, ordinal, loop.step(new))
                detail = f"killed writing {new} over {old}, on entry to {call}"
            if not killed:  # the step ended first: try another moment
                tally.ended_first += 1
                current = new
                if schedule == "timed":
                    queue.append((None, None))
                continue
            tally.kills[schedule] += 1

            outcome, failures = loop.after_kill(old, new)
            tally.outcomes[outcome] += 1
            for failure in failures:
                tally.fail(failure, detail, loop.kept)

            # START-UP: the next start, then the step again, complete.
            if problem := driver.run(("start",)):
                tally.fail(f"the start-up step failed: {problem}", detail, loop.kept)
            if problem := driver.run(loop.step(new)):
                tally.fail(f"the next step failed: {problem}", detail, loop.kept)
                continue
            current = new
            for failure in loop.after_next_step(new):
                tally.fail(failure, detail, loop.kept)
            if hasattr(loop, "tidy"):
                loop.tidy()
    return tally


def self_test(work):
    """The checks tell a whole version from anything else: a tree that differs
    from a version in a name, a mode or a byte, or a cut-off JSON file."""
    shutil.rmtree(work, ignore_errors=True)
    make_bundle(work / "a", "A", ".vst3")
    bundle = work / "a" / f"{PLUGIN}.vst3"
    whole = tree_digest(bundle)
    binary = bundle / "Contents" / "MacOS" / PLUGIN
    changes = {
        "a byte": lambda: binary.write_bytes(binary.read_bytes()[:-1] + b"x"),
        "a mode": lambda: binary.chmod(0o700),
        "a name": lambda: binary.rename(binary.with_name("Other")),
        "a missing file": lambda: binary.unlink(),
        "an extra file": lambda: (binary.parent / "extra").write_bytes(b""),
    }
    for change, make in changes.items():
        shutil.rmtree(work / "b", ignore_errors=True)
        shutil.copytree(work / "a", work / "b", symlinks=True)
        binary = work / "b" / f"{PLUGIN}.vst3" / "Contents" / "MacOS" / PLUGIN
        make()
        if tree_digest(work / "b" / f"{PLUGIN}.vst3") == whole:
            raise SystemExit(f"self-test: the tree digest misses {change}")
    if tree_digest(work / "missing") is not None:
        raise SystemExit("self-test: a missing tree has a digest")
    recorded = receipt_entries(bundle)
    (bundle / "Contents" / "Info.plist").chmod(0o600)
    if receipt_entries(bundle) == recorded:
        raise SystemExit("self-test: the receipt's entries miss a mode")
    (bundle / "Contents" / "Resources" / ".gathering-A" / ".x.tmp").mkdir(parents=True)
    if hidden_below([work / "a"]) != [bundle / "Contents" / "Resources" / ".gathering-A",
                                      bundle / "Contents" / "Resources" / ".gathering-A" / ".x.tmp"]:
        raise SystemExit(f"self-test: hidden names found: {hidden_below([work / 'a'])}")

    settings = SettingsLoop(work)
    settings.data.mkdir(parents=True)
    text = json.dumps({"custom_vst3_path": None}).encode()
    settings.contents = {"a": {"config.json": text}, "b": {"config.json": b"{}"}}
    for content, expected in ((text, "old"), (b"{}", "new"), (text[:-1], "torn (does not parse)"),
                              (b"[]", "parses but holds neither version")):
        (settings.data / "config.json").write_bytes(content)
        if (found := settings.file_state(settings.data / "config.json", "a", "b")) != expected:
            raise SystemExit(f"self-test: {content!r} read as {found}, not {expected}")
    shutil.rmtree(work)
    print("self-test of the checks passed")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--driver", type=Path, required=True, help="the built ta_kill_driver")
    parser.add_argument("--hosttools", type=Path, required=True, help="host-tool stand-ins, put first on PATH")
    parser.add_argument("--work", type=Path, required=True, help="scratch folder (emptied first)")
    parser.add_argument("--kills", type=int, default=200, help="kills at least, per schedule and loop (default 200)")
    parser.add_argument("--seed", type=int, help="random seed (default: from the clock)")
    parser.add_argument("--only", choices=[loop.name for loop in LOOPS], help="run this loop alone")
    args = parser.parse_args()

    seed = args.seed if args.seed is not None else time.time_ns() % 1_000_000
    print(f"seed {seed}")
    rng = random.Random(seed)
    os.umask(0o022)  # the bundles' folder modes come from it, in the copies too
    work = args.work.resolve()
    shutil.rmtree(work, ignore_errors=True)
    self_test(work / "self-test")
    keep_folder = work / "failures"
    keep_folder.mkdir(parents=True)

    started = time.monotonic()
    tallies = []
    for make_loop in (loop for loop in LOOPS if args.only in (None, loop.name)):
        loop_work = work / make_loop.name
        (loop_work / "home").mkdir(parents=True)
        (loop_work / "tmp").mkdir()
        driver = Driver(args.driver.resolve(), loop_work / "home", loop_work / "tmp", args.hosttools.resolve())
        loop = make_loop(loop_work)
        try:
            if hasattr(loop, "setup"):
                loop.setup(driver)
            tallies.append(run_loop(loop, driver, args.kills, rng, keep_folder))
        finally:
            if hasattr(loop, "close"):
                loop.close()
    for tally in tallies:
        tally.report()

    failed = sum(sum(tally.failures.values()) for tally in tallies)
    kills = sum(sum(tally.kills.values()) for tally in tallies)
    print(f"\n{kills} kills in {time.monotonic() - started:.0f} s: "
          + ("no failures" if not failed else f"{failed} failures"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
