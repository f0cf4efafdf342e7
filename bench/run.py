#!/usr/bin/env python3
"""Times the rewrite of archives of 1 MiB to 1 GiB by the Linux port, by Quorvane.exe under
Wine, by dd (the streaming floor), by a python3 read-all/write-all one-liner and by the least
a program can do (bench/floor.cpp), side by side on the same file, warm page cache; and the
start of Quorvane.exe under Wine on a 4 KiB archive against a do-nothing GUI program.

Prints a Markdown table. Usage: bench/run.py (after both presets are built; scripts/bench does it)
"""
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
NATIVE, WINDOWS = ROOT / "build/native", ROOT / "build/windows"
PREFIX = WINDOWS / "wine/prefix"
HOST = ROOT / "build/bench/host"
ARCHIVE = HOST / "preload.big"
MiB = 1 << 20
SIZES = [1 * MiB, 64 * MiB, 256 * MiB, 1024 * MiB]
PYTHON_ONE_LINER = ("import sys; p = sys.argv[1]; d = open(p, 'rb').read(); "
                    "f = open(p, 'r+b'); f.write(d); f.close()")


def run(command, env):
    marker = os.open(ARCHIVE, os.O_WRONLY)
    os.pwrite(marker, b"\x64", 700)  # every run is the silent toggle
    os.close(marker)
    os.sync()
    start = time.perf_counter()
    subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def median_of(command, runs, env=None):
    """Median wall time in seconds, and peak resident memory in bytes as GNU time sees it (a
    child forked from here would count this interpreter's pages)."""
    peak = HOST.parent / "peak"
    run(["/usr/bin/time", "-f", "%M", "-o", peak, *command], env)  # also the warm-up
    wall = statistics.median(run(command, env) for _ in range(runs))
    return wall, int(peak.read_text().split()[-1]) * 1024


def main():
    shutil.rmtree(HOST.parent, ignore_errors=True)
    HOST.mkdir(parents=True)
    shutil.copy(NATIVE / "quorvane", HOST)
    shutil.copy(WINDOWS / "Quorvane.exe", HOST)
    session = ROOT / "tests/wine-session"
    subprocess.run([session, "start", PREFIX], check=True, stdout=subprocess.DEVNULL)
    try:
        wine_env = dict(os.environ, WINEPREFIX=str(PREFIX), WINEDEBUG="-all",
                        DISPLAY=":" + (Path(str(PREFIX) + ".display").read_text().strip()))
        tools = {
            "port": [HOST / "quorvane"],
            "floor": [NATIVE / "floor", ARCHIVE],
            "wine": ["wine", HOST / "Quorvane.exe"],
            "dd": ["dd", f"if={ARCHIVE}", f"of={ARCHIVE}", "bs=16M", "conv=notrunc", "status=none"],
            "python": [sys.executable, "-c", PYTHON_ONE_LINER, ARCHIVE],
        }
        print("| archive | port s | port peak MiB (over archive) | floor s | port / floor | "
              "Quorvane.exe under Wine s (peak MiB) | dd s | python3 s | port / python3 | port / dd |")
        print("|---|---|---|---|---|---|---|---|---|---|")
        block = os.urandom(MiB)
        for size in SIZES:
            with open(ARCHIVE, "wb") as archive:
                for _ in range(size // MiB):
                    archive.write(block)
            runs = 3 if size >= 1024 * MiB else 5
            got = {name: median_of(command, runs, wine_env if name == "wine" else None)
                   for name, command in tools.items()}
            port, floor = got["port"], got["floor"]
            print(f"| {size // MiB} MiB | {port[0]:.3f} | {port[1] / MiB:.1f} ({(port[1] - size) / MiB:+.1f}) "
                  f"| {floor[0]:.3f} | {port[0] / floor[0]:.2f} | {got['wine'][0]:.3f} ({got['wine'][1] / MiB:.0f}) "
                  f"| {got['dd'][0]:.3f} | {got['python'][0]:.3f} | {port[0] / got['python'][0]:.2f} "
                  f"| {port[0] / got['dd'][0]:.2f} |")

        # Start and exit under Wine, on a 4 KiB archive, against a program that does nothing.
        with open(ARCHIVE, "wb") as archive:
            archive.write(block[:4096])
        idle = median_of(["wine", WINDOWS / "idle.exe"], 15, wine_env)[0]
        tool = median_of(["wine", HOST / "Quorvane.exe"], 15, wine_env)[0]
        print()
        print(f"Quorvane.exe under Wine, 4 KiB archive: {tool:.3f} s; a do-nothing 32-bit GUI program: "
              f"{idle:.3f} s; ratio {tool / idle:.2f}")
    finally:
        subprocess.run([session, "stop", PREFIX], check=False)
        shutil.rmtree(HOST.parent, ignore_errors=True)


if __name__ == "__main__":
    main()
