#!/usr/bin/python3
"""Checks the Linux packages: what the .deb, the .tar.gz, the RPM and the Arch package hold,
that lintian finds nothing wrong in the .deb and rpmlint nothing in the RPM, that the RPM and
the Arch package install into a scratch root with their own package managers and go again
without a trace, that a second build of the same sources in another tree gives the same
bytes, that the AUR's and Fedora's recipes build from the source release alone what the
Arch package and the RPM hold, that the manual page names the options and exit statuses that
--help names and has no fault mandoc can see, and that the bash completion completes.
Usage: check_packages.py SOURCE_DIR BUILD_DIR
"""
import fcntl
import hashlib
import io
import json
import os
import pty
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
from pathlib import Path

from tracked_files import copy_tracked
import verdict

SOURCE, BUILD = (Path(a) for a in sys.argv[1:3])
# The command that starts a port built for another processor, where one is needed.
EMULATOR = shlex.split(os.environ.get("QUORVANE_EMULATOR", ""))
del sys.argv[1:3]
FACTS = json.loads((BUILD / "generated/build_facts.json").read_text())
DEB, TARBALL, RPM, ARCH = FACTS["deb"], FACTS["tarball"], FACTS["rpm"], FACTS["arch"]
SOURCE_RELEASE = FACTS["source_release"]
# The port's catalogues, one for each language it speaks besides English.
LANGUAGES = FACTS["languages"].split(";")
CATALOGUES = [f"usr/share/locale/{language}/LC_MESSAGES/quorvane.mo" for language in LANGUAGES]
FILES = sorted(["usr/bin/quorvane", "usr/share/bash-completion/completions/quorvane", "usr/share/doc/quorvane/changelog.gz",
                "usr/share/doc/quorvane/copyright", "usr/share/man/man1/quorvane.1.gz"] + CATALOGUES)
# The tarball: the same tree in a folder of its own, without the Debian changelog.
TOP = FACTS["tarball_top"]
TARBALL_FILES = {f"{TOP}/{name.removeprefix('usr/')}": name for name in FILES if not name.endswith("changelog.gz")}
# The RPM and the Arch package: the same tree, with the licence where Fedora and Arch keep it
# and the README, instead of Debian's copyright and changelog.
OTHER_FILES = sorted([name for name in FILES if "/doc/" not in name] +
                     ["usr/share/licenses/quorvane/LICENSE", "usr/share/doc/quorvane/README.md"])
COMPLETION = "/usr/share/bash-completion/bash_completion"
# Releases are built on Debian 12; a newer system's libraries may ask for newer versions.
RELEASE_SYSTEM = 'VERSION_ID="12"' in Path("/etc/os-release").read_text()


def package(build_dir, umask=-1):
    subprocess.run(["cmake", "--build", build_dir, "--target", "package"], check=True, stdout=subprocess.DEVNULL,
                   umask=umask)
    return {name: (build_dir / name).read_bytes() for name in (DEB, TARBALL, RPM, ARCH, SOURCE_RELEASE)}


def run(*command, text=True, **options):
    return subprocess.run(command, check=True, capture_output=True, text=text, **options).stdout


def plain(page, width=80):
    """The manual page as a terminal of the given width shows it, without bold and underlining."""
    return re.sub(".\b", "", run("man", "-l", page, env=dict(os.environ, MANWIDTH=str(width), MAN_KEEP_FORMATTING="",
                                                          LC_ALL="C.UTF-8")))


def cache(build_dir, name):
    """A setting of the build tree, as its first configuration left it."""
    found = re.search(rf"^{name}:[A-Z]+=(.*)$", (Path(build_dir) / "CMakeCache.txt").read_text(), re.M)
    return found.group(1) if found else ""


def sources_state():
    """What git says is changed or new in the sources, where they are a checkout."""
    return subprocess.run(["git", "status", "--porcelain"], cwd=SOURCE, capture_output=True, text=True).stdout


def rpm_files(rpm):
    """Each file and folder an RPM holds: its name, mode, owner, language, kind and target; but
    the links from the port's build id to it, which rpmbuild makes for a Fedora build and the
    release's RPM leaves out."""
    return [line for line in run("rpm", "-qp", "--queryformat", "[%{FILENAMES} %{FILEMODES:octal} "
                                 "%{FILEUSERNAME}:%{FILEGROUPNAME} %{FILELANGS} %{FILEFLAGS:fflags} "
                                 "%{FILELINKTOS}\\n]", rpm).splitlines() if not line.startswith("/usr/lib/.build-id")]


def arch_files(package):
    """Each file and folder an Arch package holds, with its mode and owner, but makepkg's own."""
    listed = [line.split() for line in run("bsdtar", "-tvf", package).splitlines()]
    return [(mode, owner, name) for mode, _, owner, *_, name in listed if not name.startswith(".")]


def lint(*paths):
    """What rpmlint finds, as Fedora sets it, but the warning Debian 12's rpmlint (2.4) gives
    every package: it takes a manual page's section for its name, and so finds no page for any
    program."""
    found = subprocess.run(["rpmlint", "-c", SOURCE / "tests/rpmlint.toml", *paths], capture_output=True, text=True)
    print(found.stdout)
    tags = re.findall(r"^\S+: [EW]: (\S+.*)$", found.stdout, re.M)
    if re.search(r"^rpmlint: 2\.4\.", found.stdout, re.M):
        tags = [tag for tag in tags if tag != "no-manual-page-for-binary quorvane"]
    return tags


def builder_environment():
    """The environment a recipe is built in: this one, without what preloads a library into
    every program, such as libfaketime for a test of the packages' dates. A distribution's
    builder has none, and the port's own tests, run by the recipe, give the port only what they
    made."""
    return {name: value for name, value in os.environ.items()
            if name != "LD_PRELOAD" and not name.startswith("FAKETIME")}


def failures(said):
    """What a recipe's build said of its failed tests, and how it ended; all of it is kept in
    the build tree too."""
    failed = said.find("***Failed")
    return (said[max(failed - 300, 0):failed + 5000] + "\n...\n" if failed >= 0 else "") + said[-3000:]


def section(text, start, end):
    return text[text.index(start):text.index(end, text.index(start))]


class Packages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.made = package(BUILD)
        cls.deb, cls.tarball = cls.made[DEB], cls.made[TARBALL]
        # Built as the first tree was (its compiler, flags and build type), but under another
        # umask: 077, a strict user's, which would take from the 0755 a package's folders need;
        # or 002 where the first tree's umask is strict already.
        again = cls.again_dir = BUILD / "packages-again"
        current = os.umask(0o022)
        os.umask(current)
        umask = 0o077 if current & 0o055 == 0 else 0o002
        settings = [f"-D{name}={value}" for name in
                    ("CMAKE_TOOLCHAIN_FILE", "QUORVANE_TARGET_RUNTIME", "CMAKE_BUILD_TYPE", "CMAKE_CXX_COMPILER",
                     "CMAKE_CXX_FLAGS", "CMAKE_EXE_LINKER_FLAGS") if (value := cache(BUILD, name))]
        shutil.rmtree(again, ignore_errors=True)
        subprocess.run(["cmake", "-S", SOURCE, "-B", again, "-G", "Ninja", *settings, "-DBUILD_TESTING=OFF"],
                       check=True, stdout=subprocess.DEVNULL, umask=umask)
        cls.again = package(again, umask)
        cls.tree = tempfile.TemporaryDirectory()
        run("dpkg-deb", "-x", BUILD / DEB, cls.tree.name)

    @classmethod
    def tearDownClass(cls):
        cls.tree.cleanup()

    def test_deb_holds_the_tool_its_page_completion_and_copyright_and_depends_on_its_libraries(self):
        listed = run("dpkg-deb", "-c", BUILD / DEB).splitlines()
        files = sorted(line.split()[-1].removeprefix("./") for line in listed if not line.startswith("d"))
        self.assertEqual(files, FILES)
        for line in listed:
            self.assertIn("root/root", line)
        control = run("dpkg-deb", "-f", BUILD / DEB)
        self.assertIn("Package: quorvane\n", control)
        self.assertIn(f"Architecture: {DEB.split('_')[2].removesuffix('.deb')}\n", control)
        # As dpkg-shlibdeps reads the binary: the C library, and the C++ one.
        self.assertRegex(control, r"\nDepends: libc6 \(>= [0-9.]+\)(, [a-z0-9.+-]+ \(>= [0-9.]+\))*\n")
        # What shows the box, suggested: none of it is needed to run.
        self.assertIn("\nSuggests: zenity | kdialog | x11-utils | libnotify-bin\n", control)
        self.assertIn("libstdc++6 (>= ", control)
        # Debian's own runtime packages, never a cross toolchain's; and, built where releases are
        # built (Debian 12), no newer C library than the README promises.
        self.assertNotIn("-cross", control)
        libc = re.search(r"libc6 \(>= ([0-9.]+)\)", control).group(1)
        if RELEASE_SYSTEM:
            self.assertLessEqual(tuple(map(int, libc.split("."))), (2, 34), control)
        self.assertIn("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
                      (Path(self.tree.name) / "usr/share/doc/quorvane/copyright").read_text())
        port = Path(self.tree.name) / "usr/bin/quorvane"
        # Stripped by the package step as Debian strips a program: no symbols, no compilers' notes.
        sections = run("readelf", "-SW", port)
        self.assertNotIn(".symtab", sections, "not stripped")
        self.assertNotIn(".comment", sections)
        version = run(*EMULATOR, port, "--version")
        self.assertTrue(version.startswith(f"quorvane (Quorvane) {FACTS['version']}\n"), version)
        self.assertStartedFrom(Path(self.tree.name) / "usr/bin")

    def test_the_arch_package_s_step_leaves_no_work_behind(self):
        # makepkg works in a folder of its own outside the tree, which goes with its log. Another
        # tree of this builder's may be packaging now: its step holds the lock on the folder
        # that holds the work, which is waited for.
        base = Path("/run") if os.geteuid() == 0 else Path.home()
        held = os.open(base, os.O_RDONLY)
        try:
            deadline = time.monotonic() + 600
            while True:
                try:
                    fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    break
                except BlockingIOError:
                    self.assertLess(time.monotonic(), deadline, "another package step held its lock for 600 s")
                    time.sleep(0.1)
            left = sorted(str(path) for path in base.glob("*quorvane-makepkg-*"))
        finally:
            os.close(held)
        self.assertEqual(left, [], "the Arch package's work was left behind")

    def test_tarball_holds_the_same_tree_in_one_folder_without_debian_only_files(self):
        with tarfile.open(fileobj=io.BytesIO(self.tarball)) as tarball:
            members = tarball.getmembers()
            self.assertEqual([member.name for member in members], sorted(member.name for member in members))
            # Files only: a folder entry would reset the mode and date of one the user has.
            self.assertEqual(sorted(member.name for member in members if member.isfile()), sorted(TARBALL_FILES))
            packed_at = members[0].mtime
            for member in members:
                self.assertEqual((member.uid, member.gid, member.uname, member.gname), (0, 0, "root", "root"),
                                 member.name)
                self.assertEqual(member.mode, 0o755 if member.name.endswith("/bin/quorvane") else 0o644, member.name)
                self.assertEqual(tarball.extractfile(member).read(),
                                 (Path(self.tree.name) / TARBALL_FILES[member.name]).read_bytes(), member.name)
        # Unpacked as the README says, into a ~/.local whose share folder is the user's own.
        with tempfile.TemporaryDirectory() as home:
            local = Path(home) / ".local"
            (local / "share").mkdir(parents=True)
            (local / "share").chmod(0o700)
            os.utime(local / "share", (1_000_000_000, 1_000_000_000))
            # As the README says, from a folder that also holds an older release's tarball.
            readme = (SOURCE / "README.md").read_text()
            install = re.search(r"\n    (tarball=\$\(ls -v quorvane-\*-linux-x86_64\.tar\.gz .*)\n", readme).group(1)
            downloads = Path(home) / "Downloads"
            downloads.mkdir()
            shutil.copy(BUILD / TARBALL, downloads / TARBALL)
            older = downloads / f"quorvane-0.9.0-linux-{FACTS['processor']}.tar.gz"
            with tarfile.open(older, "w:gz") as tarball:
                stale = tarfile.TarInfo("quorvane-0.9.0/bin/quorvane")
                stale.size, stale.mode = 4, 0o755
                tarball.addfile(stale, io.BytesIO(b"old\n"))
            # The README's line is the x86-64 one; an ARM tarball is installed the same way.
            run("sh", "-c", install.replace("linux-x86_64", f"linux-{FACTS['processor']}"), cwd=downloads,
                env=dict(os.environ, HOME=home))
            self.assertEqual(run(*EMULATOR, local / "bin/quorvane", "--version").splitlines()[0],
                             f"quorvane (Quorvane) {FACTS['version']}")
            self.assertStartedFrom(local / "bin")
            self.assertTrue((local / "share/man/man1/quorvane.1.gz").is_file())
            # Folders made in it date it now, as any install does; the package's date is not set.
            share = (local / "share").stat()
            self.assertEqual(share.st_mode & 0o777, 0o700, "the user's folder was opened to others")
            self.assertNotEqual(share.st_mtime, packed_at, "the user's folder took the package's date")
            # Removed as the README says, without the tarball: every file of it goes, and the
            # folders it made that are empty then, and nothing else.
            (local / "share/kept").write_text("the user's own\n")
            remove = re.search(r"\n    (\(cd ~/\.local && rm -f .*)\n", readme).group(1)
            run("sh", "-c", remove, cwd=home, env=dict(os.environ, HOME=home))
            self.assertEqual(sorted(str(path.relative_to(local)) for path in local.rglob("*")),
                             ["share", "share/kept"])

    def assertStartedFrom(self, folder):
        """The port in folder is the one that runs: it looks for the archive beside itself."""
        looked = subprocess.run([*EMULATOR, folder / "quorvane", "--status"], capture_output=True, text=True,
                                env=dict(os.environ, LC_ALL="C.UTF-8"))
        self.assertEqual((looked.returncode, looked.stderr.split(" (give")[0]),
                         (1, f"quorvane: no preload.big in '{folder}'"))

    def test_rpm_holds_the_same_tree_and_asks_for_its_libraries(self):
        self.assertEqual(sorted(run("rpm", "-qlp", BUILD / RPM).split()),
                         sorted(["/" + name for name in OTHER_FILES] + ["/usr/share/licenses/quorvane",
                                                                        "/usr/share/doc/quorvane"]),
                         "a standard folder is owned, or a file is missing")
        # Each catalogue marked with its language, as rpm's %find_lang marks it, so that a system
        # installing only some languages leaves the others out.
        languages = dict(line.split() for line in run("rpm", "-qp", "--queryformat", "[%{FILENAMES} %{FILELANGS}\\n]",
                                                      BUILD / RPM).splitlines() if "/locale/" in line)
        self.assertEqual(languages, {"/" + name: name.split("/")[3].split("_")[0] for name in CATALOGUES})
        fields = run("rpm", "-qp", "--queryformat", "%{NAME}|%{VERSION}-%{RELEASE}|%{ARCH}|%{SUMMARY}|%{LICENSE}|"
                     "%{URL}|%{PACKAGER}", BUILD / RPM).split("|")
        self.assertEqual(fields, ["quorvane", f"{FACTS['version']}-1", FACTS["processor"],
                                  "Switch the host application's popups off and on", "MIT", "https://quorvane.example/",
                                  "The Quorvane authors <authors@quorvane.example>"])
        # As rpmbuild reads the binary: the C library, and the C++ one.
        requires = run("rpm", "-qpR", BUILD / RPM).split("\n")
        for library in ("libc.so.6(GLIBC_", "libstdc++.so.6(GLIBCXX_"):
            self.assertTrue([line for line in requires if line.startswith(library)], requires)
        # What shows the box, weakly: none of it is needed to run.
        self.assertEqual(run("rpm", "-qp", "--suggests", BUILD / RPM).split(),
                         ["kdialog", "libnotify", "xmessage", "zenity"])
        self.assertEqual(run("bsdtar", "-xOf", BUILD / RPM, "./usr/bin/quorvane", text=False),
                         (Path(self.tree.name) / "usr/bin/quorvane").read_bytes(), "not the .deb's port")
        # The changelog, in rpm's form, dated as the Debian one.
        self.assertRegex(run("rpm", "-qp", "--changelog", BUILD / RPM),
                         rf"^\* \w{{3}} \w{{3}} \d\d \d{{4}} The Quorvane authors <authors@quorvane.example> - "
                         rf"{re.escape(FACTS['version'])}-1\n- First release")

    @unittest.skipUnless(shutil.which("rpmlint"), "no rpmlint here")
    def test_rpmlint_finds_nothing_but_no_signature(self):
        self.assertEqual(lint(BUILD / RPM), ["no-signature"])

    def test_arch_package_holds_the_same_tree_and_asks_for_its_libraries(self):
        listed = run("bsdtar", "-tf", BUILD / ARCH).split()
        self.assertEqual(sorted(name for name in listed if not name.endswith("/") and not name.startswith(".")),
                         OTHER_FILES)
        info = run("bsdtar", "-xOf", BUILD / ARCH, ".PKGINFO")
        for line in ("pkgname = quorvane", f"pkgver = {FACTS['version']}-1", f"arch = {FACTS['processor']}",
                     "license = MIT", "depend = glibc", "depend = gcc-libs", "optdepend = zenity: the box on a GNOME desktop",
                     "packager = The Quorvane authors <authors@quorvane.example>"):
            self.assertIn(f"\n{line}\n", info)
        self.assertEqual(run("bsdtar", "-xOf", BUILD / ARCH, "usr/bin/quorvane", text=False),
                         (Path(self.tree.name) / "usr/bin/quorvane").read_bytes(), "not the .deb's port")

    def test_rpm_and_arch_package_install_into_a_scratch_root_and_leave_no_trace(self):
        # pacman installs only as root: a user runs it under fakeroot, which makepkg needs too.
        # rpm changes root into the scratch root, which a user may do as root of a user
        # namespace of its own, where there are any.
        user = os.geteuid() != 0
        as_root = ["fakeroot"] if user else []
        own_root = ["unshare", "--map-root-user"]
        unshared = subprocess.run([*own_root, "true"], capture_output=True, text=True) if user else None
        may_change_root = not user or unshared.returncode == 0
        with tempfile.TemporaryDirectory() as top:
            for name, install, remove, database in (
                    # A scratch root is for any processor.
                    (RPM, [*(own_root if user else []), "rpm", "--root", "{root}", "--dbpath", "/var/lib/rpm", "-i",
                           "--nodeps", "--ignorearch", BUILD / RPM],
                     [*(own_root if user else []), "rpm", "--root", "{root}", "--dbpath", "/var/lib/rpm", "-e",
                      "quorvane"], "var/lib/rpm"),
                    (ARCH, [*as_root, "pacman", "-U", "--root", "{root}", "--dbpath", "{root}/var/lib/pacman",
                            "--config", "{top}/pacman.conf", "--cachedir", "{top}/cache", "--logfile",
                            "{top}/pacman.log", "--noconfirm", "--nodeps", "--nodeps", BUILD / ARCH],
                     [*as_root, "pacman", "-R", "--root", "{root}", "--dbpath", "{root}/var/lib/pacman", "--config",
                      "{top}/pacman.conf", "--logfile", "{top}/pacman.log", "--noconfirm", "quorvane"],
                     "var/lib/pacman")):
                with self.subTest(name):
                    if name == RPM and not may_change_root:
                        # The kernel refuses a user namespace to a chrooted process, and where
                        # unprivileged ones are turned off: unshare says which it met.
                        self.skipTest("rpm --root changes root, which a user may do only in a user namespace of its "
                                      f"own, and none may be made here: {unshared.stderr.strip()}")
                    root = Path(top) / name
                    (root / database).mkdir(parents=True)
                    (Path(top) / "pacman.conf").write_text(
                        f"[options]\nArchitecture = {FACTS['processor']}\nSigLevel = Never\n")
                    given = lambda words: [str(w).format(root=root, top=top) for w in words]
                    if name == RPM:
                        run("rpm", "--root", root, "--dbpath", "/var/lib/rpm", "--initdb")
                    run(*given(install))
                    files = lambda: sorted(str(path.relative_to(root)) for path in root.rglob("*")
                                           if not path.is_dir() and database not in str(path))
                    self.assertEqual(files(), OTHER_FILES)
                    self.assertEqual(run(*EMULATOR, root / "usr/bin/quorvane", "--version").splitlines()[0],
                                     f"quorvane (Quorvane) {FACTS['version']}")
                    run(*given(remove))
                    self.assertEqual(files(), [], "left behind")

    @unittest.skipUnless(shutil.which("gpg") and shutil.which("rpmsign"), "no gpg or rpmsign here")
    def test_a_release_key_signs_the_rpm_and_the_arch_package(self):
        with tempfile.TemporaryDirectory() as home:
            keys = dict(os.environ, GNUPGHOME=home)
            try:
                run("gpg", "--batch", "--passphrase", "", "--quick-gen-key", "Quorvane test <test@quorvane.example>",
                    "ed25519", "sign", "never", env=keys)
                key = re.search(r"^fpr:+([0-9A-F]+):", run("gpg", "--list-keys", "--with-colons", env=keys),
                                re.M).group(1)
                subprocess.run(["cmake", "--build", self.again_dir, "--target", "package"], check=True,
                               stdout=subprocess.DEVNULL, env=dict(keys, QUORVANE_SIGN_GPG_KEY=key))
                public = Path(home) / "public.asc"
                public.write_text(run("gpg", "--armor", "--export", key, env=keys))
                database = Path(home) / "rpmdb"
                run("rpmkeys", "--dbpath", database, "--import", public)
                self.assertIn("signatures OK", run("rpmkeys", "--dbpath", database, "--checksig", self.again_dir / RPM))
                said = subprocess.run(["gpg", "--verify", self.again_dir / (ARCH + ".sig"), self.again_dir / ARCH],
                                      capture_output=True, text=True, env=keys)
                self.assertEqual(said.returncode, 0, said.stderr)
                # The checksum is of the signed RPM.
                self.assertEqual((self.again_dir / (RPM + ".sha256")).read_text().split()[0],
                                 hashlib.sha256((self.again_dir / RPM).read_bytes()).hexdigest())
                # Packaged again without the key: no signature of the earlier package is left.
                subprocess.run(["cmake", "--build", self.again_dir, "--target", "package"], check=True,
                               stdout=subprocess.DEVNULL, env=keys)
                self.assertFalse((self.again_dir / (ARCH + ".sig")).exists(), "a signature of another package")
            finally:
                # The agent that gpg started for this keyring goes with it.
                subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=keys, check=False)

    @unittest.skipUnless(shutil.which("gpg") and shutil.which("rpmsign"), "no gpg or rpmsign here")
    def test_a_signing_that_fails_leaves_no_rpm_or_arch_package(self):
        with tempfile.TemporaryDirectory() as home:
            # A key that no keyring here holds.
            keys = dict(os.environ, GNUPGHOME=home, QUORVANE_SIGN_GPG_KEY="0123456789ABCDEF0123456789ABCDEF01234567")
            try:
                made = subprocess.run(["cmake", "--build", self.again_dir, "--target", "package"], capture_output=True,
                                      text=True, env=keys)
                self.assertNotEqual(made.returncode, 0, "packaged with a key that is not there")
                self.assertIn("Signing with the release key failed", made.stdout + made.stderr)
                left = [name + suffix for name in (RPM, ARCH) for suffix in ("", ".sha256", ".sig")
                        if (self.again_dir / (name + suffix)).exists()]
                self.assertEqual(left, [], "half-made packages were left")
            finally:
                subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=keys, check=False)
                # The other tree packaged again, unsigned, as the other cases find it.
                package(self.again_dir)

    def test_each_package_has_its_checksum_beside_it(self):
        for name, package in self.made.items():
            self.assertEqual((BUILD / (name + ".sha256")).read_text(), f"{hashlib.sha256(package).hexdigest()}  {name}\n")

    @unittest.skipUnless(shutil.which("lintian"), "no lintian here")
    def test_lintian_finds_nothing(self):
        for deb in (BUILD / DEB, self.again_dir / DEB):
            found = subprocess.run(["lintian", "--tag-display-limit", "0", "-I", "-E", "--pedantic", deb],
                                   capture_output=True, text=True)
            tags = [line for line in found.stdout.splitlines() if re.match(r"[EWIPX]: ", line)]
            print("lintian:", deb, tags or "nothing")
            self.assertEqual(tags, [], deb)
            self.assertEqual(found.returncode, 0, found.stderr)

    @unittest.skipUnless(shutil.which("lintian") and shutil.which("dpkg-source"), "no lintian or dpkg-source here")
    def test_copyright_is_clean_as_a_source_package_s(self):
        """The copyright file as a packager would take it, into a source package's debian/."""
        with tempfile.TemporaryDirectory() as top:
            tree = Path(top) / "quorvane-1.0.0"
            (tree / "debian/source").mkdir(parents=True)
            (tree / "debian/copyright").write_text((BUILD / "generated/copyright").read_text())
            (tree / "debian/changelog").write_text((SOURCE / "resources/changelog").read_text())
            (tree / "debian/source/format").write_text("3.0 (native)\n")
            (tree / "debian/control").write_text(
                "Source: quorvane\nSection: games\nPriority: optional\nMaintainer: The Quorvane authors "
                "<authors@quorvane.example>\nStandards-Version: 4.6.2\nBuild-Depends: debhelper-compat (= 13)\n"
                "Rules-Requires-Root: no\n\nPackage: quorvane\nArchitecture: any\n"
                "Depends: ${shlibs:Depends}, ${misc:Depends}\nDescription: toggles the popups\n it does\n")
            (tree / "debian/rules").write_text("#!/usr/bin/make -f\n%:\n\tdh $@\n")
            (tree / "debian/rules").chmod(0o755)
            run("dpkg-source", "-b", tree.name, cwd=top)
            found = subprocess.run(["lintian", "--tag-display-limit", "0", "-I", "-E", "--pedantic",
                                    next(Path(top).glob("*.dsc"))], capture_output=True, text=True)
            tags = [line for line in found.stdout.splitlines() if re.match(r"[EWIPX]: ", line) and "copyright" in line]
            self.assertEqual(tags, [])

    def test_tarball_is_root_s_whoever_packed_it(self):
        # As CPack packs it for a builder who is not root, with a umask of 002.
        with tempfile.TemporaryDirectory() as folder:
            packed = Path(folder) / "packed.tar.gz"
            with tarfile.open(packed, "w:gz") as tarball:
                for name, kind, mode in [("usr", tarfile.DIRTYPE, 0o775), ("usr/bin/quorvane", tarfile.REGTYPE, 0o775),
                                         ("usr/share/man/man1/quorvane.1.gz", tarfile.REGTYPE, 0o664)]:
                    member = tarfile.TarInfo(name)
                    member.type, member.mode = kind, mode
                    member.uid, member.gid, member.uname, member.gname = 1000, 100, "player", "users"
                    tarball.addfile(member, io.BytesIO(b"") if kind == tarfile.REGTYPE else None)
            run(sys.executable, SOURCE / "cmake/reproducible_tar.py", packed, "1700000000", "quorvane-x")
            with tarfile.open(packed) as tarball:
                self.assertEqual([(m.name, m.uid, m.gid, m.uname, m.gname, m.mode) for m in tarball.getmembers()],
                                 [("quorvane-x/bin/quorvane", 0, 0, "root", "root", 0o755),
                                  ("quorvane-x/share/man/man1/quorvane.1.gz", 0, 0, "root", "root", 0o644)])

    def test_source_release_holds_the_tracked_sources_and_builds_without_git(self):
        listed = subprocess.run(["git", "ls-files", "-z"], cwd=SOURCE, capture_output=True, text=True)
        if listed.returncode != 0:
            self.skipTest("the sources are no git checkout: nothing says which files are tracked")
        tracked = listed.stdout.split("\0")
        top = SOURCE_RELEASE.removesuffix(".tar.gz")
        with tarfile.open(BUILD / TARBALL) as tarball:
            dated = tarball.getmembers()[0].mtime
        with tarfile.open(BUILD / SOURCE_RELEASE) as release, tempfile.TemporaryDirectory() as unpacked:
            members = release.getmembers()
            self.assertEqual([member.name for member in members], sorted(f"{top}/{name}" for name in tracked if name))
            for member in members:
                executable = os.stat(SOURCE / member.name.removeprefix(top + "/")).st_mode & 0o100
                self.assertEqual((member.uname, member.gname, member.mode, member.mtime),
                                 ("root", "root", 0o755 if executable else 0o644, dated), member.name)
            release.extractall(unpacked, **({"filter": "data"} if hasattr(tarfile, "data_filter") else {}))
            # Where no .git is, the date is given, as the README says; the port builds and runs.
            tree, build = Path(unpacked) / top, Path(unpacked) / "build"
            settings = [f"-D{name}={value}" for name in ("CMAKE_TOOLCHAIN_FILE", "QUORVANE_TARGET_RUNTIME")
                        if (value := cache(BUILD, name))]
            dated_env = dict(os.environ, SOURCE_DATE_EPOCH=str(dated))
            run("cmake", "-S", tree, "-B", build, "-G", "Ninja", "-DBUILD_TESTING=OFF", *settings, env=dated_env)
            run("cmake", "--build", build, "--target", "quorvane", env=dated_env)
            self.assertEqual(run(*EMULATOR, build / "quorvane", "--version").splitlines()[0],
                             f"quorvane (Quorvane) {FACTS['version']}")

    def test_same_sources_give_the_same_packages(self):
        # What each build made carries its own umask.
        made = [(tree / "CMakeCache.txt").stat().st_mode & 0o777 for tree in (BUILD, self.again_dir)]
        self.assertNotEqual(made[0], made[1], "both trees were built under one umask")
        for name, package in self.made.items():
            self.assertEqual(package, self.again[name], f"{name} differs")

    def test_changelog_names_this_version(self):
        latest = (SOURCE / "resources/changelog").read_text().splitlines()[0]
        self.assertRegex(latest, rf"^quorvane \({re.escape(FACTS['version'])}\) ", "the changelog has no entry for it")

    def test_a_tree_without_a_date_is_not_packaged_as_of_1970(self):
        with tempfile.TemporaryDirectory() as top:
            tree, build = Path(top) / "source", Path(top) / "build"
            copy_tracked(SOURCE, tree)
            settings = [f"-D{name}={value}" for name in ("CMAKE_TOOLCHAIN_FILE", "QUORVANE_TARGET_RUNTIME")
                        if (value := cache(BUILD, name))]
            env = {name: value for name, value in os.environ.items() if name != "SOURCE_DATE_EPOCH"}
            subprocess.run(["cmake", "-S", tree, "-B", build, "-G", "Ninja", *settings, "-DBUILD_TESTING=OFF"],
                           check=True, stdout=subprocess.DEVNULL, env=env)
            made = subprocess.run(["cmake", "--build", build, "--target", "package"], capture_output=True, text=True,
                                  env=env)
            self.assertNotEqual(made.returncode, 0, "packaged without a date")
            said = " ".join((made.stdout + made.stderr).split())
            self.assertIn("set SOURCE_DATE_EPOCH", said)
            self.assertEqual(said.count("CMake Error"), 1, "an error besides the missing date: " + said)
            self.assertFalse((build / DEB).exists(), "a .deb was left")

    def test_manual_page_is_of_this_version_and_dated_as_its_changelog(self):
        header = next(line for line in (BUILD / "generated/quorvane.1").read_text().splitlines() if line.startswith(".TH"))
        self.assertIn(f'"Quorvane {FACTS["version"]}"', header)
        signature = next(line for line in (SOURCE / "resources/changelog").read_text().splitlines()
                         if line.startswith(" -- "))
        day, month, year = re.search(r", (\d+) ([A-Z][a-z]{2}) (\d{4}) ", signature).groups()
        number = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split().index(month) + 1
        self.assertEqual(header.split()[3], f"{year}-{number:02}-{int(day):02}", "dated apart from the changelog")

    def test_copyright_defines_every_licence_it_names(self):
        """In Debian's copyright format, a Files paragraph's licence is defined by a stand-alone
        License paragraph, or by the text that follows its own License line."""
        copyright = (BUILD / "generated/copyright").read_text()
        named, defined = set(), set()
        for paragraph in copyright.strip().split("\n\n"):
            licence = re.search(r"^License: *(.+)$((?:\n[ \t].*)*)", paragraph, re.M)
            if not licence:
                continue
            if paragraph.startswith("Files:"):
                named.add(licence.group(1).strip())
            if not paragraph.startswith("Files:") or licence.group(2).strip():
                defined.add(licence.group(1).strip())
        self.assertTrue(named)
        self.assertEqual(named - defined, set(), "licences named but never given")

    def test_help_fits_in_79_columns(self):
        usage = run(*EMULATOR, BUILD / "quorvane", "--help")
        self.assertEqual([line for line in usage.splitlines() if len(line) > 79], [])

    def test_manual_page_names_what_help_names(self):
        page = BUILD / "generated/quorvane.1"
        lint = subprocess.run(["mandoc", "-Tlint", "-Wall", page], capture_output=True, text=True)
        self.assertEqual(lint.stdout + lint.stderr, "")
        shown = plain(page)
        # On a terminal of 80 columns: the command's name is never broken, and every message the
        # port can print is explained.
        self.assertNotRegex(shown, r"quor[‐-]\s*\n\s*vane")
        for heading in ("DIAGNOSTICS", "ENVIRONMENT"):
            self.assertRegex(shown, rf"\n{heading}\n", heading)
        diagnostics = " ".join(section(shown, "DIAGNOSTICS", "ENVIRONMENT").split())
        code = (SOURCE / "shell/linux/main_posix.cpp").read_text() + (SOURCE / "shell/linux/port_report.cpp").read_text()
        # Those that begin with their text, and those that begin with the archive's name: each
        # line of a failure, and each line standard error gives on its own.
        starts = (r'PROGRAM_NAME ": ', r'Say\(text, voice, _\("', r'Say\(report\.err, Terminal, (?:"%s", )?_\("',
                  r'PROGRAM_NAME ": %s(?:: %s)?\\n", _\("')
        messages = [message for start in starts for message in
                    re.findall(start + r'([^"%\\]+)', code) + re.findall(start + r'%s ([^"%\\]+)', code)]
        self.assertGreater(len(messages), 10)
        for message in messages:
            self.assertIn(message.split(" %")[0].strip().rstrip(":"), diagnostics, message)
        usage = run(*EMULATOR, BUILD / "quorvane", "--help")
        options = re.compile(r"(?<![\w-])--?[a-z][a-z-]*|(?<![\w-])--(?![\w-])")
        # "  -h, --help     show ..." names its options before the first two spaces.
        help_options = {option for line in usage.splitlines() if re.match(r"\s+-", line)
                        for option in options.findall(line.strip().split("  ")[0])}
        self.assertEqual(set(options.findall(section(shown, "OPTIONS", "EXIT STATUS"))), help_options)
        help_statuses = set(re.findall(r"^  (\d)  ", usage[usage.index("Exit status:"):], re.M))
        page_statuses = set(re.findall(r"^ +(\d)(?: {2,}|\s*$)", section(shown, "EXIT STATUS", "FILES"), re.M))
        self.assertEqual(page_statuses, help_statuses)
        self.assertEqual(help_statuses, {"0", "1", "2"})

    def test_bash_completes_options_then_one_folder(self):
        completion = Path(self.tree.name) / "usr/share/bash-completion/completions/quorvane"
        with tempfile.TemporaryDirectory() as folder:
            for name in ("Host Games", "Hostile"):
                (Path(folder) / name).mkdir()
            (Path(folder) / "Host.txt").write_text("")

            def complete(line):
                """What the function offers for a line typed up to its end; empty where it leaves
                the folders to bash itself."""
                script = (f"source {COMPLETION}; source '{completion}'; COMP_LINE=$1; COMP_POINT=${{#1}}; "
                          "read -ra COMP_WORDS <<< \"$1\"; [[ $1 == *' ' ]] && COMP_WORDS+=(''); "
                          "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _quorvane; printf '%s\\n' \"${COMPREPLY[@]}\"")
                return [line for line in run("bash", "-c", script, "_", line, cwd=folder).splitlines() if line]

            self.assertEqual(complete("quorvane --st"), ["--status"])
            self.assertEqual(sorted(complete("quorvane -")), ["--", "--help", "--status", "--version", "-h"])
            self.assertEqual(complete("quorvane -- -"), [])

    @unittest.skipUnless(Path(COMPLETION).exists(), "no bash-completion here")
    def test_interactive_bash_completes_one_folder_whole(self):
        """In an interactive bash on a terminal, as a user types: a folder with a space or a
        newline completes whole and quoted, a redirection completes a file, and after one
        FOLDER nothing more is offered."""
        completion = Path(self.tree.name) / "usr/share/bash-completion/completions/quorvane"
        with tempfile.TemporaryDirectory() as folder:
            for name in ("Host Games", "new\nline", "after", "-xdir"):
                (Path(folder) / name).mkdir()
            for name in ("after.txt", "--stock.txt"):
                (Path(folder) / name).write_text("")
            typed = {"quorvane Host\\ G\t": "quorvane Host\\ Games/",
                     "quorvane ne\t": "quorvane 'new^Jline'/",
                     "quorvane >after.t\t": "quorvane >after.txt ",
                     # After a redirection, a file, though its name looks like an option.
                     "quorvane > --st\t": "quorvane > --stock.txt ",
                     "quorvane --st\t": "quorvane --status ",
                     # Options go on after an option.
                     "quorvane --status --ve\t": "quorvane --status --version ",
                     "quorvane after/ Ho\t": "quorvane after/ Ho",
                     # After "--", one FOLDER, whatever it begins with, and nothing after it.
                     "quorvane -- -x\t": "quorvane -- -xdir/",
                     "quorvane -- -xdir/ Ho\t": "quorvane -- -xdir/ Ho"}
            for keys, line in typed.items():
                self.assertEqual(interactive(completion, folder, keys), line, keys)


class Recipes(unittest.TestCase):
    """The recipes each distribution's builders take, built from the source release alone, as
    they build: for the processor they run on. Run after the packages' checks, which make the
    release and its recipes."""
    @classmethod
    def setUpClass(cls):
        cls.sources_were = sources_state()

    def recipe_folder(self, name):
        """An empty folder in the build tree for a recipe's build, which goes with the test."""
        folder = BUILD / name
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        return folder

    def assertSourcesUntouched(self):
        self.assertEqual(sources_state(), self.sources_were,
                         "the recipe's build changed the sources")

    @unittest.skipUnless(shutil.which("makepkg"), "no makepkg here")
    def test_makepkg_builds_the_aur_recipe_alone_with_the_release_into_the_arch_package(self):
        # makepkg refuses root: as root it runs as nobody, in a folder nobody owns. Where nobody
        # cannot reach the build tree (one in root's home), the folder is a temporary one.
        work = self.recipe_folder("aur-build")
        as_user = []
        if os.geteuid() == 0:
            as_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]
            os.chown(work, 65534, 65534)
            if subprocess.run([*as_user, "test", "-w", work]).returncode != 0:
                work = Path(tempfile.mkdtemp(prefix="quorvane-aur-build."))
                self.addCleanup(shutil.rmtree, work, ignore_errors=True)
                print(f"nobody cannot reach the build tree: makepkg works in {work}")
        recipe = work / "recipe"
        recipe.mkdir()
        for given in (BUILD / "aur/PKGBUILD", BUILD / SOURCE_RELEASE):
            shutil.copy(given, recipe)
        # Arch's own build flags and package format, which Debian's makepkg.conf leaves out.
        flags = "-O2 -pipe -fno-plt -fexceptions -Wp,-D_FORTIFY_SOURCE=3 -Wformat -Werror=format-security"
        (work / "makepkg.conf").write_text(f'source /etc/makepkg.conf\nCFLAGS="{flags}"\nCXXFLAGS="{flags}"\n'
                                           'LDFLAGS="-Wl,-O1 -Wl,--sort-common -Wl,--as-needed -Wl,-z,relro -Wl,-z,now"\n'
                                           "PKGEXT=.pkg.tar.zst\n")
        if as_user:
            run("chown", "-R", "65534:65534", work)
        made = subprocess.run([*as_user, "env", f"HOME={work}", f"BUILDDIR={work}/build", f"PKGDEST={work}/out",
                               f"SRCDEST={work}/sources", "makepkg", "--config", work / "makepkg.conf", "--nodeps",
                               "--noconfirm", "--noprogressbar"], cwd=recipe, capture_output=True, text=True,
                              env=builder_environment())
        said = made.stdout + made.stderr
        (BUILD / "aur-build.log").write_text(said)
        self.assertEqual(made.returncode, 0, failures(said))
        self.assertIn("Starting check()", said)
        self.assertIn("100% tests passed", said)
        built = work / "out" / ARCH
        self.assertEqual(arch_files(built), arch_files(BUILD / ARCH))
        fields = lambda package: sorted(line for line in run("bsdtar", "-xOf", package, ".PKGINFO").splitlines()
                                        if re.match(r"(pkgname|pkgver|arch|license|depend|optdepend) = ", line))
        self.assertEqual(fields(built), fields(BUILD / ARCH))
        # The AUR reads the recipe's fields from its .SRCINFO, which makepkg wrote of it.
        srcinfo = (BUILD / "aur/.SRCINFO").read_text()
        self.assertIn(f"\tpkgver = {FACTS['version']}\n", srcinfo)
        self.assertIn(f"\tsha256sums = {hashlib.sha256((BUILD / SOURCE_RELEASE).read_bytes()).hexdigest()}\n", srcinfo)
        self.assertIn(f"/{SOURCE_RELEASE}\n", srcinfo)
        self.assertSourcesUntouched()

    @unittest.skipUnless(shutil.which("rpmbuild") and shutil.which("rpmlint"), "no rpmbuild or rpmlint here")
    def test_rpmbuild_builds_fedora_s_recipe_from_the_release_into_the_rpm(self):
        work = self.recipe_folder("rpm-build")
        (work / "SOURCES").mkdir()
        shutil.copy(BUILD / SOURCE_RELEASE, work / "SOURCES")
        # Fedora's CMake macros and settings, where this rpm has none.
        fedora = []
        if not run("rpm", "--eval", "%{?cmake:1}").strip():
            fedora = ["--load", SOURCE / "tests/fedora.macros"]
            version = tuple(int(part) for part in re.search(r"(\d+)\.(\d+)", run("rpm", "--version")).groups())
            if version < (4, 20):
                fedora += ["--load", SOURCE / "tests/fedora-debuginfo.macros"]
        made = subprocess.run(["rpmbuild", "-bb", "--nodeps", *fedora, "--define", f"_topdir {work}",
                               BUILD / "quorvane.spec"], capture_output=True, text=True, env=builder_environment())
        said = made.stdout + made.stderr
        (BUILD / "rpm-build.log").write_text(said)
        self.assertEqual(made.returncode, 0, failures(said))
        self.assertIn("100% tests passed", said)
        built = work / "RPMS" / FACTS["processor"] / RPM
        self.assertEqual(rpm_files(built), rpm_files(BUILD / RPM))
        for query in ("--requires", "--suggests", "--provides"):
            self.assertEqual(run("rpm", "-qp", query, built), run("rpm", "-qp", query, BUILD / RPM), query)
        self.assertEqual(lint(BUILD / "quorvane.spec", built), ["no-signature"])
        self.assertSourcesUntouched()


def interactive(completion, folder, keys):
    """The command line as an interactive bash on a terminal shows it once the keys are typed
    (a newline in it shown as ^J)."""
    rc = Path(folder) / ".bashrc"
    rc.write_text(f"source {COMPLETION}\nsource '{completion}'\nPS1='$ '\nbind 'set bell-style none'\n")
    pid, terminal = pty.fork()
    if pid == 0:
        os.chdir(folder)
        os.execve("/bin/bash", ["bash", "--noprofile", "--rcfile", str(rc), "-i"],
                  {"HOME": folder, "TERM": "dumb", "PATH": os.environ["PATH"], "LC_ALL": "C.UTF-8"})
    shown = b""
    # What bash has shown once it echoes a mark typed after the keys: readline takes its input
    # in order, so by then the completion is done.
    mark = "@@typed@@"

    def read_until(wanted):
        nonlocal shown
        deadline = time.monotonic() + 300
        while wanted not in shown:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"bash showed no {wanted!r} in 300 s; it showed {shown!r}")
            if select.select([terminal], [], [], left)[0]:
                try:
                    shown += os.read(terminal, 4096)
                except OSError as error:
                    raise AssertionError(f"bash ended before it showed {wanted!r}; it showed {shown!r}") from error
    try:
        read_until(b"$ ")  # the prompt, once bash-completion has loaded
        shown = b""
        os.write(terminal, (keys + mark).encode())
        read_until(mark.encode())
        shown = shown[:shown.index(mark.encode())]
    finally:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        os.close(terminal)
    line = ""
    for character in shown.decode():
        line = line[:-1] if character == "\b" else line + character
    return line


if __name__ == "__main__":
    # A cross build has no recipes of its own to build.
    verdict.run([Packages] + ([] if cache(BUILD, "CMAKE_TOOLCHAIN_FILE") else [Recipes]))
