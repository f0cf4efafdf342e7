#!/usr/bin/env python3
"""Rewrites the headers of a .deb's members (an ar archive) as any builder's would be: mode
0644 and owner root, whatever the umask and the user that built it.
Usage: reproducible_deb.py DEB
"""
import sys

HEADER, MAGIC = 60, b"!<arch>\n"

path = sys.argv[1]
with open(path, "rb") as file:
    deb = bytearray(file.read())
if not deb.startswith(MAGIC):
    sys.exit(f"{path} is not an ar archive")
at = len(MAGIC)
while at < len(deb):
    header = deb[at:at + HEADER]
    size = int(header[48:58].decode())
    # Owner (6 + 6 bytes) and mode (8), each left-aligned and padded with spaces.
    deb[at + 28:at + 48] = b"0".ljust(6) + b"0".ljust(6) + b"100644".ljust(8)
    at += HEADER + size + size % 2
with open(path, "wb") as file:
    file.write(deb)
