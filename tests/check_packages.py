#!/usr/bin/python3
"""Checks the Linux packages: what the .deb and the .tar.gz hold, that lintian finds nothing
wrong in the .deb, that a second build of the same sources in another tree gives the same
bytes, that the manual page names the options and exit statuses that --help names and has no
fault mandoc can see, and that the bash completion completes.
Usage: check_packages.py SOURCE_DIR BUILD_DIR
"""
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
from pathlib import Path

SOURCE, BUILD = (Path(a) for a in sys.argv[1:3])
del sys.argv[1:3]
DEB, TARBALL = "quorvane_1.0.0_amd64.deb", "quorvane-1.0.0-linux-x86_64.tar.gz"
FILES = ["usr/bin/quorvane", "usr/share/bash-completion/completions/quorvane", "usr/share/doc/quorvane/changelog.gz",
         "usr/share/doc/quorvane/copyright", "usr/share/lintian/overrides/quorvane", "usr/share/man/man1/quorvane.1.gz"]


def package(build_dir):
    subprocess.run(["cmake", "--build", build_dir, "--target", "package"], check=True, stdout=subprocess.DEVNULL)
    return (build_dir / DEB).read_bytes(), (build_dir / TARBALL).read_bytes()


def run(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options).stdout


def plain(page):
    """The manual page as a terminal shows it, without its bold and underlining."""
    return re.sub(".\b", "", run("mandoc", "-Tutf8", "-Owidth=200", page))


def section(text, start, end):
    return text[text.index(start):text.index(end, text.index(start))]


class Packages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb, cls.tarball = package(BUILD)
        again = BUILD / "packages-again"
        subprocess.run(["cmake", "-S", SOURCE, "-B", again, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)
        cls.again = package(again)
        cls.tree = tempfile.TemporaryDirectory()
        run("dpkg-deb", "-x", BUILD / DEB, cls.tree.name)

    @classmethod
    def tearDownClass(cls):
        cls.tree.cleanup()

    def test_deb_holds_the_tool_its_page_completion_and_copyright_and_depends_on_nothing(self):
        listed = run("dpkg-deb", "-c", BUILD / DEB).splitlines()
        files = sorted(line.split()[-1].removeprefix("./") for line in listed if not line.startswith("d"))
        self.assertEqual(files, FILES)
        for line in listed:
            self.assertIn("root/root", line)
        control = run("dpkg-deb", "-f", BUILD / DEB)
        self.assertIn("Package: quorvane\n", control)
        self.assertIn("Architecture: amd64\n", control)
        self.assertNotIn("Depends:", control)
        self.assertIn("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
                      (Path(self.tree.name) / "usr/share/doc/quorvane/copyright").read_text())
        version = run(Path(self.tree.name) / "usr/bin/quorvane", "--version")
        self.assertTrue(version.startswith("quorvane (Quorvane) 1.0.0\n"), version)

    def test_tarball_holds_the_same_tree(self):
        with tarfile.open(fileobj=io.BytesIO(self.tarball)) as tarball:
            files = sorted(member.name.removeprefix("./") for member in tarball.getmembers() if member.isfile())
            self.assertEqual(files, FILES)
            for member in tarball.getmembers():
                self.assertEqual((member.uid, member.gid), (0, 0), member.name)
                if member.isfile():
                    self.assertEqual(tarball.extractfile(member).read(),
                                     (Path(self.tree.name) / member.name).read_bytes(), member.name)

    @unittest.skipUnless(shutil.which("lintian"), "no lintian here")
    def test_lintian_finds_nothing(self):
        found = subprocess.run(["lintian", "--tag-display-limit", "0", "-I", "-E", "--pedantic", BUILD / DEB],
                               capture_output=True, text=True)
        tags = [line for line in found.stdout.splitlines() if re.match(r"[EWIPX]: ", line)]
        print("lintian:", tags or "nothing")
        self.assertEqual(tags, [])
        self.assertEqual(found.returncode, 0, found.stderr)

    def test_same_sources_give_the_same_packages(self):
        self.assertEqual(self.deb, self.again[0], "the .deb differs")
        self.assertEqual(self.tarball, self.again[1], "the .tar.gz differs")

    def test_manual_page_names_what_help_names(self):
        page = SOURCE / "resources/quorvane.1"
        lint = subprocess.run(["mandoc", "-Tlint", "-Wall", page], capture_output=True, text=True)
        self.assertEqual(lint.stdout + lint.stderr, "")
        shown = plain(page)
        usage = run(BUILD / "quorvane", "--help")
        options = re.compile(r"(?<![\w-])--?[a-z][a-z-]*|(?<![\w-])--(?![\w-])")
        # "  -h, --help     show ..." names its options before the first two spaces.
        help_options = {option for line in usage.splitlines() if re.match(r"\s+-", line)
                        for option in options.findall(line.strip().split("  ")[0])}
        self.assertEqual(set(options.findall(section(shown, "OPTIONS", "EXIT STATUS"))), help_options)
        help_statuses = set(re.findall(r"^  (\d)  ", usage[usage.index("Exit status:"):], re.M))
        page_statuses = set(re.findall(r"^ +(\d)(?: {2,}|\s*$)", section(shown, "EXIT STATUS", "FILES"), re.M))
        self.assertEqual(page_statuses, help_statuses)
        self.assertEqual(help_statuses, {"0", "1", "2"})

    def test_bash_completes_options_then_folders(self):
        completion = Path(self.tree.name) / "usr/share/bash-completion/completions/quorvane"
        with tempfile.TemporaryDirectory() as folder:
            for name in ("Host Games", "Hostile"):
                (Path(folder) / name).mkdir()
            (Path(folder) / "Host.txt").write_text("")

            def complete(line):
                script = (f"source '{completion}'; read -ra COMP_WORDS <<< \"$1\"; "
                          "[[ $1 == *' ' ]] && COMP_WORDS+=(''); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                          "_quorvane; printf '%s\\n' \"${COMPREPLY[@]}\"")
                return run("bash", "-c", script, "_", line, cwd=folder).splitlines()

            self.assertEqual(complete("quorvane --st"), ["--status"])
            self.assertEqual(sorted(complete("quorvane -")), ["--", "--help", "--status", "--version", "-h"])
            self.assertEqual(sorted(complete("quorvane Ho")), ["Host Games", "Hostile"])
            self.assertEqual(sorted(complete("quorvane --status ")), ["Host Games", "Hostile"])
            self.assertEqual(complete("quorvane -- -"), [""])


if __name__ == "__main__":
    unittest.main(verbosity=2)
