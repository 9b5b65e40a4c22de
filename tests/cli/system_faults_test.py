#!/usr/bin/env python3
"""Faults of the real system: a file that refuses writing, and a long file run interrupted."""
import argparse
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from waiting import bytes_read, wait_until_taken

TOOL = None
WRAPPER = []
DEADLINE = 60


def make_read_only(path):
    """Makes `path` refuse writing, also to root; False when this system cannot."""
    if os.geteuid() != 0:
        os.chmod(path, 0o444)
        return True
    # Permission bits do not stop root; the immutable attribute does.
    if shutil.which("chattr") is None:
        return False
    return subprocess.run(["chattr", "+i", path], capture_output=True).returncode == 0


def undo_read_only(path):
    if os.geteuid() == 0:
        subprocess.run(["chattr", "-i", path], capture_output=True)
    os.chmod(path, 0o644)


def numbers(first, count):
    return "".join(f"{n} " if n % 16 else f"{n}\n" for n in range(first, first + count)).encode()


def elements(first, count):
    return b"".join((n & 0xFFFFFFFF).to_bytes(4, "little") for n in range(first, first + count))


class SystemFaults(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="zorbel-faults-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def test_read_only_output_is_refused_and_kept(self):
        with open(self.path("in.txt"), "wb") as f:
            f.write(b"1 2\n")
        with open(self.path("o.bin"), "wb") as f:
            f.write(b"keep")
        if not make_read_only(self.path("o.bin")):
            self.skipTest("no way to make a file refuse writing here")
        self.addCleanup(undo_read_only, self.path("o.bin"))
        for args, typed in (([",in.txt"], b""), ([], b"1 end\n")):
            done = subprocess.run([*WRAPPER, TOOL, ".o.bin", *args], cwd=self.folder, input=typed,
                                  capture_output=True, timeout=DEADLINE)
            self.assertEqual(done.returncode, 255)
            self.assertEqual(done.stdout, b"")
            self.assertEqual(done.stderr, b'Could not open "o.bin" for writing!\n')
            with open(self.path("o.bin"), "rb") as f:
                self.assertEqual(f.read(), b"keep")

    def test_signal_in_a_long_file_run_keeps_every_element_handed_over(self):
        # The input is a pipe with a name, so the run is sure to be in the middle
        # of its file, with many blocks written and more elements buffered,
        # when the signal comes.
        count = 1_000_000
        for caught in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=caught.name):
                fifo = self.path(f"in-{caught.name}")
                os.mkfifo(fifo)
                tool = subprocess.Popen(
                    [*WRAPPER, TOOL, ".o.bin", "," + os.path.basename(fifo), "/s4"],
                    cwd=self.folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                text = numbers(-500_000, count)
                # Opening the pipe waits for the tool to open its end.
                with open(fifo, "wb") as writer:
                    before = bytes_read(tool.pid)
                    writer.write(text)
                    writer.flush()
                    wait_until_taken(tool.pid, before + len(text))
                    tool.send_signal(caught)
                    _, errors = tool.communicate(timeout=DEADLINE)
                self.assertEqual(tool.returncode, -caught, errors)
                with open(self.path("o.bin"), "rb") as f:
                    self.assertEqual(f.read(), elements(-500_000, count))

    def test_signal_in_a_large_file_run_keeps_the_elements_in_order(self):
        # A regular file large enough for the run on several threads; the
        # output is a pipe with a name that is read a little and then left
        # full, so the run is sure to be writing when the signal comes.
        count = 1_500_000
        with open(self.path("in.txt"), "wb") as f:
            f.write(numbers(-700_000, count))
        expected = elements(-700_000, count)
        for caught in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=caught.name):
                out = self.path(f"out-{caught.name}")
                os.mkfifo(out)
                tool = subprocess.Popen(
                    [*WRAPPER, TOOL, "." + os.path.basename(out), ",in.txt", "/s4"],
                    cwd=self.folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                with open(out, "rb") as reader:
                    got = reader.read(1 << 20)
                    tool.send_signal(caught)
                    got += reader.read()
                _, errors = tool.communicate(timeout=DEADLINE)
                self.assertEqual(tool.returncode, -caught, errors)
                self.assertLess(len(got), len(expected))
                self.assertEqual(len(got) % 4, 0)
                self.assertEqual(got, expected[:len(got)])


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
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    unittest.main(argv=[sys.argv[0], *rest])
