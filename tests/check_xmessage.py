#!/usr/bin/python3
"""The port's box as the real xmessage shows it on a small screen: under an X server of the
test's own at 800 x 600, a read-only archive in a long folder, its error told in full. xmessage
sizes its text area to the screen, not to its lines, and cuts what does not fit at the area's
right edge: every line the port gives it must end short of that edge, read back from the
screen. The same check is held first to a line of 80 characters, which it must find cut.
Usage: check_xmessage.py QUORVANE
QUORVANE_EMULATOR, where set, is the command that starts a port built for another processor.
The X server is given the URW fonts alone (fonts-urw-base35), so that xmessage draws with the
same font on every machine: a desktop's own X fonts, narrower, would fit a line that they cut.
Exits 77, which CTest counts as skipped, where this machine has no Xvfb, xmessage, xwd or those
fonts.
"""
import os
import re
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import verdict

TOOL = sys.argv.pop(1)
EMULATOR = shlex.split(os.environ.get("QUORVANE_EMULATOR", ""))
# How long the X server or xmessage may take to do what is waited for, on a machine as loaded
# as any: past it, the wait is a failure.
PATIENCE = 120
FONTS = Path("/usr/share/fonts/X11/Type1")
FOLDER = "media/deck/Samsung_SSD_970_EVO_Plus_Second_Drive/SteamLibrary/steamapps/common/Host"


def awaited(what, found):
    """What found() gives once it gives something; a failure if nothing comes in time."""
    deadline = time.monotonic() + PATIENCE
    while time.monotonic() < deadline:
        value = found()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"no {what} in {PATIENCE} s")


class OnASmallScreen(unittest.TestCase):
    def setUp(self):
        missing = [tool for tool in ("Xvfb", "xmessage", "xwd", "xwininfo") if not shutil.which(tool)]
        if not FONTS.is_dir():
            missing.append(f"the URW fonts ({FONTS})")
        if missing:
            self.skipTest("not here: " + ", ".join(missing))
        if os.geteuid() == 0 and not shutil.which("setpriv"):
            self.skipTest("no setpriv to run as a user, for whom the archive is read-only")
        self.top = Path(tempfile.mkdtemp(prefix="quorvane-xmessage-"))
        self.addCleanup(shutil.rmtree, self.top, ignore_errors=True)
        self.top.chmod(0o755)
        read, said = os.pipe()
        server = subprocess.Popen(["Xvfb", "-displayfd", str(said), "-screen", "0", "800x600x24", "-nolisten", "tcp",
                                   "-fp", f"{FONTS},built-ins"],
                                  pass_fds=[said], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        os.close(said)
        self.addCleanup(self.end, server)
        with os.fdopen(read) as number:
            self.display = ":" + number.readline().strip()
        self.assertNotEqual(self.display, ":", "the X server gave no display")

    def end(self, process):
        process.terminate()
        process.wait(PATIENCE)

    def xmessage_on_path(self):
        """A PATH holding xmessage alone, as a stand-in that records its id and becomes it."""
        tools = self.top / "tools"
        tools.mkdir()
        (tools / "xmessage").write_text(f"#!/bin/sh\necho $$ > '{self.top}/shown.new'\n"
                                        f"mv '{self.top}/shown.new' '{self.top}/shown'\n"
                                        f"exec '{shutil.which('xmessage')}' \"$@\"\n")
        (tools / "xmessage").chmod(0o755)
        (tools / "mv").symlink_to(shutil.which("mv"))
        self.top.joinpath("records").mkdir()
        self.top.chmod(0o777)
        return str(tools)

    def text_area(self):
        """The rectangle of the shown box's text, once xmessage has drawn it, as x, y, width, height."""
        def area():
            tree = subprocess.run(["xwininfo", "-root", "-tree", "-display", self.display], capture_output=True,
                                  text=True).stdout
            shell = re.search(r'"Quorvane".*?(\d+)x(\d+)\+', tree)
            if not shell:
                return None
            # Within xmessage's window, below its form of the same size: the largest is the text.
            inner = [tuple(int(value) for value in (x, y, width, height)) for width, height, x, y in re.findall(
                r"\(has no name\): \(\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", tree[shell.end():])]
            below = [window for window in inner if window[2:] != (int(shell.group(1)), int(shell.group(2)))]
            return max(below, key=lambda window: window[2] * window[3], default=None)
        x, y, width, height = awaited("xmessage window", area)
        # Drawn once some of its text is dark.
        awaited("text in the box", lambda: any(self.dark_columns(x, y, width, height)))
        return x, y, width, height

    def dark_columns(self, x, y, width, height):
        """For each column of the rectangle, whether a pixel in it is dark."""
        data = subprocess.run(["xwd", "-root", "-display", self.display, "-silent"], capture_output=True,
                              check=True).stdout
        fields = struct.unpack(">25I", data[:100])
        header, bits, line, colours, order = fields[0], fields[11], fields[12], fields[19], fields[7]
        self.assertEqual(bits, 32, "not a screen of 32-bit pixels")
        pixels = data[header + 12 * colours:]
        endian = "<" if order == 0 else ">"
        columns = []
        for column in range(x, x + width):
            columns.append(any(struct.unpack_from(endian + "I", pixels, row * line + 4 * column)[0] & 0xFFFFFF
                               < 0x404040 for row in range(y + 2, y + height - 2)))
        return columns

    def cut_at_the_edge(self):
        """Whether text reaches the text area's right edge, where xmessage cuts it."""
        x, y, width, height = self.text_area()
        # The last columns inside the area's border.
        return any(self.dark_columns(x + width - 4, y, 3, height))

    def end_box(self):
        os.kill(int((self.top / "shown").read_text()), signal.SIGTERM)

    def test_every_line_of_the_box_ends_short_of_its_edge(self):
        path = self.xmessage_on_path()
        # The check itself: a line as wide as a terminal is cut.
        subprocess.Popen([f"{path}/xmessage", "-title", "Quorvane", "-xrm", "*international: true", "-center",
                          "Error: cannot open '/" + FOLDER + "/preload.big': Permission denied, or is it?"],
                         env=dict(os.environ, DISPLAY=self.display), stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, start_new_session=True)
        awaited("record of xmessage", lambda: (self.top / "shown").exists())
        self.assertTrue(self.cut_at_the_edge(), "a line of 80 characters was not seen cut: the check sees nothing")
        self.end_box()
        (self.top / "shown").unlink()
        awaited("end of xmessage", lambda: "Quorvane" not in subprocess.run(
            ["xwininfo", "-root", "-tree", "-display", self.display], capture_output=True, text=True).stdout)

        # The port's box: a read-only archive in a long folder, as a user.
        folder = self.top / FOLDER
        folder.mkdir(parents=True)
        for parent in [folder, *folder.parents]:
            if parent == self.top:
                break
            parent.chmod(0o755)
        (folder / "preload.big").write_bytes(bytes(4096))
        (folder / "preload.big").chmod(0o444)
        as_user = [shutil.which("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []
        shutil.copy(TOOL, self.top / "quorvane")
        ran = subprocess.run([*as_user, *EMULATOR, self.top / "quorvane", folder], stdin=subprocess.DEVNULL,
                             capture_output=True, text=True,
                             env={"DISPLAY": self.display, "PATH": path, "LC_ALL": "C.UTF-8",
                                  **{name: os.environ[name] for name in ("ASAN_OPTIONS",) if name in os.environ}})
        self.assertEqual(ran.returncode, 1, ran.stderr)
        awaited("record of the port's box", lambda: (self.top / "shown").exists())
        self.addCleanup(self.end_box)
        self.assertFalse(self.cut_at_the_edge(), "xmessage cuts a line of the port's box")


if __name__ == "__main__":
    verdict.main()
