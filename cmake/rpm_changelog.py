#!/usr/bin/env python3
"""Writes a Debian changelog's entries as the %changelog of an RPM: "* Wed Dec 23 2026 NAME
<MAIL> - VERSION-1", then each change as "- text", its lines joined.
Usage: rpm_changelog.py DEBIAN_CHANGELOG OUT
"""
import email.utils
import re
import sys

source, out = sys.argv[1:3]
entries, version, changes = [], None, []
for line in open(source, encoding="utf-8").read().splitlines():
    if heading := re.match(r"^\S+ \(([^)]+)\) ", line):
        version, changes = heading.group(1), []
    elif change := re.match(r"^  \* (.*)$", line):
        changes.append(change.group(1))
    elif more := re.match(r"^    (\S.*)$", line):
        changes[-1] += " " + more.group(1)
    elif signature := re.match(r"^ -- (.+ <[^>]+>)  (.+)$", line):
        when = email.utils.parsedate_to_datetime(signature.group(2))
        lines = [f"* {when:%a %b %d %Y} {signature.group(1)} - {version}-1"] + [f"- {c}" for c in changes]
        entries.append("\n".join(lines))
if not entries:
    sys.exit(f"{source}: no entry")
with open(out, "w", encoding="utf-8") as file:
    file.write("\n\n".join(entries) + "\n")
