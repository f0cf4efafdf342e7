#!/usr/bin/env python3
"""Rewrites a zip so that the same contents give the same bytes: entries in name order, each
with the given time and no file-system times (the zip tools store the inode change time,
which no build can hold still). Each entry carries Unix modes too, so that unzip on Linux
gives files that every user can read, and an exe that can be run.
Usage: reproducible_zip.py ZIP UNIX_TIME
"""
import sys
import time
import zipfile

path, when = sys.argv[1], time.gmtime(max(int(sys.argv[2]), 315532800))  # zips start in 1980
with zipfile.ZipFile(path) as original:
    entries = sorted((info.filename, original.read(info)) for info in original.infolist())
with zipfile.ZipFile(path, "w") as rewritten:
    for name, data in entries:
        info = zipfile.ZipInfo(name, date_time=when[:6])
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 3  # Unix: Windows ignores the modes, unzip on Linux applies them
        info.external_attr = (0o100755 if name.endswith(".exe") else 0o100644) << 16
        rewritten.writestr(info, data, compresslevel=9)
