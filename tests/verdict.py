"""How a Python check ends, for CTest: 1 if a case failed or none ran, 77 (which CTest is told
to count as skipped) if none failed but one could not run here, 0 if every case passed. A case
that could not run has not passed. Why each was skipped is said last, as CTest shows no more
than that a check was skipped."""
import sys
import unittest

SKIPPED = 77


def status(result):
    """A check that ran no case has passed nothing, and fails."""
    if not result.wasSuccessful() or result.testsRun == 0:
        return 1
    return SKIPPED if result.skipped else 0


def run(cases):
    """Runs the test cases (classes) given, says why any was skipped, and exits."""
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(case) for case in cases)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    for case, why in result.skipped:
        print(f"skipped {case.id()}: {why}")
    sys.stdout.flush()
    sys.exit(status(result))


def main():
    """As unittest.main, with the exit status above: every test case of the calling module."""
    module = sys.modules["__main__"]
    run([case for case in vars(module).values()
         if isinstance(case, type) and issubclass(case, unittest.TestCase) and case.__module__ == "__main__"])
