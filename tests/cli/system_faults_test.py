#!/usr/bin/env python3
"""Faults of the real system: a file that refuses writing, a long file run interrupted,
and a run short of memory."""
import argparse
import os
import resource
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from waiting import (bytes_read, bytes_read_by_threads, read_count, signal_pending, wait_for,
                     wait_until_taken, wait_until_writing_stalls, writing_stalled)

TOOL = None
# The tests' copy of the tool that counts four processors on any machine.
THREADED_TOOL = None
WRAPPER = []
DEADLINE = 60
# The status of a program the system could not start.
LOADER_FAILED = 127
# How long an emulated tool is given to end by a first interrupt, which it must not.
FIRST_INTERRUPT_ALONE = 1.0
# Minutes of reading on any machine, and no room on disk: the file has holes.
LONG_WORD = 1 << 40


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


def stop(tool):
    """Ends `tool` where a failed test left it running."""
    if tool.poll() is None:
        tool.kill()
        tool.communicate()


def on_one_processor():
    # With one processor to run on the tool converts on one thread.
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})


def runs():
    """Each file run on one thread, as the tool chooses it on one processor, and on
    several, which its copy that counts four processors chooses for a large regular
    file on a machine of any size: (name, tool, what the tool's process does first)."""
    return (("one thread", TOOL, on_one_processor), ("several threads", THREADED_TOOL, None))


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
        # The output is six times what is read before the signal, and the
        # pipe holds far less than the rest.
        count = 1_500_000
        with open(self.path("in.txt"), "wb") as f:
            f.write(numbers(-700_000, count))
        expected = elements(-700_000, count)
        for (name, program, start), caught in ((run, caught) for run in runs()
                                               for caught in (signal.SIGINT, signal.SIGTERM)):
            with self.subTest(run=name, signal=caught.name):
                out = self.path(f"out-{len(name)}-{caught.name}")
                os.mkfifo(out)
                tool = subprocess.Popen(
                    [*WRAPPER, program, "." + os.path.basename(out), ",in.txt", "/s4"],
                    cwd=self.folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    preexec_fn=start)
                with open(out, "rb") as reader:
                    got = reader.read(1 << 20)
                    tool.send_signal(caught)
                    got += reader.read()
                _, errors = tool.communicate(timeout=DEADLINE)
                self.assertEqual(tool.returncode, -caught, errors)
                self.assertLess(len(got), len(expected))
                self.assertEqual(len(got) % 4, 0)
                self.assertEqual(got, expected[:len(got)])

    def ended(self, tool):
        """Waits for `tool` to end and gives its standard error; a tool that
        has not ended by the deadline is stopped and fails the test."""
        try:
            return tool.communicate(timeout=DEADLINE)[1]
        except subprocess.TimeoutExpired:
            tool.kill()
            tool.communicate()
            self.fail("the tool did not end by the deadline")

    def long_word_file(self, text):
        # `text`, then one word of zero bytes that no run reads through
        # before the deadline: only the interrupt can end the run in time.
        with open(self.path("in.txt"), "wb") as f:
            f.write(text)
            try:
                f.truncate(len(text) + LONG_WORD)
            except OSError as error:
                self.skipTest(f"no file that large here: {error}")

    def test_interrupt_in_a_long_word_keeps_the_elements_before_it(self):
        # The signal comes while the word is read, behind elements that are
        # converted but not yet written; the run on several threads waits
        # for the chunk that holds them.
        self.long_word_file(b"1 2 3 ")
        for name, program, start in runs():
            with self.subTest(run=name):
                tool = subprocess.Popen([*WRAPPER, program, ".o.bin", ",in.txt", "/s1"],
                                        cwd=self.folder, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, preexec_fn=start)
                self.addCleanup(stop, tool)
                wait_for(lambda: bytes_read(tool.pid) > 64 << 20, "read into the long word")
                if not WRAPPER:
                    # The word is read by the first thread, or by workers.
                    # The threads of an emulated tool would be the emulator's.
                    first = read_count(f"/proc/{tool.pid}/task/{tool.pid}/io")
                    by_workers = sum(bytes_read_by_threads(tool.pid)) > first
                    self.assertEqual(by_workers, program == THREADED_TOOL)
                tool.send_signal(signal.SIGINT)
                errors = self.ended(tool)
                self.assertEqual(tool.returncode, -signal.SIGINT, errors)
                with open(self.path("o.bin"), "rb") as f:
                    self.assertEqual(f.read(), b"\x01\x02\x03")

    def test_a_worker_in_a_long_word_behind_the_end_stops_with_the_run(self):
        # Words joined by vertical tabs, which leave no place to cut, make
        # the first chunk run through three chunks' ranges to a 0x1A, where
        # the data ends. A second worker finds no place to cut in the next
        # two and starts the fourth at the blanks behind the 0x1A, in front
        # of the long word: once the data has ended it must stop reading,
        # and the run end by itself, long before the word's end. The output
        # is a pipe with a name, opened for reading only once that worker is
        # in the word: until then the first chunk cannot hand its elements
        # over, and so cannot end the data before the fourth is begun. The
        # copy of the tool that counts four processors runs three workers.
        if WRAPPER:
            self.skipTest("the threads counted would be the emulator's")
        chunk = 512 << 10
        count = (3 * chunk - 6) // 2 + 50
        self.long_word_file(b"1 2 3 " + b"7\v" * count + b"\x1a" + b" " * 1000)
        os.mkfifo(self.path("out"))
        tool = subprocess.Popen([THREADED_TOOL, ".out", ",in.txt", "/s4"], cwd=self.folder,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(stop, tool)
        wait_for(lambda: max(bytes_read_by_threads(tool.pid), default=0) > 64 << 20,
                 "read into the long word")
        got = []
        with open(self.path("out"), "rb") as out:
            # Read aside, so that a run that goes on is stopped at the deadline.
            reading = threading.Thread(target=lambda: got.append(out.read()))
            reading.start()
            errors = self.ended(tool)
            reading.join()
        self.assertEqual(tool.returncode, 0, errors)
        self.assertEqual(got, [elements(1, 3) + elements(7, 1) * count])

    def interrupt_again_until_ended(self, tool):
        """Interrupts `tool` a second time once it has taken the first interrupt
        and has not ended by it; gives its standard error once it has ended.
        Sent while the first still waits to be taken, the second would be the
        same signal as the first. Natively the first is taken once it waits no
        longer and the tool writes again. An emulator takes every signal at
        once, and the program it runs takes it later: there the tool is given
        a while to end by the first alone, which it must not, and then
        interrupted again and again until it ends."""
        def first_taken():
            if tool.poll() is not None:
                self.fail("the first interrupt ended the tool")
            return not signal_pending(tool.pid, signal.SIGINT) and writing_stalled(tool.pid)

        if not WRAPPER:
            wait_for(first_taken, "took the first interrupt and went on writing")
            tool.send_signal(signal.SIGINT)
            return self.ended(tool)
        try:
            tool.wait(timeout=FIRST_INTERRUPT_ALONE)
            self.fail("the first interrupt ended the tool")
        except subprocess.TimeoutExpired:
            pass
        end = time.monotonic() + DEADLINE
        while tool.poll() is None:
            if time.monotonic() > end:
                stop(tool)
                self.fail("the tool did not end after the second signal")
            tool.send_signal(signal.SIGINT)
            try:
                tool.wait(timeout=0.05)
            except subprocess.TimeoutExpired:
                pass
        return tool.communicate()[1]

    def test_second_interrupt_ends_the_program_while_writing_is_stalled(self):
        # The output is a pipe with a name that is read a little and then
        # never again: finishing the output after the first signal waits
        # for ever, and only the second one can end the program.
        with open(self.path("in.txt"), "wb") as f:
            f.write(numbers(-700_000, 1_500_000))
        for name, program, start in runs():
            with self.subTest(run=name):
                out = self.path(f"out-{len(name)}")
                os.mkfifo(out)
                tool = subprocess.Popen(
                    [*WRAPPER, program, "." + os.path.basename(out), ",in.txt", "/s4"],
                    cwd=self.folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    preexec_fn=start)
                self.addCleanup(stop, tool)
                with open(out, "rb") as reader:
                    reader.read(1 << 20)
                    wait_until_writing_stalls(tool.pid)
                    tool.send_signal(signal.SIGINT)
                    errors = self.interrupt_again_until_ended(tool)
                self.assertEqual(tool.returncode, -signal.SIGINT, errors)

    def test_too_little_memory_ends_with_a_message_or_gives_the_bytes_of_one_thread(self):
        # Under a limit of the address space the threaded run cannot have all
        # its buffers and threads: it goes on with fewer threads, or with one.
        # Only where one thread cannot have its own buffers either does the run
        # end with a message, before the output is touched.
        if WRAPPER:
            self.skipTest("the limit would be the emulator's")
        count = 1_500_000
        with open(self.path("in.txt"), "wb") as f:
            f.write(numbers(-700_000, count))
        expected = elements(-700_000, count)
        refused = b'Not enough memory to convert "in.txt"!\n'

        def run(limit, program, start):
            def limited():
                if start is not None:
                    start()
                resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
            with open(self.path("o.bin"), "wb") as f:
                f.write(b"keep")
            done = subprocess.run([program, ".o.bin", ",in.txt", "/s4"], cwd=self.folder,
                                  capture_output=True, preexec_fn=limited, timeout=DEADLINE)
            with open(self.path("o.bin"), "rb") as f:
                return done, f.read()

        done, _ = run(1 << 30, TOOL, None)
        if done.returncode != 0:
            self.skipTest("this build does not run in a limited address space")
        # Finely where the run's own buffers begin to fit: just below, the
        # system has no room left for the exceptions of the language either.
        kibs = (*range(3000, 5000, 500), *range(5000, 8000, 40), *range(8000, 16000, 500),
                *range(16000, 120000, 4000))
        limits = [kib << 10 for kib in kibs]
        for name, program, start in runs():
            seen = set()
            for limit in limits:
                with self.subTest(run=name, limit=limit):
                    done, output = run(limit, program, start)
                    # The loader ends with 127 where it has no room for the
                    # libraries or for the first thread's data; the tool never does.
                    if done.returncode == LOADER_FAILED:
                        seen.add("not loaded")
                        continue
                    self.assertEqual(done.stdout, b"")
                    if done.returncode == 255:
                        seen.add("refused")
                        self.assertEqual(done.stderr, refused)
                        self.assertEqual(output, b"keep")
                    else:
                        seen.add("converted")
                        self.assertEqual(done.returncode, 0, done.stderr)
                        self.assertEqual(done.stderr, b"")
                        self.assertEqual(output, expected)
            with self.subTest(run=name):
                # The smallest limits may stop the program before it runs, a
                # build that loads more libraries at larger ones.
                self.assertLessEqual({"refused", "converted"}, seen)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--threaded-tool", required=True,
                        help="the copy of the tool that counts four processors")
    parser.add_argument("--wrapper", default="", help="command that runs the tool, e.g. qemu")
    options, rest = parser.parse_known_args()
    TOOL = os.path.abspath(options.tool)
    THREADED_TOOL = os.path.abspath(options.threaded_tool)
    WRAPPER = shlex.split(options.wrapper)
    # Started in the background, these tests inherit the interrupt ignored, and
    # under nohup the hangup; the tool keeps a signal ignored at its start, and
    # the tools started here must not inherit that for any signal sent to them.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    unittest.main(argv=[sys.argv[0], *rest])
