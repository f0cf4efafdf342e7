#!/usr/bin/python3
"""Checks the installed Linux port: where `cmake --install --strip` puts it, and that it is
linked as Debian links (dynamic, position-independent, relocations read-only and bound at
start), built with its symbols and stripped as it is installed, and needs no newer C or C++ library than the README says; and the README's launch
script with it, as Steam runs it.
Usage: check_port.py BUILD_DIR SOURCE_DIR
QUORVANE_EMULATOR, where set, is the command that starts a port built for another processor.
"""
import json
import os
import re
import shlex
import stat
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import verdict

BUILD = sys.argv.pop(1)
SOURCE = Path(sys.argv.pop(1))
EMULATOR = shlex.split(os.environ.get("QUORVANE_EMULATOR", ""))
# What the README promises the published tarball's binary runs on: built on Debian 12, where
# releases are built (a newer system's headers may ask for newer symbols).
OLDEST = {"GLIBC": (2, 34), "GLIBCXX": (3, 4, 26)}
RELEASE_SYSTEM = 'VERSION_ID="12"' in Path("/etc/os-release").read_text()
# The processors the port is built for, as readelf names them.
MACHINES = {"x86_64": "Advanced Micro Devices X86-64", "aarch64": "AArch64"}


def read(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


class Installed(unittest.TestCase):
    def test_lands_in_bin_linked_as_debian_links_and_stripped(self):
        # The build keeps the symbols, for a debugger and for a packager's debug package.
        self.assertIn(".symtab", read("readelf", "-SW", Path(BUILD) / "quorvane"), "the build stripped its port")
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix, "--strip"], check=True,
                           stdout=subprocess.DEVNULL)
            port = Path(prefix) / "bin" / "quorvane"
            self.assertTrue(port.is_file())
            # As any distribution installs a tool: the manual page as written, for its own step
            # to compress, the completion and the licence, and nothing of Debian's.
            facts = json.loads((Path(BUILD) / "generated/build_facts.json").read_text())
            catalogues = [f"share/locale/{language}/LC_MESSAGES/quorvane.mo" for language in facts["languages"].split(";")]
            self.assertEqual(sorted(str(path.relative_to(prefix)) for path in Path(prefix).rglob("*") if path.is_file()),
                             sorted(["bin/quorvane", "share/bash-completion/completions/quorvane",
                                     "share/licenses/quorvane/LICENSE", "share/man/man1/quorvane.1"] + catalogues))
            self.assertIn("\n.TH QUORVANE 1 ", "\n" + (Path(prefix) / "share/man/man1/quorvane.1").read_text())
            header = read("readelf", "-hW", port)
            self.assertIn("Type:                              DYN", header, "not PIE")
            self.assertRegex(header, rf"Machine: +{MACHINES[facts['processor']]}\n", "not for its processor")
            headers = read("readelf", "-lW", port)
            self.assertIn("INTERP", headers, "not dynamically linked")
            self.assertIn("GNU_RELRO", headers)
            self.assertRegex(read("readelf", "-dW", port), r"FLAGS_1.*\bNOW\b")
            self.assertNotIn(".symtab", read("readelf", "-SW", port), "not stripped")
            # Built as Debian builds a package: a canary in every frame that holds an array, and
            # checked calls where sizes are known.
            imports = read("objdump", "-T", port)
            self.assertIn("__stack_chk_fail", imports, "built without the stack protector")
            self.assertRegex(imports, r"__\w+_chk\b", "built without _FORTIFY_SOURCE")
            needed = {}
            for library, version in re.findall(r"\b(GLIBC|GLIBCXX)_([0-9.]+)\b", imports):
                needed[library] = max(needed.get(library, ()), tuple(map(int, version.split("."))))
            print("needs:", needed)
            for library, oldest in OLDEST.items():
                if RELEASE_SYSTEM:
                    self.assertLessEqual(needed.get(library, ()), oldest, library)
            version = read(*EMULATOR, port, "--version")
            self.assertTrue(version.startswith(f"quorvane (Quorvane) {facts['version']}\n"), version)


    def test_entry_and_box_keep_no_state(self):
        """What the port says comes from the run's result: its entry and its box keep nothing
        at namespace scope, written or zeroed."""
        for source in ("main_posix.cpp", "desktop_box.cpp"):
            sections = read("readelf", "-SW", Path(BUILD) / f"CMakeFiles/quorvane.dir/shell/linux/{source}.o")
            # .data and .bss, or one of their own per variable; not the relocated constants.
            found = re.findall(r"\s(\.(?:data|bss)(?:\.(?!rel\.)\S+)?)\s+\w+\s+\w+\s+\w+\s+(\w+)", sections)
            self.assertTrue(found, source)
            for name, size in found:
                self.assertEqual(int(size, 16), 0, f"{source}: {name}")

    def test_launch_script_says_why_the_popups_stayed_on_and_starts_the_game(self):
        readme = (SOURCE / "README.md").read_text()
        script = re.search(r"cat > ~/bin/host-launch <<'EOF'.*?\n((?:    .*\n)+?)    EOF\n", readme).group(1)
        script = "".join(line[4:] + "\n" for line in script.splitlines())
        cases = [  # the marker byte, or None for no archive; what it is after; what standard error says
            (0x00, 0x64, ""),
            (0x64, 0x64, ""),
            (0x37, 0x37, "host-launch: starting with the popups as they are: "
                         "Quorvane: marker byte 0x37, neither on nor off\n"),
            (None, None, "quorvane: no preload.big in '{host}'\n"
                         "host-launch: starting with the popups as they are: see above\n"),
        ]
        # In a Spanish locale the messages are Spanish, and what the script reads is as it was.
        spanish = [(0x00, 0x64, ""),
                   (None, None, "quorvane: no hay preload.big en '{host}'\n"
                                "host-launch: starting with the popups as they are: see above\n")]
        locales = tempfile.TemporaryDirectory()
        self.addCleanup(locales.cleanup)
        subprocess.run(["localedef", "-c", "-i", "es_ES", "-f", "UTF-8", Path(locales.name) / "es_ES.UTF-8"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertTrue((Path(locales.name) / "es_ES.UTF-8").is_dir(), "no Spanish locale could be made")
        # Installed in ~/.local from the tarball, or system-wide from the .deb: here a folder of the
        # test's own, the only one on PATH. A quorvane that this machine has is not found.
        runs = ([(case, False, "C.UTF-8") for case in cases] + [(cases[0], True, "C.UTF-8")] +
                [(case, False, "es_ES.UTF-8") for case in spanish])
        for (before, after, said), system_wide, locale in runs:
            with self.subTest(marker=before, system_wide=system_wide, locale=locale), \
                 tempfile.TemporaryDirectory() as home:
                home = Path(home)
                prefix = home / ("usr" if system_wide else ".local")
                subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                               stdout=subprocess.DEVNULL)
                if EMULATOR:
                    # The script starts the tool by its path: the emulator comes in between there.
                    port = prefix / "bin/quorvane"
                    port.rename(port.with_name("quorvane.bin"))
                    port.write_text(f"#!/bin/sh\nexec {shlex.join(EMULATOR)} '{port}.bin' \"$@\"\n")
                    port.chmod(0o755)
                launcher = home / "bin/host-launch"
                launcher.parent.mkdir()
                launcher.write_text(script)
                launcher.chmod(launcher.stat().st_mode | stat.S_IXUSR)
                host = home / ".local/share/Steam/steamapps/common/Host"
                host.mkdir(parents=True)
                if before is not None:
                    (host / "preload.big").write_bytes(bytes(700) + bytes([before]) + bytes(99))
                game = home / "started"
                # As Steam starts a game: its PATH, its variables, no terminal.
                ran = subprocess.run([launcher, "/bin/sh", "-c", f"echo started > '{game}'"], stdin=subprocess.DEVNULL,
                                     capture_output=True, text=True,
                                     env={"HOME": str(home), "SteamGameId": "4000", "LANG": locale,
                                          "LOCPATH": locales.name,
                                          "PATH": str(prefix / "bin" if system_wide else home / "nothing")})
                self.assertEqual(ran.returncode, 0, ran.stderr)
                self.assertEqual(ran.stderr, said.format(host=host))
                self.assertEqual(game.read_text(), "started\n", "the game was not started")
                if after is not None:
                    self.assertEqual((host / "preload.big").read_bytes()[700], after)


if __name__ == "__main__":
    verdict.main()
