#!/usr/bin/env python3
"""Writes the source release, a .tar.gz of the sources git tracks in one folder of their own
(TOP/...), as a distribution's build starts from it. From a tree without .git (one unpacked from
a source release), every file but the build folder's. The same sources give the same bytes:
members in name order, owned by root, programs 0755 and the rest 0644, each with the given time,
and no time or name in the gzip header.
Usage: source_release.py SOURCE TARBALL UNIX_TIME TOP
"""
import gzip
import io
import os
import subprocess
import sys
import tarfile
from pathlib import Path

source, path, when, top = Path(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
listed = subprocess.run(["git", "ls-files", "-z"], cwd=source, capture_output=True)
if listed.returncode == 0 and listed.stdout:
    names = [name for name in listed.stdout.decode().split("\0") if name]
else:
    names = [str(file.relative_to(source)) for file in source.rglob("*")
             if file.is_file() and not file.is_symlink() and file.relative_to(source).parts[0] != "build"]
packed = io.BytesIO()
with tarfile.open(fileobj=packed, mode="w", format=tarfile.GNU_FORMAT) as release:
    for name in sorted(names):
        data = (source / name).read_bytes()
        member = tarfile.TarInfo(f"{top}/{name}")
        member.size, member.mtime = len(data), when
        member.mode = 0o755 if os.stat(source / name).st_mode & 0o100 else 0o644
        member.uid = member.gid = 0
        member.uname = member.gname = "root"
        release.addfile(member, io.BytesIO(data))
with open(path, "wb") as file, gzip.GzipFile(filename="", mode="wb", fileobj=file, compresslevel=9, mtime=0) as out:
    out.write(packed.getvalue())
