#!/usr/bin/python3
"""Checks the release zip: what it holds, that its checksums hold, that a second build of the
same sources, in another tree, gives the same bytes; and that a release signed with a
throwaway certificate verifies, runs, and is the same at every signing.
Usage: check_release.py SOURCE_DIR BUILD_DIR TOOLCHAIN_FILE WINE_RUN WINE_PREFIX
"""
import hashlib
import io
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

SOURCE, BUILD, TOOLCHAIN, WINE_RUN, PREFIX = (Path(a) for a in sys.argv[1:6])
del sys.argv[1:6]
ZIP_NAME = "Quorvane-1.0.0-windows.zip"
CONTENTS = ["LICENSE.txt", "Quorvane.exe", "ReadMe.txt", "SHA256SUMS"]


def package(build_dir, env=None):
    subprocess.run(["cmake", "--build", build_dir, "--target", "package"], check=True, stdout=subprocess.DEVNULL,
                   env=env)
    return (build_dir / ZIP_NAME).read_bytes()


def configure(build_dir):
    subprocess.run(["cmake", "-S", SOURCE, "-B", build_dir, "-G", "Ninja", f"-DCMAKE_TOOLCHAIN_FILE={TOOLCHAIN}",
                    "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)


class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.zip = package(BUILD)
        again = BUILD / "release-again"
        configure(again)
        cls.zip_again = package(again)

    def test_holds_the_tool_its_readme_its_licence_and_their_checksums(self):
        with zipfile.ZipFile(BUILD / ZIP_NAME) as release:
            self.assertEqual(sorted(release.namelist()), CONTENTS)
            sums = dict(reversed(line.split("  ")) for line in release.read("SHA256SUMS").decode().splitlines())
            self.assertEqual(sorted(sums), ["LICENSE.txt", "Quorvane.exe", "ReadMe.txt"])
            for name, digest in sums.items():
                self.assertEqual(hashlib.sha256(release.read(name)).hexdigest(), digest, name)
            self.assertEqual(release.read("Quorvane.exe"), (BUILD / "Quorvane.exe").read_bytes(), "not as built")
            for text in ("ReadMe.txt", "LICENSE.txt"):
                content = release.read(text)
                self.assertEqual(content.count(b"\n"), content.count(b"\r\n"), "Notepad users get Windows line ends")
            self.assertIn(b"MIT License", release.read("LICENSE.txt"))

    def test_zip_has_its_own_checksum_beside_it(self):
        self.assertEqual((BUILD / (ZIP_NAME + ".sha256")).read_text(),
                         f"{hashlib.sha256(self.zip).hexdigest()}  {ZIP_NAME}\n")

    def test_same_sources_give_the_same_zip(self):
        print("zip sha256:", hashlib.sha256(self.zip).hexdigest())
        self.assertEqual(self.zip, self.zip_again)


class Signed(unittest.TestCase):
    """Signed as a release would be, from the environment, with a throwaway self-signed certificate."""

    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.TemporaryDirectory()
        keys = Path(cls.keys.name)
        cls.cert = keys / "cert.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", keys / "key.pem",
                        "-out", cls.cert, "-subj", "/CN=Quorvane test signing", "-days", "2"],
                       check=True, capture_output=True)
        env = dict(os.environ, QUORVANE_SIGN_CERT=str(cls.cert), QUORVANE_SIGN_KEY=str(keys / "key.pem"))
        signed = BUILD / "release-signed"
        configure(signed)
        cls.zip = package(signed, env)
        # Signed again: the same certificate at the same signing time gives the same bytes.
        (signed / "release" / "Quorvane.exe").unlink()
        cls.zip_again = package(signed, env)
        with zipfile.ZipFile(io.BytesIO(cls.zip)) as release:
            cls.exe = release.read("Quorvane.exe")
            cls.sums = release.read("SHA256SUMS").decode()
        cls.folder = tempfile.TemporaryDirectory()
        (Path(cls.folder.name) / "Quorvane.exe").write_bytes(cls.exe)

    @classmethod
    def tearDownClass(cls):
        cls.keys.cleanup()
        cls.folder.cleanup()

    def test_verifies(self):
        verified = subprocess.run(["osslsigncode", "verify", "-CAfile", self.cert, "-in",
                                   Path(self.folder.name) / "Quorvane.exe"], capture_output=True, text=True)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        self.assertNotEqual(self.exe, (BUILD / "Quorvane.exe").read_bytes(), "the zip holds the unsigned exe")
        self.assertIn(hashlib.sha256(self.exe).hexdigest() + "  Quorvane.exe", self.sums)

    def test_same_certificate_and_time_give_the_same_bytes(self):
        self.assertEqual(self.zip, self.zip_again)

    def test_runs(self):
        archive = Path(self.folder.name) / "preload.big"
        archive.write_bytes(bytes(700) + b"\x64" + bytes(3395))
        ran = subprocess.run([WINE_RUN, PREFIX, Path(self.folder.name) / "Quorvane.exe"], stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=60)
        self.assertEqual(ran.returncode, 0, ran.stdout)
        self.assertEqual(archive.read_bytes(), bytes(4096))


if __name__ == "__main__":
    unittest.main(verbosity=2)
