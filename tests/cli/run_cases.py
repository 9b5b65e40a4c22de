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

# zorbel ends with 0, 255 or by a signal, never with 1; an emulator that could
# not start it (wine, now and then, on a busy machine) does, having run nothing.
WRAPPER_FAILED = 1
WRAPPER_TRIES = 3


class WrapperFailed(Exception):
    pass


def run_case(case, tool, wrapper, without_handles):
    with tempfile.TemporaryDirectory(prefix="zorbel-case-") as folder:
        for name, content in case.files.items():
            path = os.path.join(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
        if case.prepare:
            case.prepare(folder)
        stdin_from = case.stdin_from
        if stdin_from is None and case.stdin_left is not None:
            # Only a file has a read position to leave behind.
            stdin_from = "stdin.txt"
            with open(os.path.join(folder, stdin_from), "wb") as f:
                f.write(case.stdin)
        runs = [case.args] + ([case.then] if case.then is not None else [])
        statuses, stdout, stderr = [], b"", b""
        fd = os.open(os.path.join(folder, stdin_from), os.O_RDONLY) if stdin_from else None
        # Closed in the child, after its standard streams are set up and before it starts;
        # on Windows the starter gives the tool invalid handles in their place.
        close_streams = None
        starter = []
        if case.closed_streams and without_handles:
            starter = [without_handles, "".join(str(n) for n in case.closed_streams)]
        elif case.closed_streams:
            close_streams = lambda: [os.close(n) for n in case.closed_streams]  # noqa: E731
        try:
            for args in runs:
                command = wrapper + starter + [tool] + args
                if fd is not None:
                    done = subprocess.run(command, cwd=folder, stdin=fd, capture_output=True,
                                          timeout=60, preexec_fn=close_streams)
                else:
                    done = subprocess.run(command, cwd=folder, input=case.stdin,
                                          capture_output=True, timeout=60,
                                          preexec_fn=close_streams)
                statuses.append(done.returncode)
                if wrapper and done.returncode == WRAPPER_FAILED:
                    raise WrapperFailed
                stdout += done.stdout
                stderr += done.stderr
            # The tools shared the read position with this process.
            if case.stdin_left is not None:
                left = b"".join(iter(lambda: os.read(fd, 65536), b""))
        finally:
            if fd is not None:
                os.close(fd)
        problems = []
        if statuses != [case.status] * len(runs):
            problems.append(f"status {statuses}, expected {case.status}")
        if case.stdout is not None and stdout != case.stdout:
            problems.append(f"stdout {stdout[:200]!r}\n   expected {case.stdout[:200]!r}")
        if stderr != case.stderr:
            problems.append(f"stderr {stderr[:200]!r} ({len(stderr)} bytes)\n   expected "
                            f"{case.stderr[:200]!r} ({len(case.stderr)} bytes)")
        if case.stdin_left is not None and left != case.stdin_left:
            problems.append(f"standard input left {left[:200]!r}\n   expected "
                            f"{case.stdin_left[:200]!r}")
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


def run_with_retries(case, tool, wrapper, without_handles):
    for _ in range(WRAPPER_TRIES):
        try:
            return run_case(case, tool, wrapper, without_handles)
        except WrapperFailed:
            print(f"again {case.name}: the wrapper ended with status {WRAPPER_FAILED}")
    return [f"the wrapper ended with status {WRAPPER_FAILED} in all {WRAPPER_TRIES} tries"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--wrapper", default="", help="command that runs the tool, e.g. wine")
    parser.add_argument("--posix", action="store_true",
                        help="the tool is a POSIX program, also when a wrapper runs it")
    parser.add_argument("--without-handles", default="",
                        help="Windows program that starts the tool with invalid standard handles")
    parser.add_argument("--containing", default="",
                        help="run only the cases whose names contain this text")
    parser.add_argument("names", nargs="*", help="run only the cases with these names")
    options = parser.parse_args()
    tool = os.path.abspath(options.tool)
    wrapper = shlex.split(options.wrapper)
    posix = os.name == "posix" and (options.posix or not wrapper)
    passed = failed = skipped = 0
    for case in cases.CASES:
        if options.names and case.name not in options.names:
            continue
        if options.containing not in case.name:
            continue
        if case.posix_only and not posix:
            skipped += 1
            continue
        if case.closed_streams and not posix and not options.without_handles:
            print(f"skip {case.name}: no way to start the tool with closed standard streams")
            skipped += 1
            continue
        if case.unprivileged_only and hasattr(os, "geteuid") and os.geteuid() == 0:
            print(f"skip {case.name}: as root permission bits do not stop a write")
            skipped += 1
            continue
        problems = run_with_retries(case, tool, wrapper, options.without_handles)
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
