#!/usr/bin/env python3
"""Checks that the native sources' includes point one way only, and that
calls of one system stay in their two homes.

    app → bridge → engine → domain (host, plugins, update) → net, archive, trust → base
    cli → engine → domain (account, host, plugins, update) → net, archive → base:
      the command-line program, with no shell and no bridge
    engine: what both front ends open the same way (the places, the log, the
      start-up sweeps, the installations' turns and stops)
    shell → base; the bridge may use the shell's interface, never its backend

A folder may include its own headers and those of the folders listed for it
below; toolkit headers (GTK, WebKit) belong to shell/gtk alone. Calls, headers
and macros of one system belong to base/platform_*.cpp and shell/gtk alone.
Prints every line that breaks a rule and fails when there is one.

    check-layers.py [SOURCE_ROOT]   check SOURCE_ROOT (default: the repository's src/)
    check-layers.py --self-test     show that a wrong include is caught
"""

import re
import sys
import tempfile
from pathlib import Path

ALLOWED = {
    "base": set(),
    "net": {"base"},
    "archive": {"base"},
    "host": {"base"},
    "trust": {"base"},
    "plugins": {"base", "net", "archive", "trust"},
    "update": {"base", "net", "trust"},
    "account": {"base", "net", "plugins", "trust"},
    "engine": {"base", "net", "archive", "host", "plugins", "update", "account", "trust"},
    "cli": {"base", "net", "archive", "host", "plugins", "update", "account", "engine", "trust"},
    "shell": {"base"},
    "bridge": {"base", "net", "archive", "host", "plugins", "update", "engine", "shell", "trust"},
    "app": {"base", "net", "archive", "host", "plugins", "update", "engine", "shell", "bridge", "trust"},
}
TOOLKIT = re.compile(r'#\s*include\s*<(gtk|gdk|glib|gio|webkit2|jsc)/')
PROJECT = re.compile(r'#\s*include\s*"([^"/]+)/([^"]*)"')
# What only Linux or only macOS has, and the macros that tell them apart.
SYSTEM_ONLY = re.compile(
    r"\b(getrandom|pipe2|sigabbrev_np|pthread_setname_np|gettid|SYS_\w+|syscall|copy_file_range|FICLONE"
    r"|renameat2|RENAME_EXCHANGE|renamex_np|RENAME_SWAP|fclonefileat|_NSGetExecutablePath|_CS_DARWIN_\w+"
    r"|__APPLE__|__linux__)\b|<(linux|mach-o|sys/clonefile|sys/random|sys/syscall)[/.]|/proc/"
)
SYSTEM_HOMES = {("base", "platform_linux.cpp"), ("base", "platform_macos.cpp")}


def violations(root: Path):
    for path in sorted(root.rglob("*")):
        if path.suffix not in {".cpp", ".hpp", ".in"}:
            continue
        relative = path.relative_to(root)
        layer = relative.parts[0]
        in_backend = relative.parts[:2] == ("shell", "gtk")
        system_home = in_backend or relative.parts in SYSTEM_HOMES
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            where = f"{relative}:{number}: {line.strip()}"
            if TOOLKIT.search(line) and not in_backend:
                yield f"{where}  (toolkit headers belong to shell/gtk)"
            if SYSTEM_ONLY.search(line) and not system_home:
                yield f"{where}  (calls of one system belong to base/platform_*.cpp)"
            match = PROJECT.search(line)
            if not match:
                continue
            target, rest = match.groups()
            if target == layer:
                continue
            if layer not in ALLOWED:
                yield f"{where}  (folder {layer}/ has no place in the layering)"
            elif target not in ALLOWED[layer]:
                yield f"{where}  ({layer}/ may not include {target}/)"
            elif target == "shell" and rest.startswith("gtk/"):
                yield f"{where}  (only the shell knows its backend)"


def check(root: Path) -> bool:
    found = list(violations(root))
    for line in found:
        print(line, file=sys.stderr)
    return not found


def self_test() -> bool:
    cases = {
        '#include "bridge/registry.hpp"\n': False,  # base may not reach up
        '#include "base/result.hpp"\n': True,
        "#include <webkit2/webkit2.h>\n": False,  # toolkit outside the backend
        "int n = ::pipe2(fds, O_CLOEXEC);\n": False,  # a Linux-only call outside its home
        "#ifdef __APPLE__\n": False,
        "bool open_pipe_closed_on_exec(int fds[2]);\n": True,
    }
    for text, clean in cases.items():
        with tempfile.TemporaryDirectory() as folder:
            source = Path(folder) / "base" / "probe.cpp"
            source.parent.mkdir()
            source.write_text(text, encoding="utf-8")
            if (not list(violations(Path(folder)))) != clean:
                print(f"layer check self-test failed on: {text.strip()}", file=sys.stderr)
                return False
    return True


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(0 if self_test() else 1)
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "src"
    sys.exit(0 if check(root) else 1)
