"""Waiting for the tool: until it shows a text, or until it has taken what it was
handed and waits for more.

A signal sent at that moment must find every element of that input written; a test
that sleeps instead races with a slow machine. The tool counts as waiting when it has
read at least the given number of bytes in all and one of its threads waits for more:
blocked in a read, or, where a thread reads a pipe ahead, in the poll that comes before
its reads. Every block read is converted before a signal is acted on. An emulated
tool's reads are the emulator's, so the system calls are those of this machine.
"""
import os
import select
import time

DEADLINE = 30.0
READ_CALL = {"x86_64": 0, "aarch64": 63, "riscv64": 63, "s390x": 3, "ppc64le": 3, "i686": 3}
WRITE_CALL = {"x86_64": 1, "aarch64": 64, "riscv64": 64, "s390x": 4, "ppc64le": 4, "i686": 4}
# The thread that reads a pipe ahead waits for its bytes in poll (ppoll under an emulator).
POLL_CALLS = {"x86_64": (7, 271), "aarch64": (73,), "riscv64": (73,), "s390x": (168, 302),
              "ppc64le": (167, 281), "i686": (168, 309, 414)}
# The run on several threads writes its pieces from where they lie, by writev.
WRITEV_CALL = {"x86_64": 20, "aarch64": 66, "riscv64": 66, "s390x": 146, "ppc64le": 146, "i686": 146}


def read_count(io_file):
    with open(io_file) as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    raise AssertionError(f"no read count in {io_file}")


def bytes_read(pid):
    """How many bytes the process has read so far, from any source."""
    return read_count(f"/proc/{pid}/io")


def bytes_read_by_threads(pid):
    """How many bytes each thread of the process but its first has read so far; a
    thread that has ended is not counted."""
    counts = []
    for task in os.listdir(f"/proc/{pid}/task"):
        if task != str(pid):
            try:
                counts.append(read_count(f"/proc/{pid}/task/{task}/io"))
            except OSError:
                pass  # it ended while it was looked at
    return counts


def blocked_in(pid, calls):
    # The file names the call only while the process's first thread is blocked in it.
    with open(f"/proc/{pid}/syscall") as f:
        fields = f.read().split()
    return bool(fields) and fields[0] == str(calls[os.uname().machine])


def waiting_for_input(pid):
    """Whether a thread of `pid` is blocked in a read or in a poll for reading."""
    machine = os.uname().machine
    calls = {str(READ_CALL[machine])} | {str(number) for number in POLL_CALLS[machine]}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/syscall") as f:
                fields = f.read().split()
        except OSError:
            continue  # it ended while it was looked at
        if fields and fields[0] in calls:
            return True
    return False


def signal_pending(pid, number):
    """Whether signal `number` sent to the process waits to be taken; once taken, the
    same signal sent again is a signal of its own rather than one with the first."""
    bit = 1 << (number - 1)
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(("SigPnd:", "ShdPnd:")) and int(line.split()[1], 16) & bit:
                return True
    return False


def writing_stalled(pid):
    """Whether the first thread of `pid`, which writes the output, is blocked writing,
    by write or by writev."""
    return blocked_in(pid, WRITE_CALL) or blocked_in(pid, WRITEV_CALL)


def wait_for(condition, what):
    """Waits until `condition()` holds."""
    end = time.monotonic() + DEADLINE
    while not condition():
        if time.monotonic() > end:
            raise AssertionError(f"the tool never {what}")
        time.sleep(0.002)


def wait_until_writing_stalls(pid):
    """Waits until the first thread of `pid`, which writes the output, is blocked writing,
    by write or by writev."""
    wait_for(lambda: writing_stalled(pid), "got stuck writing")


def wait_until_taken(pid, total):
    """Waits until `pid` has read `total` bytes in all and waits to read again."""
    end = time.monotonic() + DEADLINE
    while not (bytes_read(pid) >= total and waiting_for_input(pid)):
        if time.monotonic() > end:
            raise AssertionError(f"the tool never took {total} bytes and waited for more")
        time.sleep(0.002)


def read_until(fd, wanted, seen=b"", deadline=DEADLINE):
    """Reads fd until `wanted` has appeared behind what was `seen`; gives all of it."""
    end = time.monotonic() + deadline
    while wanted not in seen:
        left = end - time.monotonic()
        if left <= 0:
            raise AssertionError(f"never saw {wanted!r}; got {seen!r}")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                raise AssertionError(f"output ended before {wanted!r}; got {seen!r}")
            seen += chunk
    return seen
