#!/usr/bin/python3
"""Says why each test that CTest skipped was skipped, from the test's own output in the JUnit
file that the test presets write: CTest shows no more than that it was.
Usage: skipped.py BUILD_DIR
"""
import re
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

results = Path(sys.argv[1]) / "Testing/results.xml"
for case in ElementTree.parse(results).getroot().iter("testcase") if results.exists() else []:
    if case.find("skipped") is None:
        continue
    output = case.findtext("system-out") or ""
    # GoogleTest's reason follows its "Skipped" line; a Python check says "skipped NAME: why".
    reasons = re.findall(r": Skipped\n(.+)", output) + re.findall(r"^skipped (.+)", output, re.M)
    print(f"Skipped: {case.get('name').split('  #')[0]}: " + ("; ".join(reasons) if reasons else "no reason given"))
