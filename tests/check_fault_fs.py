#!/usr/bin/python3
"""The built tool on a FUSE file system with a fault (tests/fault_fs.py): a close that loses the
write, a read that fails, and another program that replaces, rewrites, cuts or removes the
archive between the run's read and its write. What the other program made must be kept byte
for byte, nothing may be told as done, and the port names each fault for what it is. With
"renumbering", the port on exFAT and FAT, whose files Linux numbers anew each time it meets
them, and on a file system of the test's own that does the same at every chance.
Usage: check_fault_fs.py port QUORVANE
       check_fault_fs.py renumbering QUORVANE
       check_fault_fs.py exe QUORVANE_EXE WINE_RUN WINE_PREFIX
Exits 77, which CTest counts as skipped, when a case could not be run here (tests/verdict.py).
"""
import os
import select
import shutil
import shlex
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import verdict

HERE = Path(__file__).resolve().parent
KIND, TOOL, *WINE = sys.argv[1:]
del sys.argv[1:]
# The command that starts a port built for another processor, where one is needed.
EMULATOR = shlex.split(os.environ.get("QUORVANE_EMULATOR", ""))
ARCHIVE = bytes((i * 7 + 13) % 256 for i in range(4096))
ARCHIVE = ARCHIVE[:700] + b"\x00" + ARCHIVE[701:]  # popups on: a run that goes ahead tells
# Between the read and the write: the port holds the archive open throughout; Quorvane.exe
# closes it between its two openings (while it is open, Windows keeps others from writing it,
# which Wine does not model for Unix programs).
MEANWHILE = "at-close" if KIND == "exe" else "at-read"
# How long another process may take to do what a test waits for, on a machine as loaded as
# any: past it, the wait is a failure.
PATIENCE = 120


def awaited(descriptor, what):
    """What a process writes to a pipe before it closes its end (empty if it ends first, or
    closes it without a word); a failure if nothing comes in time. The pipe is closed."""
    with os.fdopen(descriptor, "rb") as pipe:
        if not select.select([pipe], [], [], PATIENCE)[0]:
            raise AssertionError(f"no sign of {what} in {PATIENCE} s")
        return pipe.readline()


def mounted(mount):
    """Whether a file system is mounted at mount, as the kernel says."""
    points = (line.split()[4] for line in Path("/proc/self/mountinfo").read_text().splitlines())
    return str(mount) in points


def holders(mount):
    """The processes that hold something under mount open, as their id and name."""
    found = []
    for process in Path("/proc").iterdir():
        if not process.name.isdigit():
            continue
        try:
            links = [os.readlink(link) for link in [process / "cwd", process / "root", *(process / "fd").iterdir()]]
            if any(link == str(mount) or link.startswith(f"{mount}/") for link in links):
                found.append(f"{process.name} ({(process / 'comm').read_text().strip()})")
        except OSError:
            continue
    return ", ".join(found)


def can_mount():
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse here"
    if subprocess.run(["/usr/bin/python3", "-c", "import fusepy"], capture_output=True).returncode != 0:
        return "no python3-fusepy"
    return None


class Mounted(unittest.TestCase):
    def mount(self, mode):
        """The tool in a folder of a file system with the given fault, beside the archive."""
        self.top = Path(tempfile.mkdtemp(prefix="quorvane-fault-"))
        self.addCleanup(shutil.rmtree, self.top, ignore_errors=True)
        self.backing, mount = self.top / "backing", self.top / "mount"
        self.backing.mkdir()
        mount.mkdir()
        (self.backing / "preload.big").write_bytes(ARCHIVE)
        shutil.copy(TOOL, self.backing)
        log = open(self.top / "fs.log", "wb")
        self.addCleanup(log.close)
        ready, told = os.pipe()
        server = subprocess.Popen(["/usr/bin/python3", HERE / "fault_fs.py", mode, self.backing, mount],
                                  stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=[told],
                                  env=dict(os.environ, QUORVANE_FS_READY=str(told)))
        os.close(told)
        self.addCleanup(self.unmount, server, mount)
        said = awaited(ready, "the FUSE server's word that it is mounted")
        if not said:
            self.skipTest("FUSE cannot mount here: " + (self.top / "fs.log").read_text())
        # The fault asked for was made: a mode that the file system does not know makes none.
        if mode != "renumber":
            self.addCleanup(self.assertFaultMade, mode)
        return mount

    def assertFaultMade(self, mode):
        self.assertIn(f"made {mode.partition(':')[0]}", (self.top / "fs.log").read_text(),
                      f"the file system never made its fault ({mode})")

    def unmount(self, server, mount):
        """Unmounts, once nothing holds the mount any more, and waits for the server to end,
        which it does once unmounted. Past the patience, it ends the server by its id and fails,
        naming what still held the mount."""
        deadline = time.monotonic() + PATIENCE
        while mounted(mount) and time.monotonic() < deadline:
            if subprocess.run(f"umount '{mount}' 2>/dev/null || fusermount3 -u '{mount}' 2>/dev/null || "
                              f"fusermount -u '{mount}' 2>/dev/null", shell=True).returncode != 0:
                time.sleep(0.05)
        held = holders(mount)
        try:
            server.wait(max(deadline - time.monotonic(), 1))
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
            self.fail(f"the FUSE server did not end in {PATIENCE} s: "
                      + (f"held by {held}" if held else "unmounted" if not mounted(mount) else "still mounted"))

    def run_tool(self, folder, *arguments, out_path=None, prefix=(), tool=None):
        """Exit status, standard output and standard error; None for a run that did not end.
        Standard output goes to out_path if given; prefix is a command that starts the tool,
        which is the copy in folder unless another is given."""
        tool = tool or folder / Path(TOOL).name
        command = [*prefix, *WINE, *EMULATOR, tool, *arguments]
        with open(out_path or self.top / "out", "r+b" if out_path else "w+b") as out, \
                open(self.top / "err", "w+b") as err:
            # The system's messages in English, whatever the locale of the test.
            run = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err, start_new_session=True,
                                   env=dict(os.environ, LC_ALL="C.UTF-8"))
            try:
                status = run.wait(PATIENCE)
            except subprocess.TimeoutExpired:
                os.killpg(run.pid, signal.SIGKILL)
                run.wait()
                status = None
            out.seek(0)
            err.seek(0)
            return status, out.read().decode(), err.read().decode()

    def archive_now(self):
        return (self.backing / "preload.big").read_bytes()


class FaultyFileSystem(Mounted):
    def setUp(self):
        if can_mount():
            self.skipTest(can_mount())

    def test_newer_archive_renamed_over_it_meanwhile_is_kept(self):
        mount = self.mount("replace:" + MEANWHILE)
        status, out, err = self.run_tool(mount)
        newer = ARCHIVE + bytes(range(256)) * 16
        self.assertEqual(self.archive_now(), newer, "the newer archive was overwritten")
        self.expect_changed(mount, status, out, err)

    def test_archive_rewritten_in_place_meanwhile_is_kept(self):
        mount = self.mount("rewrite:" + MEANWHILE)
        status, out, err = self.run_tool(mount)
        rewritten = bytearray(ARCHIVE)
        rewritten[2000] ^= 0xFF
        self.assertEqual(self.archive_now(), rewritten, "the rewritten byte was undone")
        self.expect_changed(mount, status, out, err)

    def expect_changed(self, mount, status, out, err):
        self.assertIsNotNone(status, "the run did not end: a box was shown")
        self.assertEqual(status, 1)
        if KIND == "port":
            self.assertEqual(out, "", "told while the archive was left alone")
            self.assertEqual(err, f"quorvane: '{mount}/preload.big' changed while it was being toggled, "
                                  "left as it is now\n")

    def test_archive_removed_meanwhile_stays_removed(self):
        mount = self.mount("remove:" + MEANWHILE)
        status, out, err = self.run_tool(mount)
        self.assertIsNotNone(status, "the run did not end: a box was shown")
        self.assertEqual(status, 1)
        self.assertFalse((self.backing / "preload.big").exists(), "an archive was made")
        if KIND == "port":
            self.assertEqual(out, "")
            self.assertEqual(err, f"quorvane: '{mount}/preload.big' was removed while it was being toggled\n")

    def test_archive_cut_while_it_is_read_is_left_as_cut(self):
        mount = self.mount("cut:before-read")
        status, out, err = self.run_tool(mount)
        self.assertIsNotNone(status, "the run did not end")
        self.assertEqual(status, 1)
        self.assertEqual(self.archive_now(), ARCHIVE[:500], "written though it was not read whole")
        if KIND == "port":
            self.assertEqual(out, "")
            self.assertEqual(err, f"quorvane: cannot read '{mount}/preload.big': it ended before its size\n")

    def test_read_that_fails_is_a_failure_to_read(self):
        mount = self.mount("fail-reads")
        status, out, err = self.run_tool(mount)
        self.assertIsNotNone(status, "the run did not end: a box was shown")
        self.assertEqual(status, 1)
        self.assertEqual(self.archive_now(), ARCHIVE)
        if KIND == "port":
            self.assertEqual(out, "")
            self.assertEqual(err, f"quorvane: cannot read '{mount}/preload.big': Input/output error\n")

    def test_short_reads_are_read_on_from_where_they_stopped(self):
        mount = self.mount("short-reads")
        # Popups off: Quorvane.exe restores them without a box.
        (self.backing / "preload.big").write_bytes(ARCHIVE[:700] + b"\x64" + ARCHIVE[701:])
        status, out, err = self.run_tool(mount)
        self.assertEqual(status, 0, err)
        self.assertEqual(self.archive_now(), ARCHIVE, "written back mixed")
        if KIND == "port":
            self.assertEqual(out, "Quorvane: Popups restored\n")


class FaultyFileSystemPort(FaultyFileSystem):
    """What only the port says of a fault: each named for what it is."""


    # Wine's CloseHandle reports success whatever the close of the file says, so only the port
    # can be held to this here.
    def test_close_that_loses_the_write_is_a_failure_and_says_what_the_archive_holds(self):
        mount = self.mount("lose-writes")
        before = self.run_tool(mount, "--status")
        status, out, err = self.run_tool(mount)
        after = self.run_tool(mount, "--status")
        self.assertEqual(before[1], "Quorvane: popups on (marker byte 0x00)\n", before[2])
        self.assertEqual(status, 1)
        self.assertEqual(out, "", "told while the archive holds 0x00")
        self.assertEqual(err, f"quorvane: cannot write to '{mount}/preload.big': Input/output error\n"
                              f"quorvane: '{mount}/preload.big' now: popups on (marker byte 0x00), as it was\n")
        self.assertEqual(after[1], "Quorvane: popups on (marker byte 0x00)\n", after[2])
        self.assertEqual(self.archive_now(), ARCHIVE)


    # The drive lost the write, and the kernel's cache still holds it: what the drive holds is
    # what is said.
    def test_close_that_loses_a_cached_write_says_what_the_drive_holds(self):
        mount = self.mount("lose-writes-cached")
        status, out, err = self.run_tool(mount)
        self.assertEqual((status, out), (1, ""), err)
        self.assertEqual(err, f"quorvane: cannot write to '{mount}/preload.big': Input/output error\n"
                              f"quorvane: '{mount}/preload.big' now: popups on (marker byte 0x00), as it was\n")
        self.assertEqual(self.archive_now(), ARCHIVE)

    # A copy renamed over the archive right after the write holds the change: nothing tells
    # the player to start again, which would undo it.
    def test_copy_renamed_over_it_after_the_write_is_said_to_hold_the_change(self):
        mount = self.mount("copy:after-write")
        status, out, err = self.run_tool(mount)
        self.assertEqual((status, out), (1, ""), err)
        self.assertEqual(err, f"quorvane: '{mount}/preload.big' changed while it was being toggled, left as it is "
                              "now\n"
                              f"quorvane: '{mount}/preload.big' now: popups off (marker byte 0x64)\n")
        self.assertEqual(self.archive_now(), ARCHIVE[:700] + b"\x64" + ARCHIVE[701:])

    def test_archive_cut_between_the_look_and_the_write_is_named_and_untold(self):
        mount = self.mount("cut:at-write")
        status, out, err = self.run_tool(mount)
        self.assertEqual((status, out), (1, ""), err)
        self.assertEqual(err, f"quorvane: '{mount}/preload.big' was cut or grown by another program while it was "
                              "being toggled\n"
                              f"quorvane: '{mount}/preload.big' now: popups off (marker byte 0x64)\n")
        self.assertEqual(self.archive_now(), ARCHIVE[:500] + bytes(200) + b"\x64")

    def test_status_whose_close_fails_is_a_failure(self):
        mount = self.mount("fail-closes")
        status, out, err = self.run_tool(mount, "--status")
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err, f"quorvane: cannot read '{mount}/preload.big': Input/output error\n")

    def test_archive_changing_while_its_status_is_read_is_named_as_changed(self):
        mount = self.mount("grow")
        status, out, err = self.run_tool(mount, "--status")
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err, f"quorvane: '{mount}/preload.big' changed while it was being read, left as it is now\n")

    def test_standard_output_whose_close_fails_is_a_write_error(self):
        mount = self.mount("lose-writes")
        (self.backing / "said").write_bytes(b"")
        status, _, err = self.run_tool(mount, "--status", out_path=mount / "said")
        self.assertEqual(status, 1)
        self.assertEqual(err, "quorvane: write error: Input/output error\n")

    def test_standard_output_whose_close_fails_after_a_failure_or_a_usage_error_is_a_write_error(self):
        mount = self.mount("fail-other-closes")
        (self.backing / "said").write_bytes(b"")
        # Standard output opened by a shell for the tool alone, for writing only.
        said_on = ["sh", "-c", f"exec \"$@\" >> '{mount}/said'", "sh"]
        for arguments, said in (
                (["--bogus"], "quorvane: unrecognized option '--bogus'\nTry 'quorvane --help' for more information.\n"),
                ([str(mount / "missing")], f"quorvane: cannot find the folder '{mount}/missing': No such file or directory\n")):
            status, _, err = self.run_tool(mount, *arguments, prefix=said_on)
            self.assertEqual(status, 1, arguments)
            self.assertEqual(err, said + "quorvane: write error: Input/output error\n")

    def test_second_look_that_fails_too_says_so(self):
        mount = self.mount("lose-writes-and-reads")
        status, out, err = self.run_tool(mount)
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err, f"quorvane: cannot write to '{mount}/preload.big': Input/output error\n"
                              f"quorvane: '{mount}/preload.big' now: cannot be read: Input/output error\n")
        self.assertEqual(self.archive_now(), ARCHIVE)


class RenumberingFileSystems(Mounted):
    """exFAT and FAT have no inode numbers: Linux makes one up each time it meets a file, and
    forgets it with the file once nothing holds it. The port on both, with each close held for
    100 ms; and on a file system of the test's own that numbers the archive anew each time
    nothing holds it, as Linux does once its cache has forgotten the file."""

    def test_exfat(self):
        self.toggle_three_times(["mkfs.exfat"], ["mount.exfat-fuse"], on_a_device=True)

    def test_fat(self):
        self.toggle_three_times(["mkfs.fat"], ["fusefat", "-o", "rw+"], on_a_device=False)

    def test_numbered_anew_whenever_it_is_met(self):
        if not shutil.which("strace"):
            self.skipTest("not here: strace")
        if can_mount():
            self.skipTest(can_mount())
        mount = self.mount("renumber")
        number = (mount / "preload.big").stat().st_ino
        self.assertNotEqual((mount / "preload.big").stat().st_ino, number, "the archive was not numbered anew")
        self.assertEqual(self.three_runs(mount), EXPECTED_RUNS)
        self.assertEqual(self.archive_now(), ARCHIVE[:700] + b"\x64" + ARCHIVE[701:])

    def toggle_three_times(self, mkfs, mounter, on_a_device):
        # The drives' tools are in sbin, which a user's PATH may not hold.
        tools = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"
        missing = [tool for tool in ("strace", mkfs[0], mounter[0]) if not shutil.which(tool, path=tools)]
        if missing:
            self.skipTest("not here: " + ", ".join(missing))
        if can_mount():
            self.skipTest(can_mount())
        mkfs = [shutil.which(mkfs[0], path=tools), *mkfs[1:]]
        mounter = [shutil.which(mounter[0], path=tools), *mounter[1:]]
        self.top = Path(tempfile.mkdtemp(prefix="quorvane-renumbering-"))
        self.addCleanup(shutil.rmtree, self.top, ignore_errors=True)
        image, mount = self.top / "drive.img", self.top / "mount"
        mount.mkdir()
        with open(image, "wb") as drive:
            drive.truncate(64 << 20)
        subprocess.run([*mkfs, image], check=True, capture_output=True)
        device = image
        if on_a_device:
            # mount.exfat-fuse asks for a block device: a loop device, which only root may set up.
            if os.geteuid() != 0:
                self.skipTest("the drive is made, but mounting exFAT needs a loop device, which needs root")
            loop = subprocess.run([shutil.which("losetup", path=tools), "--find", "--show", image], capture_output=True,
                                  text=True)
            if loop.returncode != 0:
                self.skipTest("no loop device here: " + loop.stderr.strip())
            device = loop.stdout.strip()
            self.addCleanup(subprocess.run, ["losetup", "-d", device])
        mounted = subprocess.run([*mounter, device, mount], capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest("FUSE cannot mount here: " + mounted.stderr.strip())
        self.addCleanup(subprocess.run, f"umount '{mount}' 2>/dev/null || fusermount3 -u '{mount}' 2>/dev/null || "
                                        f"fusermount -u '{mount}'", shell=True)
        (mount / "preload.big").write_bytes(ARCHIVE)
        # Mounted by a user, the drive's files may not be run: the tool is then given the
        # drive's folder from where it was built.
        beside = os.geteuid() == 0
        if beside:
            shutil.copyfile(TOOL, mount / Path(TOOL).name)
        self.assertEqual(self.three_runs(mount, beside), EXPECTED_RUNS)
        self.assertEqual((mount / "preload.big").read_bytes(), ARCHIVE[:700] + b"\x64" + ARCHIVE[701:])

    def three_runs(self, mount, beside=True):
        where = {} if beside else {"tool": Path(TOOL)}
        return [self.run_tool(mount, *([] if beside else [mount]),
                              prefix=["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=close",
                                      "-e", "inject=close:delay_exit=100000"], **where)
                for _ in range(3)]


EXPECTED_RUNS = [(0, "Quorvane: Popups uninstalled\n", ""), (0, "Quorvane: Popups restored\n", ""),
                 (0, "Quorvane: Popups uninstalled\n", "")]

CASES = {"port": [FaultyFileSystemPort], "exe": [FaultyFileSystem], "renumbering": [RenumberingFileSystems]}

if __name__ == "__main__":
    verdict.run(CASES[KIND])
