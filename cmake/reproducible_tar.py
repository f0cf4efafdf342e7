#!/usr/bin/env python3
"""Rewrites a .tar.gz so that the same contents give the same bytes, and unpack as root's
wherever they were built: members in name order, owned by root, each with the given time, and
no time or name in the gzip header.
Usage: reproducible_tar.py TARBALL UNIX_TIME
"""
import gzip
import io
import sys
import tarfile

path, when = sys.argv[1], int(sys.argv[2])
with tarfile.open(path) as original:
    members = sorted(((member, original.extractfile(member).read() if member.isfile() else None)
                      for member in original.getmembers()), key=lambda pair: pair[0].name)
packed = io.BytesIO()
with tarfile.open(fileobj=packed, mode="w", format=tarfile.GNU_FORMAT) as rewritten:
    for member, data in members:
        member.uid = member.gid = 0
        member.uname = member.gname = "root"
        member.mtime = when
        rewritten.addfile(member, io.BytesIO(data) if data is not None else None)
with open(path, "wb") as file, gzip.GzipFile(filename="", mode="wb", fileobj=file, compresslevel=9, mtime=0) as out:
    out.write(packed.getvalue())
