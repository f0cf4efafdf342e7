#!/usr/bin/python3
"""Checks the release zip: what it holds, that its checksums hold, that a second build of the
same sources, in another tree, gives the same bytes; and that a release signed with a
throwaway certificate verifies, runs, and is the same at every signing.
Usage: check_release.py SOURCE_DIR BUILD_DIR TOOLCHAIN_FILE WINE_RUN WINE_PREFIX
"""
import calendar
import hashlib
import http.server
import io
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile
from pathlib import Path

from tracked_files import copy_tracked

SOURCE, BUILD, TOOLCHAIN, WINE_RUN, PREFIX = (Path(a) for a in sys.argv[1:6])
del sys.argv[1:6]
ZIP_NAME = json.loads((BUILD / "generated/build_facts.json").read_text())["zip"]
CONTENTS = ["LICENSE.txt", "Quorvane.exe", "ReadMe.txt", "SHA256SUMS"]


def package(build_dir, env=None):
    return package_saying(build_dir, env)[0]


def package_saying(build_dir, env=None):
    """The zip that a package build made, and what the build said."""
    ran = subprocess.run(["cmake", "--build", build_dir, "--target", "package"], check=True, capture_output=True,
                         text=True, env=env)
    return (build_dir / ZIP_NAME).read_bytes(), ran.stdout


def dated(env, when):
    return dict(env, SOURCE_DATE_EPOCH=str(when))


def seconds_of(stamp):
    """Seconds since 1970 of a time as openssl and osslsigncode write it ("Jan  3 10:00:00 2027 GMT"):
    compared as numbers, not as text, whatever the day's padding."""
    return calendar.timegm(time.strptime(stamp, "%b %d %H:%M:%S %Y GMT"))


def package_failing(build_dir, env):
    """What a package build that must fail said; None if it did not fail."""
    ran = subprocess.run(["cmake", "--build", build_dir, "--target", "package"], capture_output=True, text=True,
                         env=env)
    return None if ran.returncode == 0 else " ".join((ran.stdout + ran.stderr).split())


def configure(build_dir, source=SOURCE):
    subprocess.run(["cmake", "-S", source, "-B", build_dir, "-G", "Ninja", f"-DCMAKE_TOOLCHAIN_FILE={TOOLCHAIN}",
                    "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)


def without_signing(env=os.environ):
    return {name: value for name, value in env.items() if not name.startswith("QUORVANE_SIGN_")}


def openssl(*arguments):
    subprocess.run(["openssl", *arguments], check=True, capture_output=True)


class TimestampServer:
    """An RFC 3161 timestamp server on loopback, answered by openssl ts, with a certificate of
    its own in folder."""

    def __init__(self, folder):
        self.folder, self.cert = folder, folder / "tsa.pem"
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", folder / "tsa.key", "-out", self.cert,
                "-subj", "/CN=Quorvane test timestamps", "-days", "2",
                "-addext", "extendedKeyUsage=critical,timeStamping")
        (folder / "tsa.serial").write_text("01\n")
        (folder / "tsa.cnf").write_text(
            "[ tsa ]\ndefault_tsa = here\n[ here ]\n"
            f"serial = {folder / 'tsa.serial'}\nsigner_cert = {self.cert}\nsigner_key = {folder / 'tsa.key'}\n"
            "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256\naccuracy = secs:1\n"
            "ess_cert_id_alg = sha256\n")
        answer = self.answer

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                reply = answer(self.rfile.read(int(self.headers["Content-Length"])))
                self.send_response(200 if reply else 500)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *arguments):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_port}"

    def answer(self, query):
        (self.folder / "query.tsq").write_bytes(query)
        replied = subprocess.run(["openssl", "ts", "-reply", "-config", self.folder / "tsa.cnf", "-queryfile",
                                  self.folder / "query.tsq", "-out", self.folder / "reply.tsr"], capture_output=True)
        return (self.folder / "reply.tsr").read_bytes() if replied.returncode == 0 else b""

    def __enter__(self):
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exception):
        self.server.shutdown()
        self.server.server_close()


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
            for text in ("ReadMe.txt", "LICENSE.txt", "SHA256SUMS"):
                content = release.read(text)
                self.assertEqual(content.count(b"\n"), content.count(b"\r\n"), "Notepad users get Windows line ends")
            self.assertIn(b"MIT License", release.read("LICENSE.txt"))
            self.assertIn(b"This copy is not signed", release.read("ReadMe.txt"))
            # It names this very release's files, and leaves no blank to fill.
            self.assertIn(f"certutil -hashfile {ZIP_NAME} SHA256".encode(), release.read("ReadMe.txt"))
            self.assertNotRegex(release.read("ReadMe.txt"), rb"@[A-Z]+@")
            # What works on Windows: a read-only file is made writable, as administrators may not
            # write it either; and how a file in the zip is checked against SHA256SUMS.
            words = " ".join(release.read("ReadMe.txt").decode().split())
            self.assertIn('preload.big is read-only: right-click preload.big, choose Properties, untick "Read-only"',
                          words)
            self.assertIn("certutil -hashfile Quorvane.exe SHA256", words)
            # Every checksum file it names is one the release publishes.
            for named in set(re.findall(rb"[\w.-]+\.sha256\b", release.read("ReadMe.txt"))):
                self.assertTrue((BUILD / named.decode()).is_file(), named)
            with tempfile.TemporaryDirectory() as unpacked:
                release.extractall(unpacked)
                checked = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=unpacked, capture_output=True, text=True)
                self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_a_tree_without_a_date_is_not_released_as_of_1970(self):
        with tempfile.TemporaryDirectory() as top:
            tree, build = Path(top) / "source", Path(top) / "build"
            copy_tracked(SOURCE, tree)
            configure(build, tree)
            env = {name: value for name, value in without_signing().items() if name != "SOURCE_DATE_EPOCH"}
            # A release made while a date was given is not left to pass for this one.
            package(build, dated(env, 1_700_000_000))
            (tree / "resources/ReadMe.txt").write_text((tree / "resources/ReadMe.txt").read_text() + "\n")
            said = package_failing(build, env)
            self.assertIsNotNone(said, "released without a date")
            self.assertIn("set SOURCE_DATE_EPOCH", said)
            self.assertEqual(said.count("CMake Error"), 1, "an error besides the missing date: " + said)
            self.assertFalse((build / ZIP_NAME).exists(), "an earlier zip was left")
            self.assertFalse((build / (ZIP_NAME + ".sha256")).exists(), "an earlier checksum was left")

    def test_entries_are_in_name_order_and_dated_as_the_sources_say(self):
        again = BUILD / "release-again"
        # A date of its own, and the earliest a zip can hold (1980) for one before it.
        for when, stamp in [(1_700_000_000, (2023, 11, 14, 22, 13, 20)), (0, (1980, 1, 1, 0, 0, 0))]:
            with zipfile.ZipFile(io.BytesIO(package(again, dated(without_signing(), when)))) as release:
                self.assertEqual(release.namelist(), sorted(release.namelist()))
                # Unzipped on Linux, readable by every user, and the exe can be run.
                self.assertEqual({info.filename: info.external_attr >> 16 for info in release.infolist()},
                                 {name: 0o100755 if name.endswith(".exe") else 0o100644 for name in CONTENTS})
                self.assertEqual({info.date_time for info in release.infolist()}, {stamp}, when)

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
        start = subprocess.run(["openssl", "x509", "-noout", "-startdate", "-in", cls.cert], check=True,
                               capture_output=True, text=True).stdout.strip().removeprefix("notBefore=")
        cls.valid_from = seconds_of(start)
        env = dict(without_signing(), QUORVANE_SIGN_CERT=str(cls.cert), QUORVANE_SIGN_KEY=str(keys / "key.pem"))
        cls.env = env
        signed = cls.signed = BUILD / "release-signed"
        configure(signed)
        cls.zip, cls.said = package_saying(signed, env)
        # Signed again: the same certificate at the same signing time gives the same bytes.
        (signed / "release" / "Quorvane.exe").unlink()
        cls.zip_again = package(signed, env)
        with zipfile.ZipFile(io.BytesIO(cls.zip)) as release:
            cls.exe = release.read("Quorvane.exe")
            cls.sums = release.read("SHA256SUMS").decode()
            cls.readme = release.read("ReadMe.txt").decode()
        cls.folder = tempfile.TemporaryDirectory()
        (Path(cls.folder.name) / "Quorvane.exe").write_bytes(cls.exe)

    @classmethod
    def tearDownClass(cls):
        cls.keys.cleanup()
        cls.folder.cleanup()

    def test_verifies_with_sha256_dated_within_the_certificate(self):
        verified = subprocess.run(["osslsigncode", "verify", "-CAfile", self.cert, "-in",
                                   Path(self.folder.name) / "Quorvane.exe"], capture_output=True, text=True)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        self.assertRegex(verified.stdout, r"Message digest algorithm\s*:\s*SHA256\n")
        # A certificate made now is younger than the last commit: the signature takes its start.
        signed_at = re.search(r"Signing time: (.*GMT)", verified.stdout)
        self.assertIsNotNone(signed_at, verified.stdout)
        self.assertEqual(seconds_of(signed_at[1]), self.valid_from, signed_at[0])
        self.assertNotEqual(self.exe, (BUILD / "Quorvane.exe").read_bytes(), "the zip holds the unsigned exe")
        self.assertIn(hashlib.sha256(self.exe).hexdigest() + "  Quorvane.exe", self.sums)
        self.assertIn("This copy is signed by Quorvane test signing.", self.readme)
        self.assertIn("Quorvane.exe signed by CN=Quorvane test signing", self.said)
        self.assertIn("before the first start; a new release may meet a warning", self.readme, "the paragraph was cut")

    def test_made_again_only_when_its_inputs_change(self):
        package(self.signed, self.env)
        unchanged = subprocess.run(["cmake", "--build", self.signed], check=True, capture_output=True, text=True,
                                   env=self.env).stdout
        self.assertNotIn("Putting the release together", unchanged)
        redated = subprocess.run(["cmake", "--build", self.signed], check=True, capture_output=True, text=True,
                                 env=dated(self.env, 1_700_000_000)).stdout
        self.assertIn("Putting the release together", redated)

    def test_key_with_a_password_file(self):
        keys = Path(self.keys.name)
        (keys / "password").write_text("correct horse battery staple\n")
        openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-aes-256-cbc",
                "-pass", f"file:{keys / 'password'}", "-out", keys / "locked.pem")
        openssl("req", "-x509", "-key", keys / "locked.pem", "-passin", f"file:{keys / 'password'}",
                "-out", keys / "locked-cert.pem", "-subj", "/CN=Quorvane test signing", "-days", "2")
        env = dict(without_signing(), QUORVANE_SIGN_CERT=str(keys / "locked-cert.pem"),
                   QUORVANE_SIGN_KEY=str(keys / "locked.pem"), QUORVANE_SIGN_PASSWORD_FILE=str(keys / "password"))
        self.assertIn("This copy is signed by", self.verified(package(self.signed, env), keys / "locked-cert.pem"))

    def test_timestamp_from_a_server(self):
        with TimestampServer(Path(self.keys.name)) as server:
            env = dict(self.env, QUORVANE_SIGN_TIMESTAMP_URL=server.url)
            release = package(self.signed, env)
        verified = subprocess.run(["osslsigncode", "verify", "-CAfile", self.cert, "-TSA-CAfile", server.cert,
                                   "-in", self.signed / "release/Quorvane.exe"], capture_output=True, text=True)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        self.assertIn("Timestamp Server Signature verification: ok", verified.stdout)
        # osslsigncode words it "Issuer: " or "Issuer : ", as its version has it.
        self.assertRegex(verified.stdout, r"Issuer\s*: /CN=Quorvane test timestamps")
        self.assertTrue(release)

    def verified(self, release, cert):
        """The ReadMe of a release whose exe verifies against cert."""
        with zipfile.ZipFile(io.BytesIO(release)) as unpacked, tempfile.TemporaryDirectory() as folder:
            (Path(folder) / "Quorvane.exe").write_bytes(unpacked.read("Quorvane.exe"))
            verified = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", Path(folder) / "Quorvane.exe"],
                                      capture_output=True, text=True)
            self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
            return unpacked.read("ReadMe.txt").decode()

    def test_same_certificate_and_time_give_the_same_bytes(self):
        self.assertEqual(self.zip, self.zip_again)

    def test_signing_asked_for_but_not_given_whole_stops_the_build(self):
        for given, missing in [({"QUORVANE_SIGN_CERT": str(self.cert)}, "without QUORVANE_SIGN_KEY"),
                               ({"QUORVANE_SIGN_KEY": self.env["QUORVANE_SIGN_KEY"]}, "without QUORVANE_SIGN_CERT"),
                               ({"QUORVANE_SIGN_TIMESTAMP_URL": "http://127.0.0.1:9"},
                                "without QUORVANE_SIGN_CERT and QUORVANE_SIGN_KEY")]:
            said = package_failing(self.signed, dict(without_signing(), **given))
            self.assertIsNotNone(said, f"{given}: released unsigned")
            self.assertIn(missing, said)

    def test_a_failed_signing_leaves_no_release_behind(self):
        package(self.signed, self.env)
        wrong = dict(self.env, QUORVANE_SIGN_KEY=str(self.cert))  # not a key
        said = package_failing(self.signed, wrong)
        self.assertIsNotNone(said, "signed with no key")
        self.assertIn("Signing Quorvane.exe failed", said)
        for left in (ZIP_NAME, ZIP_NAME + ".sha256", "release/Quorvane.exe", "release/SHA256SUMS"):
            self.assertFalse((self.signed / left).exists(), left)

    def test_runs(self):
        archive = Path(self.folder.name) / "preload.big"
        archive.write_bytes(bytes(700) + b"\x64" + bytes(3395))
        ran = subprocess.run([WINE_RUN, PREFIX, Path(self.folder.name) / "Quorvane.exe"], stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=120)
        self.assertEqual(ran.returncode, 0, ran.stdout)
        self.assertEqual(archive.read_bytes(), bytes(4096))


if __name__ == "__main__":
    unittest.main(verbosity=2)
