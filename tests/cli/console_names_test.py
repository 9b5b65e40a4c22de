#!/usr/bin/env python3
"""Names in any language typed at a real console (a pseudo-terminal), with the
console left in its own code page: each answer must reach the file system whole,
and a message must show the name as it was typed."""
import argparse
import os
import pty
import re
import select
import shlex
import shutil
import sys
import tempfile
import termios
import time

from waiting import read_until

DEADLINE = 20.0


def wait_for_raw_terminal(fd):
    """A console that takes the terminal over (no echo) only when a read begins:
    a line typed before that would be taken by the terminal itself."""
    end = time.monotonic() + DEADLINE
    while termios.tcgetattr(fd)[3] & termios.ECHO:
        if time.monotonic() > end:
            raise AssertionError("the console never began to read")
        time.sleep(0.05)


def dialogue(command, folder, answers, raw, shown=lambda seen: True):
    """Runs the command at a terminal, typing each answer once its prompt shows;
    gives everything the terminal showed and the exit status. `shown` tells
    whether what the terminal showed holds all that is awaited of it."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(folder)
        os.execvp(command[0], command)
    seen = b""
    try:
        for prompt, answer in answers:
            seen = read_until(fd, prompt, seen)
            if raw:
                wait_for_raw_terminal(fd)
            os.write(fd, answer.encode() + b"\r")
        seen, status = read_to_the_end(pid, fd, seen, shown)
    finally:
        os.close(fd)
    return seen, os.waitstatus_to_exitcode(status)


def read_to_the_end(pid, fd, seen, shown):
    """Reads the terminal until the tool has ended and nothing of its writing is
    left: what it wrote last may still be on its way when it has already ended.
    The terminal ends when its last writer closes it; a process the tool leaves
    running may hold it longer (a console of its own, which may show the tool's
    last writing after the tool has ended), and then a quiet terminal after the
    end is taken as the end once it shows what is awaited."""
    end = time.monotonic() + DEADLINE
    status = None
    closed = False
    while status is None or not closed:
        if time.monotonic() > end:
            if status is not None:
                return seen, status  # what is awaited never showed: the caller tells
            os.kill(pid, 9)
            raise AssertionError(f"no end; the terminal showed {seen!r}")
        if not closed:
            ready, _, _ = select.select([fd], [], [], 0.1 if status is None else 1.0)
            if ready:
                try:
                    chunk = os.read(fd, 4096)
                except OSError:
                    chunk = b""
                seen += chunk
                closed = not chunk
            elif status is not None and shown(seen):
                break
        else:
            time.sleep(0.01)
        if status is None:
            done, waited = os.waitpid(pid, os.WNOHANG)
            if done:
                status = waited
    return seen, status


def code_page_changed(options, folder):
    """The tool switches the console to UTF-8 while it runs: the console's own code
    page must be back when it ends. 1 when it is not."""
    shutil.copy(options.tool, os.path.join(folder, "zorbel.exe"))
    command = shlex.split(options.wrapper) + [
        "cmd", "/c", "chcp & zorbel.exe .o.bin ,数据.txt & chcp"]
    seen, status = dialogue(command, folder, [], False,
                            lambda seen: len(re.findall(rb"code page: \d+", seen)) >= 2)
    pages = re.findall(rb"code page: (\d+)", seen)
    if status != 0 or len(pages) != 2 or pages[0] != pages[1]:
        print(f"FAIL code page kept: status {status}, screen {seen!r}")
        return 1
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--wrapper", default="")
    parser.add_argument("--console-goes-raw", action="store_true",
                        help="wait for the console to take the terminal over before typing")
    parser.add_argument("--windows", action="store_true",
                        help="also check that the console's code page is the same after a run")
    options = parser.parse_args()
    command = shlex.split(options.wrapper) + [os.path.abspath(options.tool)]
    raw = options.console_goes_raw
    failures = 0
    with tempfile.TemporaryDirectory(prefix="zorbel-names-") as folder:
        with open(os.path.join(folder, "数据.txt"), "wb") as f:
            f.write(b"8 9")
        seen, status = dialogue(command + ["/if"], folder,
                                [(b"Read from what file?", "数据.txt"),
                                 (b"Write to what file?", "вывод.bin")], raw)
        path = os.path.join(folder, "вывод.bin")
        got = open(path, "rb").read() if os.path.exists(path) else None
        if status != 0 or got != b"\x08\x09":
            print(f"FAIL typed names: status {status}, вывод.bin {got!r}, screen {seen!r}")
            failures += 1
        message = 'Could not load "нет.txt" for input!'.encode()
        seen, status = dialogue(command + [".o.bin", "/if"], folder,
                                [(b"Read from what file?", "нет.txt")], raw,
                                lambda seen: message in seen)
        if status != 255 or message not in seen:
            print(f"FAIL typed name in a message: status {status}, screen {seen!r}")
            failures += 1
        if options.windows:
            failures += code_page_changed(options, folder)
    checks = 3 if options.windows else 2
    print(f"{checks - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
