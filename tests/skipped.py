#!/usr/bin/python3
"""Says why each test that CTest skipped was skipped, from the test's own output in CTest's log:
CTest shows no more than that it was.
Usage: skipped.py BUILD_DIR
"""
import re
import sys
from pathlib import Path

log = Path(sys.argv[1]) / "Testing/Temporary/LastTest.log"
text = log.read_text(errors="replace") if log.exists() else ""
ENTRY = r'^\d+/\d+ Test: (.*?)\n.*?^Output:\n-+\n(.*?)^<end of output>\n(.*?)^".*?" end time'
for name, output, verdict in re.findall(ENTRY, text, re.S | re.M):
    if "Skip" not in verdict:
        continue
    # GoogleTest's reason follows its "Skipped" line; a Python check says "skipped NAME: why".
    reasons = re.findall(r": Skipped\n(.+)", output) + re.findall(r"^skipped (.+)", output, re.M)
    print(f"Skipped: {name}: " + ("; ".join(reasons) if reasons else "no reason given"))
