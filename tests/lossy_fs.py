#!/usr/bin/python3
"""A FUSE file system over a folder that keeps what is written in memory and, when the file
is closed, drops it and reports an I/O error, as a network share that lost its server may.
Reading is passed through, and closing a file with nothing written succeeds.
Usage: lossy_fs.py BACKING_FOLDER MOUNT_POINT (stays in the foreground until unmounted)
"""
import errno
import os
import sys

from fusepy import FUSE, FuseOSError, Operations


class Lossy(Operations):
    def __init__(self, root):
        self.root = root
        self.unwritten = set()

    def getattr(self, path, fh=None):
        status = os.lstat(self.root + path)
        return {key: getattr(status, key) for key in
                ("st_atime", "st_ctime", "st_gid", "st_mode", "st_mtime", "st_nlink", "st_size", "st_uid")}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.root + path)

    def open(self, path, flags):
        return os.open(self.root + path, os.O_RDONLY)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        self.unwritten.add(fh)
        return len(data)

    def flush(self, path, fh):
        if fh in self.unwritten:
            self.unwritten.discard(fh)
            raise FuseOSError(errno.EIO)

    def release(self, path, fh):
        os.close(fh)


if __name__ == "__main__":
    FUSE(Lossy(sys.argv[1]), sys.argv[2], foreground=True, nothreads=True)
