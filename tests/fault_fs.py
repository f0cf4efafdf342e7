#!/usr/bin/python3
"""A FUSE file system over a folder that passes everything through but for one fault, named by
MODE:
  lose-writes  keeps what is written to any file in memory and, when it is closed, drops it and
               reports an I/O error, as a network share that lost its server may;
  lose-writes-and-reads  the same, and once a write was lost every read of the archive fails;
  lose-writes-cached  the same as lose-writes, with the kernel keeping its cache of the
               archive's pages from one opening to the next: what was written, and lost, is
               still in the cache;
  fail-reads   every read of preload.big fails with an I/O error;
  short-reads  every read of preload.big is served 500 bytes at most, as a network share may
               serve a long one;
  grow         once preload.big has been opened, it grows by a byte at every look at it, as a
               file that another program is appending to;
  fail-closes  every close of preload.big fails with an I/O error;
  fail-other-closes  every close of any other file opened for writing only fails with an I/O
               error, as a standard output on a lost share would;
  renumber     preload.big has a new inode number each time it is met while nothing holds it
               open, and keeps it while something does: as Linux numbers the files of exFAT
               and FAT, which have no numbers of their own, when its cache forgets them;
and, once, at MOMENT, another program at work on preload.big:
  replace      a newer, longer archive is renamed over it, as an updater or a sync client does;
  rewrite      one byte of it (offset 2000) is rewritten in place and its last write moved a
               few seconds on;
  remove       it is deleted;
  cut          it is cut to 500 bytes, as a Linux program truncating it would;
  copy         a copy of it as it is then is renamed over it, as a sync client or a mod
               manager does;
where MOMENT is at-read, once its first read has been served (while a tool that toggles in
place still holds it); before-read, just before the first read that reaches the marker byte
is served; at-close, once the first opening that
read it is closed (between the whole rewrite's two openings); at-write, just before its
first write is served; or after-write, once its first write has been served.
Nothing is cached but with lose-writes-cached, so every look at the file sees the folder as it
is. (The kernel asks for an
open file's attributes by its path, so here fstat sees whatever file the path names now.)
Once mounted, it writes a line to the descriptor named by QUORVANE_FS_READY, if given, and
closes it. Each time it makes its fault it says "made MODE" on standard output, so that a test
sees that the fault was made. A MODE or MOMENT that it does not know is refused.
Usage: fault_fs.py MODE[:MOMENT] BACKING_FOLDER MOUNT_POINT (in the foreground until unmounted)
"""
import errno
import os
import shutil
import sys

from fusepy import FUSE, FuseOSError, Operations

ARCHIVE = "/preload.big"


MODES = {"lose-writes", "lose-writes-and-reads", "lose-writes-cached", "fail-reads", "short-reads", "grow",
         "fail-closes", "fail-other-closes", "renumber", "replace", "rewrite", "remove", "cut", "copy"}
MOMENTS = {"", "at-read", "before-read", "at-close", "at-write", "after-write"}


class Faulty(Operations):
    def __init__(self, mode, root):
        self.mode, _, self.moment = mode.partition(":")
        if self.mode not in MODES or self.moment not in MOMENTS:
            sys.exit(f"fault_fs.py: no such fault: {mode}")
        self.root = root
        self.unwritten, self.read_from, self.writable = set(), set(), set()
        self.changed = self.lost = self.opened = False
        # The archive's inode number as the renumbering shows it, and how many hold it open.
        self.number, self.holders = 1 << 40, 0

    def init(self, path):
        ready = os.environ.get("QUORVANE_FS_READY")
        if ready:
            os.write(int(ready), b"mounted\n")
            os.close(int(ready))

    def made(self):
        print(f"made {self.mode}", flush=True)

    def getattr(self, path, fh=None):
        if path == ARCHIVE and self.mode == "grow" and self.opened:
            self.made()
            with open(self.root + path, "ab") as archive:
                archive.write(b"\0")
        status = os.lstat(self.root + path)
        said = {key: getattr(status, key) for key in
                ("st_atime", "st_ctime", "st_gid", "st_ino", "st_mode", "st_mtime", "st_nlink", "st_size", "st_uid")}
        if path == ARCHIVE and self.mode == "renumber":
            if not self.holders:
                self.number += 1
            said["st_ino"] = self.number
        return said

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.root + path)

    # The archive is read and written as the tool asks, not a page at a time through the
    # kernel's cache, so that a fault meets the tool's own read and not Wine's first look.
    def open(self, path, info):
        self.opened = self.opened or path == ARCHIVE
        info.fh = os.open(self.root + path, info.flags & (os.O_RDONLY | os.O_WRONLY | os.O_RDWR))
        self.holders += path == ARCHIVE
        if info.flags & os.O_ACCMODE == os.O_WRONLY:
            self.writable.add(info.fh)
        info.direct_io = path == ARCHIVE and self.mode != "lose-writes-cached"
        return 0

    # A name may be made, as on any drive: a tool that makes the archive where it should not
    # is seen doing so.
    def create(self, path, mode, info):
        info.fh = os.open(self.root + path, os.O_RDWR | os.O_CREAT | os.O_EXCL, mode)
        return 0

    def read(self, path, size, offset, info):
        fh = info.fh
        if path == ARCHIVE and (self.mode == "fail-reads" or (self.lost and self.mode == "lose-writes-and-reads")):
            self.made()
            raise FuseOSError(errno.EIO)
        # Wine peeks at a file's first bytes when it opens it: a read that reaches the marker
        # byte is the tool's own.
        if path == ARCHIVE and self.moment == "before-read" and offset + size > 700:
            self.change()
        short = path == ARCHIVE and self.mode == "short-reads" and size > 500
        if short:
            self.made()
        data = os.pread(fh, 500 if short else size, offset)
        self.read_from.add(fh)
        if path == ARCHIVE and self.moment == "at-read":
            self.change()
        return data

    def write(self, path, data, offset, info):
        fh = info.fh
        if path == ARCHIVE and self.moment == "at-write":
            self.change()
        if self.mode.startswith("lose-writes"):
            self.unwritten.add(fh)
            return len(data)
        written = os.pwrite(fh, data, offset)
        if path == ARCHIVE and self.moment == "after-write":
            self.change()
        return written

    def flush(self, path, info):
        fh = info.fh
        if fh in self.unwritten:
            self.unwritten.discard(fh)
            self.lost = True
            self.made()
            raise FuseOSError(errno.EIO)
        if path == ARCHIVE and self.mode == "fail-closes":
            self.made()
            raise FuseOSError(errno.EIO)
        if path != ARCHIVE and self.mode == "fail-other-closes" and fh in self.writable:
            self.made()
            raise FuseOSError(errno.EIO)
        if path == ARCHIVE and fh in self.read_from and self.moment == "at-close":
            self.change()

    def change(self):
        if self.changed:
            return
        self.changed = True
        self.made()
        archive = self.root + ARCHIVE
        if self.mode == "replace":
            with open(archive, "rb") as old:
                newer = old.read() + bytes(range(256)) * 16
            with open(archive + ".new", "wb") as new:
                new.write(newer)
            os.rename(archive + ".new", archive)
        elif self.mode == "rewrite":
            status = os.stat(archive)
            with open(archive, "r+b") as file:
                file.seek(2000)
                byte = file.read(1)
                file.seek(2000)
                file.write(bytes([byte[0] ^ 0xFF]))
            os.utime(archive, ns=(status.st_atime_ns, status.st_mtime_ns + 5_000_000_000))
        elif self.mode == "remove":
            os.unlink(archive)
        elif self.mode == "cut":
            os.truncate(archive, 500)
        elif self.mode == "copy":
            shutil.copy2(archive, archive + ".new")
            os.rename(archive + ".new", archive)

    def release(self, path, info):
        fh = info.fh
        self.holders -= path == ARCHIVE
        self.read_from.discard(fh)
        self.writable.discard(fh)
        os.close(fh)


if __name__ == "__main__":
    mode, backing, mount = sys.argv[1:4]
    FUSE(Faulty(mode, backing), mount, raw_fi=True, foreground=True, nothreads=True, use_ino=True,
         entry_timeout=0, attr_timeout=0, negative_timeout=0, kernel_cache=mode == "lose-writes-cached")
