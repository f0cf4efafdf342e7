#!/usr/bin/env python3
"""Times the two designs on archives of 1 MiB to 1 GiB, warm page cache, and prints two tables.

The Linux port toggles in place: it is timed against the least a one-byte toggle costs
(bench/toggle_floor.cpp, linked as the port is) and against the dd one-liner a Unix user would
type, on each size and on a sparse archive of 3 GiB, with its peak memory: started beside the
archive and given its FOLDER, in C.UTF-8 and in a locale from the machine's locale archive
where it has one. Quorvane.exe rewrites
the whole archive: it is timed under Wine against the least that rewrite costs natively
(bench/rewrite_floor.cpp). Then the start of Quorvane.exe under Wine on a 4 KiB archive against
a do-nothing GUI program. bench/README.md says what the figures mean.

Usage: bench/run.py (after both presets are built; scripts/bench does it)
"""
import os
import random
import shutil
import statistics
import subprocess
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
NATIVE, WINDOWS = ROOT / "build/native", ROOT / "build/windows"
PREFIX = WINDOWS / "wine/prefix"
HOST = ROOT / "build/bench/host"
ARCHIVE = HOST / "preload.big"
MiB = 1 << 20
SIZES = [1 * MiB, 64 * MiB, 256 * MiB, 1024 * MiB]
SPARSE = 3 << 30
DD = f"printf '\\144' | dd of='{ARCHIVE}' bs=1 seek=700 count=1 conv=notrunc status=none"


def run(command, env=None, before=b"\x64"):
    """Wall time of one run: the silent toggle from 0x64, unless told otherwise."""
    marker = os.open(ARCHIVE, os.O_WRONLY)
    os.pwrite(marker, before, 700)
    os.close(marker)
    start = time.perf_counter()
    # No terminal on any stream: the port's box is asked for only where one is set up to be.
    subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True, shell=isinstance(command, str))
    return time.perf_counter() - start


def peak_of(command, env=None):
    """Peak resident memory in bytes, as GNU time sees it."""
    peak = HOST.parent / "peak"
    run(["/usr/bin/time", "-f", "%M", "-o", peak, *command], env)
    return int(peak.read_text().split()[-1]) * 1024


def medians(commands, runs, env=None, before=b"\x64"):
    """Median wall time of each command, taking turns in an order shuffled every round. A
    command may be a (command, environment) pair."""
    times = {name: [] for name in commands}
    order = random.Random(700)
    for _ in range(runs):
        names = list(commands)
        order.shuffle(names)
        for name in names:
            command, command_env = commands[name] if isinstance(commands[name], tuple) else (commands[name], env)
            times[name].append(run(command, command_env, before))
    return {name: statistics.median(t) for name, t in times.items()}


def make_archive(size, sparse=False):
    with open(ARCHIVE, "wb") as archive:
        if sparse:
            archive.truncate(size)
            return
        block = os.urandom(MiB)
        for _ in range(size // MiB):
            archive.write(block)


def archived_locale():
    """A locale of the machine's locale archive, other than C and POSIX; None if it has none."""
    names = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    return next((name for name in names if name not in ("C", "C.utf8", "C.UTF-8", "POSIX")), None)


def main():
    shutil.rmtree(HOST.parent, ignore_errors=True)
    HOST.mkdir(parents=True)
    shutil.copy(NATIVE / "quorvane", HOST)
    shutil.copy(WINDOWS / "Quorvane.exe", HOST)
    starts = {"beside": [HOST / "quorvane"], "FOLDER": [HOST / "quorvane", HOST]}
    plain = {name: value for name, value in os.environ.items()
             if name not in ("DISPLAY", "WAYLAND_DISPLAY") and not name.startswith("LC_")}
    locales = ["C.UTF-8"] + ([archived_locale()] if archived_locale() else [])

    print("| archive | started | locale | port ms | floor ms | port / floor | dd ms | port / dd | port peak MiB |")
    print("|---|---|---|---|---|---|---|---|---|")
    at = {}
    for size, sparse in [(size, False) for size in SIZES] + [(SPARSE, True)]:
        make_archive(size, sparse)
        for locale in locales:
            env = dict(plain, LANG=locale)
            for started, command in starts.items():
                port = {"port": command, "floor": [NATIVE / "toggle_floor", ARCHIVE], "dd": DD}
                peak = peak_of(port["port"], env)
                wall = medians(port, 101, env)
                at[size, locale, started] = wall["port"]
                name = f"{size // MiB} MiB" + (" sparse" if sparse else "")
                print(f"| {name} | {started} | {locale} | {wall['port'] * 1e3:.2f} | {wall['floor'] * 1e3:.2f} "
                      f"| {wall['port'] / wall['floor']:.2f} | {wall['dd'] * 1e3:.2f} | {wall['port'] / wall['dd']:.2f} "
                      f"| {peak / MiB:.1f} |")
    print(f"\nport at 1 GiB / port at 1 MiB: {at[1024 * MiB, 'C.UTF-8', 'beside'] / at[MiB, 'C.UTF-8', 'beside']:.2f}")
    port = {"port": starts["beside"]}

    # Switching the popups off, as from a desktop: with a display and a dialog program (a
    # stand-in that ends at once), and as from a terminal, where no box is asked for.
    make_archive(MiB)
    os.truncate(ARCHIVE, 4096)
    dialogs = HOST.parent / "dialogs"
    dialogs.mkdir()
    (dialogs / "zenity").write_text("#!/bin/sh\n")
    (dialogs / "zenity").chmod(0o755)
    on_desktop = dict(plain, DISPLAY=":99", PATH=f"{dialogs}:{os.environ['PATH']}", QUORVANE_NO_DIALOG="")
    boxes = {"box": (port["port"], on_desktop), "none": (port["port"], plain)}
    start = medians(boxes, 101, before=b"\x00")
    print(f"port switching the popups off, 4 KiB archive: {start['box'] * 1e3:.2f} ms starting its box, "
          f"{start['none'] * 1e3:.2f} ms without one\n")

    session = ROOT / "tests/wine-session"
    subprocess.run([session, "start", PREFIX], check=True, stdout=subprocess.DEVNULL)
    try:
        wine_env = dict(os.environ, WINEPREFIX=str(PREFIX), WINEDEBUG="-all",
                        DISPLAY=":" + (Path(str(PREFIX) + ".display").read_text().strip()))
        print("| archive | Quorvane.exe under Wine s | whole-rewrite floor s | exe / floor | exe peak MiB |")
        print("|---|---|---|---|---|")
        whole = {"exe": ["wine", HOST / "Quorvane.exe"], "floor": [NATIVE / "rewrite_floor", ARCHIVE]}
        for size in [4096] + SIZES:
            make_archive(max(size, MiB))
            os.truncate(ARCHIVE, size)
            peak = peak_of(whole["exe"], wine_env)
            wall = medians(whole, 7 if size >= 1024 * MiB else 11, wine_env)
            name = f"{size // MiB} MiB" if size >= MiB else f"{size // 1024} KiB"
            print(f"| {name} | {wall['exe']:.3f} | {wall['floor']:.3f} | {wall['exe'] / wall['floor']:.2f} "
                  f"| {peak / MiB:.0f} |")

        make_archive(MiB)
        os.truncate(ARCHIVE, 4096)
        starts = {"idle": ["wine", WINDOWS / "idle.exe"], "tool": ["wine", HOST / "Quorvane.exe"]}
        for command in starts.values():
            run(command, wine_env)  # warm-up
        start = medians(starts, 21, wine_env)
        print(f"\nQuorvane.exe under Wine, 4 KiB archive: {start['tool']:.3f} s; a do-nothing 32-bit GUI program: "
              f"{start['idle']:.3f} s; ratio {start['tool'] / start['idle']:.2f}")
    finally:
        subprocess.run([session, "stop", PREFIX], check=False)
        shutil.rmtree(HOST.parent, ignore_errors=True)


if __name__ == "__main__":
    main()
