#!/usr/bin/env python3
"""Runs the whole-program cases of cases.py against a built zorbel."""
import argparse
import os
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cases  # noqa: E402


def run_case(case, tool, wrapper):
    with tempfile.TemporaryDirectory(prefix="zorbel-case-") as folder:
        for name, content in case.files.items():
            path = os.path.join(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
        if case.prepare:
            case.prepare(folder)
        command = wrapper + [tool] + case.args
        if case.stdin_from:
            fd = os.open(os.path.join(folder, case.stdin_from), os.O_RDONLY)
            try:
                done = subprocess.run(command, cwd=folder, stdin=fd, capture_output=True,
                                      timeout=60)
            finally:
                os.close(fd)
        else:
            done = subprocess.run(command, cwd=folder, input=case.stdin, capture_output=True,
                                  timeout=60)
        problems = []
        status = done.returncode
        if status != case.status:
            problems.append(f"status {status}, expected {case.status}")
        if case.stdout is not None and done.stdout != case.stdout:
            problems.append(f"stdout {done.stdout!r}\n   expected {case.stdout!r}")
        if done.stderr != case.stderr:
            problems.append(f"stderr {done.stderr!r}\n   expected {case.stderr!r}")
        for name, expected in case.expect_files.items():
            path = os.path.join(folder, name)
            if expected is None:
                if os.path.exists(path):
                    problems.append(f"{name} exists, expected none")
                continue
            if not os.path.exists(path):
                problems.append(f"{name} missing")
                continue
            with open(path, "rb") as f:
                got = f.read()
            if got != expected:
                problems.append(f"{name} holds {got.hex(' ')[:200]}\n   expected "
                                f"{expected.hex(' ')[:200]}")
        return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--wrapper", default="", help="command that runs the tool, e.g. wine")
    parser.add_argument("--posix", action="store_true",
                        help="the tool is a POSIX program, also when a wrapper runs it")
    parser.add_argument("names", nargs="*", help="run only the cases with these names")
    options = parser.parse_args()
    tool = os.path.abspath(options.tool)
    wrapper = shlex.split(options.wrapper)
    posix = os.name == "posix" and (options.posix or not wrapper)
    passed = failed = skipped = 0
    for case in cases.CASES:
        if options.names and case.name not in options.names:
            continue
        if case.posix_only and not posix:
            skipped += 1
            continue
        if case.unprivileged_only and hasattr(os, "geteuid") and os.geteuid() == 0:
            print(f"skip {case.name}: as root permission bits do not stop a write")
            skipped += 1
            continue
        problems = run_case(case, tool, wrapper)
        if problems:
            failed += 1
            print(f"FAIL {case.name}")
            for problem in problems:
                print(f"   {problem}")
        else:
            passed += 1
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
