#!/usr/bin/env python3
"""Runs the README's console examples and compares what they print, byte for byte.

    tests/readme_examples_test.py README.md FOLDER_OF_THE_TOOL

Every ```console block is run in order, in one scratch folder, so that an
example may read a file that an earlier one wrote. A line that begins with
"$ " is a command, run by bash with the tool's folder first on the PATH; the
lines up to the next command are what it prints. Where a command prints the
keyboard run's banner, the lines shown after the banner are what the reader
types: they are given to the command as its standard input. The usage screen
shown must be the one the tool shows.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

BANNER = 'Enter your numbers. Type in "end" to stop.'


def examples(readme):
    text = open(readme, encoding="utf-8").read()
    for block in re.findall(r"^```console\n(.*?)^```$", text, flags=re.S | re.M):
        command = None
        shown = []
        for line in block.splitlines():
            if line.startswith("$ "):
                if command is not None:
                    yield command, shown
                command, shown = line[2:], []
            else:
                shown.append(line)
        if command is not None:
            yield command, shown


def usage_screen_shown(readme):
    text = open(readme, encoding="utf-8").read()
    found = re.search(r"shows the usage screen:\n\n```text\n(.*?)^```$", text, flags=re.S | re.M)
    return found.group(1) if found else None


def main():
    readme, tool_folder = sys.argv[1], os.path.abspath(sys.argv[2])
    for needed in ["xxd", "od", "awk", "seq"]:
        if shutil.which(needed) is None:
            print(f"{needed} is needed (Debian package {'xxd' if needed == 'xxd' else 'coreutils'})")
            return 1
    folder = tempfile.mkdtemp()
    env = {**os.environ, "PATH": tool_folder + os.pathsep + os.environ["PATH"], "LC_ALL": "C"}
    failures = count = 0
    shown_screen = usage_screen_shown(readme)
    screen = subprocess.run([os.path.join(tool_folder, "zorbel"), "-?"], stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=60).stdout.decode()
    screen = screen.split("Write to what file?")[0]
    count += 1
    if shown_screen != screen:
        print(f"FAIL: the usage screen\n  shown {shown_screen!r}\n  the tool's {screen!r}")
        failures += 1
    try:
        for command, shown in examples(readme):
            count += 1
            typed = b""
            if BANNER in shown and shown.index(BANNER) < len(shown) - 1:
                at = shown.index(BANNER) + 1
                typed = "".join(line + "\n" for line in shown[at:]).encode()
                shown = shown[:at]
            wanted = "".join(line + "\n" for line in shown)
            run = subprocess.run(["bash", "-c", command], cwd=folder, env=env, input=typed,
                                 capture_output=True, timeout=60)
            got = run.stdout.decode("utf-8", "replace")
            if run.returncode != 0 or run.stderr or got != wanted:
                print(f"FAIL: $ {command}\n  status {run.returncode}, standard error {run.stderr!r}\n"
                      f"  printed {got!r}\n  README {wanted!r}")
                failures += 1
    finally:
        shutil.rmtree(folder)
    if count == 0:
        print("FAIL: no example found")
        return 1
    print(f"{count - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
