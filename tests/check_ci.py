#!/usr/bin/python3
"""Checks that CI runs the whole suite: .ci/run runs scripts/test, and scripts/test runs every
workflow that CMakePresets.json defines (native, sanitize, windows, ...).
Usage: check_ci.py SOURCE_DIR
"""
import json
import re
import sys
import unittest
from pathlib import Path

SOURCE = Path(sys.argv.pop(1))


def commands(script):
    """The lines of a shell script that run something, without comments."""
    lines = (line.split("#")[0].strip() for line in (SOURCE / script).read_text().splitlines()[1:])
    return [line for line in lines if line]


class Ci(unittest.TestCase):
    def test_ci_runs_the_test_command(self):
        self.assertIn("scripts/test", commands(".ci/run"))

    def test_the_test_command_runs_every_workflow(self):
        workflows = [preset["name"] for preset in json.loads((SOURCE / "CMakePresets.json").read_text())["workflowPresets"]]
        run = [match.group(1) for line in commands("scripts/test")
               for match in [re.fullmatch(r"cmake --workflow --preset (\S+)", line)] if match]
        self.assertEqual(run, workflows)


if __name__ == "__main__":
    unittest.main(verbosity=2)
