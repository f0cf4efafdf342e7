#!/usr/bin/python3
"""Checks that CI runs the whole suite: .ci/run runs scripts/test, and scripts/test runs every
workflow that CMakePresets.json defines (native, sanitize, windows, ...); and that scripts/deps
waits for another program that holds the package database instead of failing.
Usage: check_ci.py SOURCE_DIR BUILD_DIR
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

SOURCE = Path(sys.argv.pop(1))
BUILD = Path(sys.argv.pop(1))
sys.path.insert(0, str(SOURCE / "tests"))
import verdict  # noqa: E402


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

    def test_a_check_that_may_be_skipped_is_counted_as_skipped(self):
        """Every Python check that ends as tests/verdict.py says is one whose 77 CTest takes
        for a skip, not a failure."""
        listed = json.loads(subprocess.run(["ctest", "--show-only=json-v1", "--test-dir", BUILD], check=True,
                                           capture_output=True, text=True).stdout)
        judged = {path.name for path in (SOURCE / "tests").glob("check_*.py")
                  if re.search(r"^\s*verdict\.(main|run)\(", path.read_text(), re.M)}
        checks = [test for test in listed["tests"] if any(Path(word).name in judged for word in test["command"])]
        self.assertTrue(checks, "no check ends by its verdict")
        for test in checks:
            codes = [p["value"] for p in test.get("properties", []) if p["name"] == "SKIP_RETURN_CODE"]
            self.assertEqual(codes, [verdict.SKIPPED], test["name"])


class Verdict(unittest.TestCase):
    """A Python check's exit status: a case that could not run has not passed, and is not a
    failure either."""

    class Cases(unittest.TestCase):
        def test_passes(self):
            pass

        def test_is_skipped(self):
            self.skipTest("not here")

        def test_fails(self):
            self.fail("as it should")

        def test_raises(self):
            raise RuntimeError("not an assertion")

    def test_status(self):
        # A check that ran nothing has passed nothing.
        for names, status in [(["test_passes"], 0), (["test_passes", "test_is_skipped"], verdict.SKIPPED),
                              (["test_is_skipped", "test_fails"], 1), (["test_fails"], 1),
                              (["test_passes", "test_raises"], 1), ([], 1)]:
            suite = unittest.TestSuite(self.Cases(name) for name in names)
            result = unittest.TestResult()
            suite.run(result)
            self.assertEqual(verdict.status(result), status, names)

    def test_says_why_a_case_was_skipped(self):
        script = ("import sys, unittest; sys.path.insert(0, sys.argv[1]); import verdict\n"
                  "class Here(unittest.TestCase):\n"
                  "    def test_one(self): self.skipTest('no drive here')\n"
                  "verdict.main()\n")
        ran = subprocess.run([sys.executable, "-c", script, SOURCE / "tests"], capture_output=True, text=True)
        self.assertEqual(ran.returncode, verdict.SKIPPED, ran.stderr)
        self.assertIn("skipped __main__.Here.test_one: no drive here", ran.stdout)



class Skipped(unittest.TestCase):
    """tests/skipped.py names the tests that were skipped, and only those, with their reasons."""

    def test_names_only_the_skipped_with_their_reasons(self):
        with tempfile.TemporaryDirectory() as build:
            (Path(build) / "Testing").mkdir()
            (Path(build) / "Testing/results.xml").write_text(
                '<testsuite><testcase name="Ran"><system-out>[ OK ]</system-out></testcase>'
                '<testcase name="Failed"><failure message="no"/><system-out>boom</system-out></testcase>'
                '<testcase name="NoDrive"><skipped/><system-out>x.cpp:1: Skipped\nno drive here\n</system-out>'
                '</testcase><testcase name="check"><skipped/><system-out>skipped case: not here: strace\n'
                '</system-out></testcase></testsuite>')
            said = subprocess.run([sys.executable, SOURCE / "tests/skipped.py", build], capture_output=True, text=True,
                                  check=True).stdout
        self.assertEqual(said, "Skipped: NoDrive: no drive here\nSkipped: check: case: not here: strace\n")


# Stand-ins for the package tools, each recording its call: the first call of the one named
# busy fails as it does while another program holds its lock, the later ones succeed.
STAND_IN = """#!/bin/sh
echo "$(basename "$0") $*" >> "$LOG"
case "$(basename "$0") $*" in
dpkg-query*) case "$*" in *" $UNFINISHED") echo "install ok unpacked" ;; *" $MISSING") echo "unknown ok not-installed" ;;
             *) [ -n "$NONE" ] && echo "unknown ok not-installed" || echo "install ok installed" ;; esac ;;
"dpkg --print-foreign-architectures") echo i386 ;;
"$BUSY"*) if [ ! -e "$LOG.busy" ]; then : > "$LOG.busy"; echo "$SAID" >&2; exit 2; fi ;;
esac
exit 0
"""


class Deps(unittest.TestCase):
    """scripts/deps as it meets a package database that another program holds: dpkg itself
    (finishing an install), and apt (its package lists)."""

    def deps(self, busy, said, unfinished="", missing="", *arguments, none=False, fetched=True):
        with tempfile.TemporaryDirectory() as top:
            top = Path(top)
            (top / "scripts").mkdir()
            shutil.copy(SOURCE / "scripts/deps", top / "scripts/deps")
            (top / "build/arm64-runtime").mkdir(parents=True)
            if fetched:
                (top / "build/arm64-runtime/.ready").touch()
            tools = top / "tools"
            tools.mkdir()
            for tool in ("dpkg-query", "dpkg", "apt-get", "sudo"):
                (tools / tool).write_text(STAND_IN if tool != "sudo" else '#!/bin/sh\nexec "$@"\n')
                (tools / tool).chmod(0o755)
            log = top / "log"
            ran = subprocess.run([top / "scripts/deps", *arguments], capture_output=True, text=True, timeout=120,
                                 env={"PATH": f"{tools}:/usr/bin:/bin", "LOG": str(log), "BUSY": busy, "SAID": said,
                                      "UNFINISHED": unfinished, "MISSING": missing, "NONE": "yes" if none else ""})
            return ran, log.read_text()

    def test_waits_for_dpkg_itself(self):
        ran, calls = self.deps("dpkg --configure -a",
                               "dpkg: error: dpkg frontend lock was locked by another process with pid 4242",
                               unfinished="cmake")
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertEqual(calls.count("dpkg --configure -a"), 2, calls)
        self.assertIn("Waiting for another program", ran.stdout)

    def test_waits_for_apt_s_lists(self):
        ran, calls = self.deps("apt-get -o DPkg::Lock::Timeout=900 update",
                               "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)",
                               missing="cmake")
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertEqual(calls.count(" update"), 2, calls)
        # What is missing, and only that.
        self.assertIn("apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends cmake\n", calls)

    def test_the_demo_installs_only_what_it_runs(self):
        ran, calls = self.deps("nothing", "", "", "", "--demo", none=True, fetched=False)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        installed = [line for line in calls.splitlines() if " install " in line]
        self.assertEqual(installed, ["apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends cmake "
                                     "ninja-build g++ googletest gettext python3 g++-mingw-w64-i686 wine wine32:i386 xvfb "
                                     "xdotool"])
        self.assertNotIn("APT::Architecture=arm64", calls, "the demo fetched the arm64 libraries")

    def test_installs_nothing_where_nothing_is_missing(self):
        ran, calls = self.deps("nothing", "")
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertNotIn(" install ", calls)
        self.assertNotIn(" update", calls)


class WineSession(unittest.TestCase):
    """The Windows tests' session ends only what it started: an id left in its file by an
    interrupted run may name another program by now."""

    def test_a_stale_id_names_another_program_that_is_left_alone(self):
        if not shutil.which("wineserver"):
            self.skipTest("no Wine here")
        with tempfile.TemporaryDirectory() as top:
            prefix = Path(top) / "prefix"
            # Another program of the same name, as an Xvfb of another tree would be.
            shutil.copy(shutil.which("sleep"), Path(top) / "Xvfb")
            other = subprocess.Popen([Path(top) / "Xvfb", "600"])
            try:
                for recorded in (f"{other.pid}\n", f"{other.pid} 1\n"):
                    Path(f"{prefix}.xvfb.pid").write_text(recorded)
                    subprocess.run([SOURCE / "tests/wine-session", "stop", prefix], check=True, timeout=120,
                                   capture_output=True)
                    self.assertIsNone(other.poll(), f"ended the program that {recorded!r} named")
                    self.assertFalse(Path(f"{prefix}.xvfb.pid").exists())
            finally:
                other.kill()
                other.wait()


class WineSessionEnds(unittest.TestCase):
    """What the session starts, its stop ends: no Xvfb is left running after a run."""

    def test_stop_ends_the_xvfb_that_start_started(self):
        missing = [tool for tool in ("wineserver", "Xvfb") if not shutil.which(tool)]
        if missing:
            self.skipTest("not here: " + ", ".join(missing))
        with tempfile.TemporaryDirectory() as top:
            prefix = Path(top) / "prefix"
            session = SOURCE / "tests/wine-session"
            subprocess.run([session, "start", prefix], check=True, timeout=600, capture_output=True)
            xvfb = int(Path(f"{prefix}.xvfb.pid").read_text().split()[0])
            subprocess.run([session, "stop", prefix], check=True, timeout=600, capture_output=True)
            # Its own child: once ended, nothing is left of it but its entry, which init reaps.
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline and self.running(xvfb):
                time.sleep(0.05)
            self.assertFalse(self.running(xvfb), "the session's Xvfb was left running")

    @staticmethod
    def running(pid):
        try:
            state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
        except (FileNotFoundError, ProcessLookupError, IndexError):
            return False
        return state != "Z"


if __name__ == "__main__":
    verdict.main()
