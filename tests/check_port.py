#!/usr/bin/python3
"""Checks the installed Linux port: where `cmake --install` puts it, and that it is static and
stripped, so it runs on any x86-64 Linux beside the host application.
Usage: check_port.py BUILD_DIR
"""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

BUILD = sys.argv.pop(1)


class Installed(unittest.TestCase):
    def test_lands_in_bin_static_and_stripped(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
            port = Path(prefix) / "bin" / "quorvane"
            self.assertTrue(port.is_file())
            headers = subprocess.run(["readelf", "-lW", port], check=True, capture_output=True, text=True).stdout
            self.assertNotIn("INTERP", headers, "dynamically linked")
            sections = subprocess.run(["readelf", "-SW", port], check=True, capture_output=True, text=True).stdout
            self.assertNotIn(".symtab", sections, "not stripped")
            version = subprocess.run([port, "--version"], check=True, capture_output=True, text=True).stdout
            self.assertTrue(version.startswith("quorvane (Quorvane) 1.0.0\n"), version)


if __name__ == "__main__":
    unittest.main(verbosity=2)
