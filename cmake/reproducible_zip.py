#!/usr/bin/env python3
"""Rewrites a zip so that the same contents give the same bytes: entries in name order, each
with the given time and no file-system times (the zip tools store the inode change time,
which no build can hold still).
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
        info.create_system = 0  # MS-DOS, as on the Windows machines it is for
        rewritten.writestr(info, data, compresslevel=9)
