"""Runs qnval with --junit and reads its report back with junitparser, the
way a CI system's JUnit reader does.

  junit_consumer.py REPORT.xml EXPECTED_SUITES EXPECTED_FAILURES -- COMMAND...
"""
import subprocess
import sys

import junitparser


def main():
    report, suites, failures = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    command = sys.argv[sys.argv.index("--") + 1:]
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    print(run.stdout.decode("utf-8", "replace"))
    xml = junitparser.JUnitXml.fromfile(report)
    seen_suites = list(xml)
    seen_failures = 0
    for suite in seen_suites:
        for case in suite:
            assert case.name and case.classname.startswith("qnval."), (case.name, case.classname)
            seen_failures += sum(isinstance(r, junitparser.Failure) for r in case.result)
        assert suite.tests == len(list(suite)), suite.name
    print(f"{len(seen_suites)} suites, {seen_failures} failures")
    if len(seen_suites) != suites or seen_failures != failures or run.returncode != (1 if failures else 0):
        sys.exit(f"expected {suites} suites and {failures} failures, exit status {run.returncode}")


main()
