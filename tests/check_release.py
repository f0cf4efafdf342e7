#!/usr/bin/python3
"""Checks the release zip: what it holds, that its checksums hold, and that a second build of
the same sources, in another tree, gives the same bytes.
Usage: check_release.py SOURCE_DIR BUILD_DIR TOOLCHAIN_FILE
"""
import hashlib
import subprocess
import sys
import unittest
import zipfile
from pathlib import Path

SOURCE, BUILD, TOOLCHAIN = (Path(a) for a in sys.argv[1:4])
del sys.argv[1:4]
ZIP_NAME = "Quorvane-1.0.0-windows.zip"


def package(build_dir):
    subprocess.run(["cmake", "--build", build_dir, "--target", "package"], check=True, stdout=subprocess.DEVNULL)
    return (build_dir / ZIP_NAME).read_bytes()


class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.zip = package(BUILD)
        again = BUILD / "release-again"
        subprocess.run(["cmake", "-S", SOURCE, "-B", again, "-G", "Ninja", f"-DCMAKE_TOOLCHAIN_FILE={TOOLCHAIN}",
                        "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)
        cls.zip_again = package(again)

    def test_holds_the_tool_its_readme_and_their_checksums(self):
        with zipfile.ZipFile(BUILD / ZIP_NAME) as release:
            self.assertEqual(sorted(release.namelist()), ["Quorvane.exe", "ReadMe.txt", "SHA256SUMS"])
            sums = dict(reversed(line.split("  ")) for line in release.read("SHA256SUMS").decode().splitlines())
            self.assertEqual(sorted(sums), ["Quorvane.exe", "ReadMe.txt"])
            for name, digest in sums.items():
                self.assertEqual(hashlib.sha256(release.read(name)).hexdigest(), digest, name)
            self.assertEqual(release.read("Quorvane.exe"), (BUILD / "Quorvane.exe").read_bytes())
            self.assertIn(b"\r\n", release.read("ReadMe.txt"), "Notepad users get Windows line ends")

    def test_same_sources_give_the_same_zip(self):
        print("zip sha256:", hashlib.sha256(self.zip).hexdigest())
        self.assertEqual(self.zip, self.zip_again)


if __name__ == "__main__":
    unittest.main(verbosity=2)
