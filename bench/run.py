#!/usr/bin/env python3
"""Times the rewrite of archives of 1 MiB to 1 GiB by the Linux port, by Quorvane.exe under
Wine, by dd (the streaming floor), by a python3 read-all/write-all one-liner, by the least a
program doing what the port does can cost (bench/floor.cpp), and by the limit of this design
(bench/limit.cpp, timed inside the process), side by side on the same file, warm page cache;
and the start of Quorvane.exe under Wine on a 4 KiB archive against a do-nothing GUI program.

Prints a Markdown table. Usage: bench/run.py (after both presets are built; scripts/bench does it)
"""
import os
import random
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
    """Wall time; or, for a program that times itself (bench/limit.cpp), what it printed."""
    marker = os.open(ARCHIVE, os.O_WRONLY)
    os.pwrite(marker, b"\x64", 700)  # every run is the silent toggle
    os.close(marker)
    os.sync()
    timed_inside = Path(command[0]).name == "limit"
    start = time.perf_counter()
    # Only what times itself is read through a pipe: Wine's background processes would hold one
    # open long after the program has ended.
    ran = subprocess.run(command, env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE if timed_inside else subprocess.DEVNULL, check=True)
    wall = time.perf_counter() - start
    return float(ran.stdout) if timed_inside else wall


def peak_of(command, env=None):
    """Peak resident memory in bytes, as GNU time sees it (a child forked from here would count
    this interpreter's pages)."""
    peak = HOST.parent / "peak"
    run(["/usr/bin/time", "-f", "%M", "-o", peak, *command], env)
    return int(peak.read_text().split()[-1]) * 1024


def medians(commands, runs, env):
    """Median wall time of each command, the commands taking turns so that drift hits all alike,
    in an order shuffled at every round, so that none is always the one that follows another."""
    times = {name: [] for name in commands}
    order = random.Random(700)
    for _ in range(runs):
        names = list(commands)
        order.shuffle(names)
        for name in names:
            times[name].append(run(commands[name], env.get(name)))
    return {name: statistics.median(t) for name, t in times.items()}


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
            "limit": [NATIVE / "limit", ARCHIVE],
            "wine": ["wine", HOST / "Quorvane.exe"],
            "dd": ["dd", f"if={ARCHIVE}", f"of={ARCHIVE}", "bs=16M", "conv=notrunc", "status=none"],
            "python": [sys.executable, "-c", PYTHON_ONE_LINER, ARCHIVE],
        }
        print("| archive | port s | port peak MiB (over archive) | floor s | port / floor | limit s | port / limit | "
              "Quorvane.exe under Wine s (peak MiB) | dd s | port / dd | python3 s | port / python3 |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|")
        block = os.urandom(MiB)
        for size in SIZES:
            with open(ARCHIVE, "wb") as archive:
                for _ in range(size // MiB):
                    archive.write(block)
            runs = 7 if size >= 1024 * MiB else 11
            env = {"wine": wine_env}
            peaks = {name: peak_of(command, env.get(name)) for name, command in tools.items()}  # and warm-up
            # Wine's 32-bit heap and python3 leave hundreds of MiB of small pages to the kernel, and
            # the next program to take fresh huge pages can then pay twice its time (seen on a
            # virtual machine, whose host takes freed memory back): they take turns on their own.
            native = {name: tools[name] for name in ("port", "floor", "limit", "dd")}
            wall = medians(native, runs, env)
            wall |= medians({name: tools[name] for name in tools if name not in native}, runs, env)
            port = wall["port"]
            print(f"| {size // MiB} MiB | {port:.3f} | {peaks['port'] / MiB:.1f} ({(peaks['port'] - size) / MiB:+.1f}) "
                  f"| {wall['floor']:.3f} | {port / wall['floor']:.2f} | {wall['limit']:.3f} | {port / wall['limit']:.2f} "
                  f"| {wall['wine']:.3f} ({peaks['wine'] / MiB:.0f}) | {wall['dd']:.3f} | {port / wall['dd']:.2f} "
                  f"| {wall['python']:.3f} | {port / wall['python']:.2f} |")

        # Start and exit under Wine, on a 4 KiB archive, against a program that does nothing.
        with open(ARCHIVE, "wb") as archive:
            archive.write(block[:4096])
        starts = {"idle": ["wine", WINDOWS / "idle.exe"], "tool": ["wine", HOST / "Quorvane.exe"]}
        for command in starts.values():
            run(command, wine_env)  # warm-up
        start = medians(starts, 21, {"idle": wine_env, "tool": wine_env})
        print()
        print(f"Quorvane.exe under Wine, 4 KiB archive: {start['tool']:.3f} s; a do-nothing 32-bit GUI program: "
              f"{start['idle']:.3f} s; ratio {start['tool'] / start['idle']:.2f}")
    finally:
        subprocess.run([session, "stop", PREFIX], check=False)
        shutil.rmtree(HOST.parent, ignore_errors=True)


if __name__ == "__main__":
    main()
