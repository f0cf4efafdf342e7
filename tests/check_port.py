#!/usr/bin/python3
"""Checks the installed Linux port: where `cmake --install` puts it, and that it is linked as
Debian links (dynamic, position-independent, relocations read-only and bound at start),
stripped, and needs no newer C or C++ library than the README says.
Usage: check_port.py BUILD_DIR
"""
import json
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

BUILD = sys.argv.pop(1)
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
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
            port = Path(prefix) / "bin" / "quorvane"
            self.assertTrue(port.is_file())
            facts = json.loads((Path(BUILD) / "generated/build_facts.json").read_text())
            header = read("readelf", "-hW", port)
            self.assertIn("Type:                              DYN", header, "not PIE")
            self.assertRegex(header, rf"Machine: +{MACHINES[facts['processor']]}\n", "not for its processor")
            headers = read("readelf", "-lW", port)
            self.assertIn("INTERP", headers, "not dynamically linked")
            self.assertIn("GNU_RELRO", headers)
            self.assertRegex(read("readelf", "-dW", port), r"FLAGS_1.*\bNOW\b")
            self.assertNotIn(".symtab", read("readelf", "-SW", port), "not stripped")
            needed = {}
            for library, version in re.findall(r"\b(GLIBC|GLIBCXX)_([0-9.]+)\b", read("objdump", "-T", port)):
                needed[library] = max(needed.get(library, ()), tuple(map(int, version.split("."))))
            print("needs:", needed)
            for library, oldest in OLDEST.items():
                if RELEASE_SYSTEM:
                    self.assertLessEqual(needed.get(library, ()), oldest, library)
            version = read(port, "--version")
            self.assertTrue(version.startswith(f"quorvane (Quorvane) {facts['version']}\n"), version)


if __name__ == "__main__":
    unittest.main(verbosity=2)
