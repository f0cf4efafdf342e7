#!/usr/bin/env python3
"""Rewrites the Linux .tar.gz as a tarball for any distribution: its tree, installed under
/usr for the .deb, in one folder of its own (TOP/bin, TOP/share, ...), without the files that
only Debian reads (the Debian changelog). It holds files only, no folders: unpacked over an
existing ~/.local, it then changes no mode or date of a folder already there, with any tar.
The same contents give the same bytes and unpack as root's wherever they were built: members
in name order, owned by root, with the modes Debian gives them, each with the given time, and
no time or name in the gzip header.
Usage: reproducible_tar.py TARBALL UNIX_TIME TOP
"""
import gzip
import io
import sys
import tarfile

DEBIAN_ONLY = {"share/doc/quorvane/changelog.gz"}

path, when, top = sys.argv[1], int(sys.argv[2]), sys.argv[3]
members = []
with tarfile.open(path) as original:
    for member in original.getmembers():
        name = member.name.removeprefix("./").removeprefix("usr").removeprefix("/")
        if name in DEBIAN_ONLY or member.isdir():
            continue
        member.name = f"{top}/{name}".rstrip("/")
        members.append((member, original.extractfile(member).read() if member.isfile() else None))
members.sort(key=lambda pair: pair[0].name)
packed = io.BytesIO()
with tarfile.open(fileobj=packed, mode="w", format=tarfile.GNU_FORMAT) as rewritten:
    for member, data in members:
        member.uid = member.gid = 0
        # Whatever the builder's umask: programs 0755, the rest 0644.
        member.mode = 0o755 if member.mode & 0o100 else 0o644
        member.uname = member.gname = "root"
        member.mtime = when
        rewritten.addfile(member, io.BytesIO(data) if data is not None else None)
with open(path, "wb") as file, gzip.GzipFile(filename="", mode="wb", fileobj=file, compresslevel=9, mtime=0) as out:
    out.write(packed.getvalue())
