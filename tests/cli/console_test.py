#!/usr/bin/env python3
"""The console dialogue through a real pseudo-terminal and through pipes, and interrupts.

Each prompt must be on the screen before the tool waits for the answer: the test reads
the prompt first and types the answer only then, so a prompt held back hangs the test
until its deadline instead of passing.
"""
import argparse
import os
import pty
import select
import shlex
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from waiting import DEADLINE, bytes_read, read_until, wait_until_taken

TOOL = None
WRAPPER = []
BANNER = b'Enter your numbers. Type in "end" to stop.'


class Terminal(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="zorbel-console-")
        self.addCleanup(self.folder.cleanup)

    def spawn(self, *args):
        command = [*WRAPPER, TOOL, *args]
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(self.folder.name)
            os.execv(command[0], command)
        self.addCleanup(os.close, fd)
        return pid, fd

    def wait(self, pid, fd):
        # Drain the terminal so the tool never blocks on a full screen.
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                return status
            ready, _, _ = select.select([fd], [], [], 0.05)
            if ready:
                try:
                    os.read(fd, 4096)
                except OSError:
                    pass
        os.kill(pid, signal.SIGKILL)
        raise AssertionError("the tool did not end")

    def output(self, name="o.bin"):
        with open(os.path.join(self.folder.name, name), "rb") as f:
            return f.read()

    def test_usage_prompt_and_typed_numbers(self):
        pid, fd = self.spawn()
        seen = read_until(fd, b"Write to what file?")
        self.assertIn(b"-usage", seen)
        os.write(fd, b"o.bin\n")
        read_until(fd, BANNER)
        os.write(fd, b"1 -2\n")
        os.write(fd, b"300 END\n")
        status = self.wait(pid, fd)
        self.assertTrue(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status)
        self.assertEqual(self.output(), bytes.fromhex("01fe2c"))

    def test_terminal_as_input_and_output(self):
        # Nothing of a terminal is emptied by writing to it, so it may be both.
        for args, typed in (((",/dev/tty",), b"65 66\n\x04"), ((), b"65 66 end\n")):
            with self.subTest(args=args):
                pid, fd = self.spawn("./dev/tty", *args)
                if not args:
                    read_until(fd, BANNER)
                os.write(fd, typed)
                read_until(fd, b"AB")
                status = self.wait(pid, fd)
                self.assertTrue(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status)

    def test_input_prompt_answered_at_the_terminal(self):
        with open(os.path.join(self.folder.name, "in.txt"), "wb") as f:
            f.write(b"7 8\n")
        pid, fd = self.spawn("/if", ".o.bin", "/s2")
        read_until(fd, b"Read from what file?")
        os.write(fd, b"in.txt\n")
        status = self.wait(pid, fd)
        self.assertEqual(os.WEXITSTATUS(status), 0)
        self.assertEqual(self.output(), bytes.fromhex("07000800"))

    def test_interrupt_keeps_what_was_typed(self):
        pid, fd = self.spawn(".o.bin", "/s2")
        read_until(fd, BANNER)
        before = bytes_read(pid)
        os.write(fd, b"1 2 3\n")
        wait_until_taken(pid, before + 6)
        os.kill(pid, signal.SIGINT)
        status = self.wait(pid, fd)
        self.assertTrue(os.WIFSIGNALED(status), status)
        self.assertEqual(os.WTERMSIG(status), signal.SIGINT)
        self.assertEqual(self.output(), bytes.fromhex("010002000300"))


class Pipes(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="zorbel-pipes-")
        self.addCleanup(self.folder.cleanup)

    def start(self, *args):
        tool = subprocess.Popen([*WRAPPER, TOOL, *args], cwd=self.folder.name, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(self.finish, tool)
        return tool

    @staticmethod
    def finish(tool):
        tool.kill()
        tool.wait()
        for stream in (tool.stdin, tool.stdout, tool.stderr):
            stream.close()

    def test_prompts_reach_a_driving_program_before_it_answers(self):
        tool = self.start("/if")
        read_until(tool.stdout.fileno(), b"Read from what file?\n")
        with open(os.path.join(self.folder.name, "in.txt"), "wb") as f:
            f.write(b"5\n")
        tool.stdin.write(b"in.txt\n")
        tool.stdin.flush()
        read_until(tool.stdout.fileno(), b"Write to what file?\n")
        tool.stdin.write(b"o.bin\n")
        tool.stdin.close()
        self.assertEqual(tool.wait(DEADLINE), 0)
        with open(os.path.join(self.folder.name, "o.bin"), "rb") as f:
            self.assertEqual(f.read(), b"\x05")

    def test_each_signal_keeps_the_elements_handed_over(self):
        for caught in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=caught.name):
                tool = self.start(".o.bin", "/s4")
                read_until(tool.stdout.fileno(), BANNER)
                before = bytes_read(tool.pid)
                tool.stdin.write(b"70000 -1\n")
                tool.stdin.flush()
                wait_until_taken(tool.pid, before + 9)
                tool.send_signal(caught)
                self.assertEqual(tool.wait(DEADLINE), -caught)
                with open(os.path.join(self.folder.name, "o.bin"), "rb") as f:
                    self.assertEqual(f.read(), bytes.fromhex("70110100ffffffff"))

    def test_signal_as_the_input_ends_still_ends_by_the_signal(self):
        # The signal may be noticed only after the last read has met the end.
        for _ in range(5):
            tool = self.start(".o.bin", "/s2")
            read_until(tool.stdout.fileno(), BANNER)
            before = bytes_read(tool.pid)
            tool.stdin.write(b"1 2 3\n")
            tool.stdin.flush()
            wait_until_taken(tool.pid, before + 6)
            tool.send_signal(signal.SIGTERM)
            tool.stdin.close()
            self.assertEqual(tool.wait(DEADLINE), -signal.SIGTERM)
            with open(os.path.join(self.folder.name, "o.bin"), "rb") as f:
                self.assertEqual(f.read(), bytes.fromhex("010002000300"))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--wrapper", default="", help="command that runs the tool, e.g. qemu")
    options, rest = parser.parse_known_args()
    TOOL = os.path.abspath(options.tool)
    WRAPPER = shlex.split(options.wrapper)
    # Started in the background, these tests inherit the interrupt ignored, and
    # under nohup the hangup; the tool keeps a signal ignored at its start, and
    # the tools started here must not inherit that for any signal sent to them.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    for sent in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sent, signal.SIG_DFL)
    unittest.main(argv=[sys.argv[0], *rest])
