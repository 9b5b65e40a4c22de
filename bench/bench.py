#!/usr/bin/env python3
"""Checks, times and reports zorbel against the one-liners people use instead.

Called by run.sh once the tool, the peers and the inputs exist; standard
library only. Every command runs with the data folder as its working folder,
so that zorbel's file names stay short and the commands in the logs readable.
"""

import argparse
import json
import os
import platform
import random
import shlex
import shutil
import statistics
import struct
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

MEASURED_BY = {
    "own": "VmHWM of the process on its way out",
    "rusage": "getrusage of the child, which includes its starter's pages",
}
PERL_FORMAT = {1: "c*", 2: "s<*", 4: "l<*"}
# hyperfine times the start-up row in this many turns of all its commands.
STARTUP_ROUNDS = 30
STARTUP_WARMUP = 10
STARTUP_FAULT_RUNS = 21
# 'b' is signed and refuses 128..255; 'B' gives the same bytes for 0..255.
PYTHON_TYPECODE = {"i16": "h", "i32": "i", "u8": "B"}
PYTHON_CONVERT = (
    "import sys, array; "
    "array.array(sys.argv[1], map(int, open(sys.argv[2]).read().split()))"
    '.tofile(open(sys.argv[3], "wb"))'
)


@dataclass
class Tool:
    name: str
    command: str
    output: str | None  # None for cat, which writes nothing
    is_zorbel: bool = False
    family: str = ""  # the chart's name for it, the same at every width
    checked: bool = True  # False for the write floor, whose bytes mean nothing
    # A pipeline: held to one processor as a whole, and checked by a command
    # of its own that keeps the bytes which the timed one throws away.
    check_command: str = ""
    pipeline: bool = False

    def __post_init__(self) -> None:
        self.family = self.family or self.name


ONE_CORE = " (1 core)"


def on_one_core(tool: Tool, cpu: int) -> Tool:
    """The same command held to one processor; its redirections apply to
    taskset, which hands them on. A pipeline is held as a whole, every
    program of it on that processor."""
    command = (f"taskset -c {cpu} sh -c {q(tool.command)}" if tool.pipeline
               else f"taskset -c {cpu} {tool.command}")
    return Tool(tool.name + ONE_CORE, command, tool.output, tool.is_zorbel, tool.family,
                tool.checked, tool.check_command, tool.pipeline)


@dataclass
class Input:
    name: str
    description: str
    width: int
    in_range: bool  # whether the peers must agree with zorbel byte for byte
    tools: list[Tool] = field(default_factory=list)

    @property
    def text(self) -> str:
        return f"{self.name}.txt"

    @property
    def expected(self) -> str:
        return f"{self.name}.expect"


def q(text) -> str:
    return shlex.quote(str(text))


def build_inputs(zorbel: Path, bin_dir: Path, data: Path,
                 others: list[tuple[str, Path]]) -> list[Input]:
    inputs = [
        Input("i16", "16-bit signed, tidy", 2, True),
        Input("i32", "32-bit signed, tidy", 4, True),
        Input("u8", "0..255, tidy", 1, True),
        Input("untidy", "CRLF, tabs, +, 0s, 1% beyond 32 bits", 4, False),
    ]
    for case in inputs:
        w, text = case.width, q(case.text)

        def out(tool: str) -> str:
            return f"out/{case.name}.{tool}.bin"

        def runs_of(build: Path, label: str = "") -> list[Tool]:
            """The runs of one build of the tool; another build's names and
            files carry its label."""
            named = f" ({label})" if label else ""
            tag = f"-{label}" if label else ""
            z = q(build)
            return [
                Tool(f"zorbel file{named}", f"{z} .{out('zorbel-file' + tag)} ,{text} /s{w}",
                     out("zorbel-file" + tag), True),
                Tool(f"zorbel keyboard{named}",
                     f"{z} .{out('zorbel-keyboard' + tag)} /s{w} < {text} > /dev/null",
                     out("zorbel-keyboard" + tag), True),
                # Between two programs: the output read by cat, the input
                # written by it; the end of the pipe stops the keyboard run as
                # the stop word would.
                Tool(f"zorbel to a pipe{named}",
                     f"{z} ./dev/stdout ,{text} /s{w} | cat > /dev/null", None, True,
                     check_command=f"{z} ./dev/stdout ,{text} /s{w}"
                                   f" | cat > {out('zorbel-to-pipe' + tag)}",
                     pipeline=True),
                Tool(f"zorbel from a pipe{named}",
                     f"cat {text} | {z} .{out('zorbel-from-pipe' + tag)} /s{w} > /dev/null",
                     out("zorbel-from-pipe" + tag), True, pipeline=True),
            ]

        tools = runs_of(zorbel)
        # Other builds of the tool, timed beside it in the same paired run.
        for label, other in others:
            tools += runs_of(other, label)
        tools.append(
            Tool("C fgets+strtol", f"{q(bin_dir / 'fgets_strtol')} {w} {text} {out('c')}",
                 out("c")))
        if case.in_range:
            tools += [
                Tool("C++ cin >>", f"{q(bin_dir / 'cin_extract')} {w} {out('cpp')} < {text}",
                     out("cpp")),
                Tool(f"perl pack {PERL_FORMAT[w]}",
                     f"perl -ne {q('print pack(' + repr(PERL_FORMAT[w]) + ', split)')}"
                     f" {text} > {out('perl')}",
                     out("perl"), family="perl pack"),
                Tool(f"python array {PYTHON_TYPECODE[case.name]}",
                     f"python3 -c {q(PYTHON_CONVERT)} {PYTHON_TYPECODE[case.name]}"
                     f" {text} {out('python')}",
                     out("python"), family="python array"),
            ]
        tools.append(Tool("cat > /dev/null", f"cat {text} > /dev/null", None))
        # The output's bytes written as the threaded run writes them, while
        # its threads read the input: what the file run cannot beat.
        size = (data / case.expected).stat().st_size
        tools.append(Tool("write floor", f"{q(bin_dir / 'write_floor')} {text} {out('floor')} {size}",
                          out("floor"), checked=False))
        # The pipe from cat read and nothing done with it: what the keyboard
        # run from a pipe cannot beat.
        tools.append(Tool("pipe floor", f"cat {text} | {q(bin_dir / 'pipe_floor')}", None,
                          pipeline=True))
        case.tools = tools
    return inputs


def fail(message: str) -> None:
    print(f"\nFAILED: {message}", file=sys.stderr)
    sys.exit(1)


def first_difference(a: Path, b: Path) -> int | None:
    """Offset of the first byte where the files differ (a shorter file differs
    at its end), or None when they are equal."""
    offset = 0
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            ca, cb = fa.read(1 << 20), fb.read(1 << 20)
            if ca != cb:
                for i, (x, y) in enumerate(zip(ca, cb)):
                    if x != y:
                        return offset + i
                return offset + min(len(ca), len(cb))
            if not ca:
                return None
            offset += len(ca)


def describe_difference(a: Path, b: Path, width: int) -> str | None:
    at = first_difference(a, b)
    if at is None:
        return None
    sizes = f"{a.stat().st_size} and {b.stat().st_size} bytes"
    return f"{a.name} and {b.name} differ at byte {at} (element {at // width}); sizes {sizes}"


def check(inputs: list[Input], data: Path) -> None:
    """Runs every command once and compares the outputs: zorbel against the
    generator's answer, every peer against zorbel. A benchmark of programs
    that disagree would compare different work."""
    (data / "out").mkdir(exist_ok=True)
    for case in inputs:
        for tool in case.tools:
            command = tool.check_command or tool.command
            done = subprocess.run(command, shell=True, cwd=data,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if done.returncode != 0:
                fail(f"{tool.name} on {case.text} exited with {done.returncode}:\n"
                     f"  {command}\n{done.stderr.decode(errors='replace')}")
        zorbel_out = data / case.tools[0].output
        problems = []
        notes = []
        for tool in case.tools:
            if not tool.checked:
                continue
            kept = tool.output or checked_output(tool)
            if kept is None:
                continue
            reference = data / case.expected if tool.is_zorbel else zorbel_out
            difference = describe_difference(data / kept, reference, case.width)
            if difference is None:
                continue
            if tool.is_zorbel or case.in_range:
                problems.append(f"{tool.name}: {difference}")
            else:
                notes.append(f"{tool.name}: {difference}")
        status = "all outputs equal" if not problems else "MISMATCH"
        print(f"  {case.text:<11} {status}")
        for note in notes:
            print(f"    note (not required to agree here): {note}")
        if problems:
            fail(f"outputs differ on {case.text}:\n    " + "\n    ".join(problems))


def checked_output(tool: Tool) -> str | None:
    """Where the check command of a pipeline that throws its output away
    keeps it."""
    if not tool.check_command:
        return None
    return tool.check_command.rsplit("> ", 1)[1]


def timed_commands(case: Input, cpu: int) -> list[Tool]:
    """Every command as it is and held to one processor, side by side in one
    paired run."""
    return [variant for tool in case.tools for variant in (tool, on_one_core(tool, cpu))]


def fresh_output(tool: Tool) -> str:
    """The untimed step before each run: the tool's output from the run
    before is removed, so that every run writes a new file. Overwriting
    would also time the file system freeing the old file's pages, and
    writing back what of them was still in memory; that would be the same
    for every tool, and large beside zorbel's own time."""
    return f"rm -f {q(tool.output)}" if tool.output is not None else "true"


def time_with_hyperfine(case: Input, data: Path, report: Path, runs: int,
                        warmup: int, cpu: int) -> Path:
    log = report.with_suffix(".log")
    command = ["hyperfine", "--warmup", str(warmup), "--runs", str(runs),
               "--style", "basic", "--export-json", str(report)]
    for tool in timed_commands(case, cpu):
        command += ["--command-name", tool.name, "--prepare", fresh_output(tool), tool.command]
    with open(log, "w") as sink:
        done = subprocess.run(command, cwd=data, stdout=sink, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        fail(f"hyperfine failed on {case.text}; its output is in {log}:\n"
             + log.read_text()[-3000:])
    return report


def time_with_own_harness(case: Input, data: Path, report: Path, runs: int,
                          warmup: int, cpu: int) -> Path:
    """Round-robin over the commands, so that a slow spell of the machine
    hits every command alike; the median of each command is reported."""
    tools = timed_commands(case, cpu)
    times: dict[str, list[float]] = {tool.name: [] for tool in tools}
    for round_number in range(warmup + runs):
        for tool in tools:
            if tool.output is not None:
                (data / tool.output).unlink(missing_ok=True)
            start = time.perf_counter()
            done = subprocess.run(tool.command, shell=True, cwd=data,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            elapsed = time.perf_counter() - start
            if done.returncode != 0:
                fail(f"{tool.name} on {case.text} exited with {done.returncode}")
            if round_number >= warmup:
                times[tool.name].append(elapsed)
    report.write_text(json.dumps({"results": [
        {"command": name, "median": statistics.median(values),
         "mean": statistics.mean(values), "min": min(values), "max": max(values),
         "times": values}
        for name, values in times.items()]}, indent=2))
    return report


def peak_memory_kib(command: str, data: Path, bin_dir: Path) -> tuple[int, str]:
    """Peak resident memory of the command in KiB, measured by peak_rss, and
    how it was measured."""
    report = data / "out" / "peak_rss.txt"
    done = subprocess.run([str(bin_dir / "peak_rss"), str(report), "/bin/sh", "-c",
                           "exec " + command], cwd=data,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if done.returncode != 0:
        fail(f"{command} exited with {done.returncode}:\n{done.stderr.decode(errors='replace')}")
    kib, how = report.read_text().split()
    return int(kib), MEASURED_BY[how]


@dataclass
class SmallInput:
    name: str
    description: str
    text: bytes
    values: list[int]

    @property
    def file(self) -> str:
        return f"startup-{self.name}.txt"

    def output(self, tool: str) -> str:
        return f"out/startup-{self.name}.{tool}.bin"


def small_inputs() -> list[SmallInput]:
    """The sizes most real inputs have, where the time goes to starting the
    process rather than to converting: one number, and 100 kB of 16-bit
    values in lines of 16, from a fixed seed."""
    draw = random.Random(16)
    values: list[int] = []
    lines: list[str] = []
    size = 0
    while True:
        row = [draw.randint(-32768, 32767) for _ in range(16)]
        line = " ".join(map(str, row)) + "\n"
        if size + len(line) > 100_000:
            break
        values += row
        lines.append(line)
        size += len(line)
    return [SmallInput("1", "one number", b"42\n", [42]),
            SmallInput("100k", f"{size / 1000:.0f} kB", "".join(lines).encode(), values)]


def startup_tools(case: SmallInput, zorbel: Path, others: list[tuple[str, Path]],
                  cpu: int) -> list[Tool]:
    """Every command of one input's start-up row, as it is and held to one
    processor. None needs a shell, which hyperfine -N then leaves out: at these
    sizes the noise of the shell it would start and subtract again is as large
    as what is measured. cat's output goes to /dev/null, where hyperfine and
    the own harness send every command's."""
    builds = [("zorbel file", "zorbel", zorbel)]
    builds += [(f"zorbel file ({label})", "zorbel-" + label, path) for label, path in others]
    tools = [Tool(name, f"{q(path)} .{case.output(tag)} ,{case.file} /s2", case.output(tag), True)
             for name, tag, path in builds]
    # cp writes a fresh file as zorbel does: on some processors of some
    # machines that alone takes longer than all the rest of such a run.
    tools += [Tool("cp to a new file", f"cp {case.file} {case.output('cp')}", case.output("cp")),
              Tool("cat > /dev/null", f"cat {case.file}", None), Tool("true", "true", None)]
    return [variant for tool in tools for variant in (tool, on_one_core(tool, cpu))]


def check_startup_bytes(case: SmallInput, tools: list[Tool], data: Path) -> None:
    expected = struct.pack(f"<{len(case.values)}h", *case.values)
    for tool in tools:
        if not tool.is_zorbel or tool.name.endswith(ONE_CORE):
            continue
        done = subprocess.run(shlex.split(tool.command), cwd=data,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if done.returncode != 0 or (data / tool.output).read_bytes() != expected:
            fail(f"{tool.name} on {case.file} exited with {done.returncode} or wrote other"
                 f" bytes:\n  {tool.command}\n" + done.stderr.decode(errors="replace"))


def startup_times_with_hyperfine(tools: list[Tool], data: Path, stem: Path, runs: int,
                                 warmup: int) -> dict[str, list[float]]:
    """hyperfine runs one command's runs one after another: it is called for
    STARTUP_ROUNDS turns of a share of the runs each, and every command's times
    are pooled, so that a busy spell of the machine falls on all of them alike,
    as it does in the own harness."""
    turns = max(1, min(STARTUP_ROUNDS, runs // 2))  # two runs a turn at least
    times: dict[str, list[float]] = {tool.name: [] for tool in tools}
    for turn in range(1, turns + 1):
        report = stem.with_name(f"{stem.name}.turn{turn}.json")
        share = runs // turns + (1 if turn <= runs % turns else 0)
        command = ["hyperfine", "-N", "--warmup", str(warmup if turn == 1 else 1), "--runs",
                   str(share), "--style", "basic", "--export-json", str(report)]
        for tool in tools:
            command += ["--command-name", tool.name, "--prepare", fresh_output(tool), tool.command]
        log = report.with_suffix(".log")
        with open(log, "w") as sink:
            if subprocess.run(command, cwd=data, stdout=sink,
                              stderr=subprocess.STDOUT).returncode != 0:
                fail(f"hyperfine failed; its output is in {log}:\n" + log.read_text()[-3000:])
        for result in json.loads(report.read_text())["results"]:
            times[result["command"]] += result["times"]
    return times


def startup_times_with_own_harness(tools: list[Tool], data: Path, runs: int,
                                   warmup: int) -> dict[str, list[float]]:
    times: dict[str, list[float]] = {tool.name: [] for tool in tools}
    for round_number in range(warmup + runs):
        for tool in tools:
            if tool.output is not None:
                (data / tool.output).unlink(missing_ok=True)
            start = time.perf_counter()
            subprocess.run(shlex.split(tool.command), cwd=data, stdout=subprocess.DEVNULL)
            if round_number >= warmup:
                times[tool.name].append(time.perf_counter() - start)
    return times


def page_faults(tool: Tool, data: Path, runs: int = STARTUP_FAULT_RUNS) -> int:
    """The median of the minor page faults of the command's own process over
    a few runs, each on a fresh output: the pages a start maps and first
    touches, which for a run this short are much of its time. Started
    without a shell, whose faults would be counted with the command's."""
    counts = []
    for _ in range(runs):
        if tool.output is not None:
            (data / tool.output).unlink(missing_ok=True)
        process = subprocess.Popen(shlex.split(tool.command), cwd=data, stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        if process.returncode != 0:
            fail(f"{tool.name} exited with {process.returncode}: {tool.command}")
        counts.append(usage.ru_minflt)
    return int(statistics.median(counts))


def time_in_turns(tools: list[Tool], folder: Path, report: Path, runs: int,
                  harness: str) -> None:
    """Times short commands in turns with each other and writes their times,
    with each one's median, to `report`."""
    if harness == "hyperfine":
        times = startup_times_with_hyperfine(tools, folder, report.with_suffix(""), runs,
                                             STARTUP_WARMUP)
    else:
        times = startup_times_with_own_harness(tools, folder, runs, STARTUP_WARMUP)
    report.write_text(json.dumps({"results": [
        {"command": name, "median": statistics.median(values), "times": values}
        for name, values in times.items()]}, indent=2))


def time_startup(inputs: list[SmallInput], zorbel: Path, others: list[tuple[str, Path]],
                 data: Path, results: Path, runs: int, cpu: int,
                 harness: str) -> tuple[dict[str, dict[str, float]], dict[str, dict[str, int]]]:
    """Writes the small inputs, checks zorbel's bytes for them and times each
    input's commands in one paired run; the medians by input and command, and
    the page faults of the commands as they are (not held to one processor,
    where taskset's own would be counted)."""
    medians = {}
    faults = {}
    (data / "out").mkdir(exist_ok=True)
    for case in inputs:
        (data / case.file).write_bytes(case.text)
        tools = startup_tools(case, zorbel, others, cpu)
        check_startup_bytes(case, tools, data)
        print(f"Timing start-up on {case.file} ({len(tools)} commands, {STARTUP_WARMUP} warm-up"
              f" + {runs} runs each, {harness})...", flush=True)
        report = results / f"startup-{case.name}.json"
        time_in_turns(tools, data, report, runs, harness)
        medians[case.name] = case_medians(report)
        faults[case.name] = {tool.name: page_faults(tool, data) for tool in tools
                             if not tool.name.endswith(ONE_CORE)}
    return medians, faults


def summarise_startup(inputs: list[SmallInput], medians: dict[str, dict[str, float]],
                      faults: dict[str, dict[str, int]], runs: int) -> list[str]:
    names = [name for name in medians[inputs[0].name] if not name.endswith(ONE_CORE)]
    rows = [["start-up", "tool", "median ms", "x cat", "1 core ms", "1 core x cat",
             "page faults"]]
    for case in inputs:
        times = medians[case.name]
        cat, cat_one_core = times["cat > /dev/null"], times["cat > /dev/null" + ONE_CORE]
        for n, name in enumerate(names):
            rows.append([f"{case.file} ({case.description})" if n == 0 else "", name,
                         f"{times[name] * 1e3:.3f}", f"{times[name] / cat:.2f}",
                         f"{times[name + ONE_CORE] * 1e3:.3f}",
                         f"{times[name + ONE_CORE] / cat_one_core:.2f}",
                         str(faults[case.name][name])])
    return ["", f"Start-up: {runs} runs of each command in turns with the others, medians;"
            " every zorbel run writes a fresh output."] + format_table(rows, {2, 3, 4, 5, 6}) + \
        ["x cat:    the command's median over cat's, in the same paired run.",
         f"page faults: minor faults of the command's process, median of {STARTUP_FAULT_RUNS} runs."]


def size_tools(sizes: Path, zorbel: Path, others: list[tuple[str, Path]],
               cpu: int) -> list[tuple[int, list[Tool]]]:
    """The file run of every build on each input of the size sweep, as it is
    and held to one processor, by the size of the output it writes."""
    by_size = []
    for folder in sorted((p for p in sizes.iterdir() if p.name.isdigit()), key=lambda p: int(p.name)):
        size = (folder / "i32.expect").stat().st_size
        builds = [("zorbel", "", zorbel)] + [(f"zorbel ({label})", "-" + label, path)
                                             for label, path in others]
        tools = [Tool(f"{name} {size}", f"{q(path)} .{folder.name}/out{tag}.bin"
                      f" ,{folder.name}/i32.txt /s4", f"{folder.name}/out{tag}.bin", True)
                 for name, tag, path in builds]
        by_size.append((size, [v for tool in tools for v in (tool, on_one_core(tool, cpu))]))
    return by_size


def time_sizes(sizes: Path, zorbel: Path, others: list[tuple[str, Path]], results: Path,
               runs: int, cpu: int, harness: str) -> list[str]:
    """Times the file run on outputs from 64 KB to 8 MB, every size and build
    in one paired run, and tells how the time grows: from one size to the
    next it should grow about as the output does, with no step between."""
    by_size = size_tools(sizes, zorbel, others, cpu)
    tools = [tool for _, group in by_size for tool in group]
    for tool in tools:
        if tool.name.endswith(ONE_CORE):
            continue
        done = subprocess.run(shlex.split(tool.command), cwd=sizes,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        expected = sizes / Path(tool.output).parent / "i32.expect"
        if done.returncode != 0 or describe_difference(sizes / tool.output, expected, 4):
            fail(f"{tool.name} exited with {done.returncode} or wrote other bytes:\n"
                 f"  {tool.command}\n" + done.stderr.decode(errors="replace"))
    print(f"Timing the output sizes ({len(tools)} commands, {runs} runs each, {harness})...",
          flush=True)
    report = results / "sizes.json"
    time_in_turns(tools, sizes, report, runs, harness)
    medians = case_medians(report)
    builds = ["zorbel"] + [f"zorbel ({label})" for label, _ in others]
    rows = [["output bytes", "build", "median ms", "x previous", "x bytes", "1 core ms",
             "1 core x previous"]]
    previous: dict[str, tuple[int, float, float]] = {}
    for size, _ in by_size:
        for n, build in enumerate(builds):
            here, one = medians[f"{build} {size}"], medians[f"{build} {size}{ONE_CORE}"]
            before = previous.get(build)
            rows.append([str(size) if n == 0 else "", build, f"{here * 1e3:.3f}",
                         f"{here / before[1]:.3f}" if before else "",
                         f"{size / before[0]:.3f}" if before else "",
                         f"{one * 1e3:.3f}", f"{one / before[2]:.3f}" if before else ""])
            previous[build] = (size, here, one)
    return ["", f"Output sizes: the file run of i32 inputs at /s4, {runs} runs of each command"
            " in turns with the others, medians; every run writes a fresh output."] + \
        format_table(rows, {0, 2, 3, 4, 5, 6}) + \
        ["x previous: the median over the one of the size before; x bytes: the same for the"
         " output's size. A step shows as an x previous well above x bytes."]


def cpu_name() -> str:
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or platform.machine()


def format_table(rows: list[list[str]], right: set[int]) -> list[str]:
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    lines = []
    for n, row in enumerate(rows):
        cells = [cell.rjust(widths[i]) if i in right else cell.ljust(widths[i])
                 for i, cell in enumerate(row)]
        lines.append("  ".join(cells).rstrip())
        if n == 0:
            lines.append("  ".join("-" * w for w in widths))
    return lines


def least_disturbed(rounds: list[Path], report: Path) -> Path:
    """For each command, the round with the lowest median. A spell in which
    the machine runs other work slows one round of a command as a whole (the
    runs of one command follow each other), so that the same commands can
    differ by half again from round to round; the quietest round of each is
    the one that tells what the command costs."""
    best: dict[str, dict] = {}
    for path in rounds:
        for result in json.loads(path.read_text())["results"]:
            name = result["command"]
            if name not in best or result["median"] < best[name]["median"]:
                best[name] = result
    report.write_text(json.dumps({"results": list(best.values())}, indent=2))
    return report


def case_medians(report: Path) -> dict[str, float]:
    return {r["command"]: r["median"] for r in json.loads(report.read_text())["results"]}


def write_chart(inputs: list[Input], data: Path, reports: dict[str, Path], results: Path,
                title: str) -> Path | None:
    """A bar chart of MB/s per tool and input, on all processors and on one,
    drawn by gnuplot as SVG beside the table; None when gnuplot is missing."""
    if shutil.which("gnuplot") is None:
        return None
    families = []
    for case in inputs:
        families += [tool.family for tool in case.tools if tool.family not in families]
    rows = ["input " + " ".join(json.dumps(family) for family in families)]
    for variant in ("", ONE_CORE):
        for case in inputs:
            size_mb = (data / case.text).stat().st_size / 1e6
            medians = case_medians(reports[case.name])
            by_family = {tool.family: size_mb / medians[tool.name + variant]
                         for tool in case.tools}
            cells = [f"{by_family[family]:.1f}" if family in by_family else "-"
                     for family in families]
            rows.append(f"{case.name} " + " ".join(cells))
    table = results / "chart.dat"
    table.write_text("\n".join(rows) + "\n")
    chart = results / "summary.svg"
    columns = len(families) + 1
    halves = len(inputs)
    script = f"""
set terminal svg size 1100,760 dynamic font "sans,11"
set output {json.dumps(str(chart))}
set datafile missing "-"
set style data histogram
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set logscale y
set yrange [1:*]
set ylabel "MB/s of input text (log scale)"
set grid ytics
set key outside right top
set multiplot layout 2,1 title {json.dumps(title)}
set title "all processors"
plot for [i=2:{columns}] {json.dumps(str(table))} every ::0::{halves - 1} using i:xtic(1) title columnheader(i)
set title "one processor (taskset)"
plot for [i=2:{columns}] {json.dumps(str(table))} every ::{halves}::{2 * halves - 1} using i:xtic(1) title columnheader(i)
unset multiplot
"""
    done = subprocess.run(["gnuplot"], input=script, text=True, stderr=subprocess.PIPE)
    if done.returncode != 0:
        fail(f"gnuplot failed:\n{done.stderr}")
    return chart


def summarise(inputs: list[Input], data: Path, reports: dict[str, Path],
              memory: dict[str, dict[str, tuple[int, str]]],
              memory_floor: tuple[int, str],
              header: list[str], cpu: int) -> list[str]:
    rows = [["input", "MB", "tool", "median s", "MB/s", "1 core s", "1 core MB/s", "zorbel x",
             "vs cat"]]
    for case in inputs:
        size_mb = (data / case.text).stat().st_size / 1e6
        medians = case_medians(reports[case.name])
        zorbel = medians["zorbel file"]
        floor = medians["cat > /dev/null"]
        for n, tool in enumerate(case.tools):
            median = medians[tool.name]
            one_core = medians[tool.name + ONE_CORE]
            rows.append([
                f"{case.text} /s{case.width}" if n == 0 else "",
                f"{size_mb:.1f}" if n == 0 else "",
                tool.name,
                f"{median:.4f}",
                f"{size_mb / median:.1f}",
                f"{one_core:.4f}",
                f"{size_mb / one_core:.1f}",
                f"{median / zorbel:.2f}",
                f"{floor / median:.4f}",
            ])
    lines = header + [""] + format_table(rows, {1, 3, 4, 5, 6, 7, 8})
    lines += [
        "",
        f"1 core:   the same command held to CPU {cpu} with taskset, in the same paired run.",
        "zorbel x: how many times faster zorbel's file run is than the tool "
        "(its median over zorbel's).",
        "vs cat:   the tool's throughput as a fraction of reading the file with cat.",
        "",
        f"zorbel peak resident memory ({memory_floor[1]}; `true` measured the same way:"
        f" {memory_floor[0] / 1024:.2f} MiB):",
    ]
    mem_rows = [["input", "file run", "keyboard run"]]
    for case in inputs:
        mem_rows.append([case.text] + [f"{memory[case.name][run][0] / 1024:.2f} MiB"
                                       for run in ("zorbel file", "zorbel keyboard")])
    return lines + format_table(mem_rows, {1, 2})


def machine_line() -> str:
    return f"{cpu_name()}, {os.cpu_count()} logical CPUs, {platform.system()} {platform.release()}"


def startup_only(zorbel: Path, others: list[tuple[str, Path]], data: Path, results: Path,
                 args: argparse.Namespace) -> None:
    small = small_inputs()
    startup, faults = time_startup(small, zorbel, others, data, results, args.startup_runs,
                                   args.cpu, args.harness)
    lines = [f"zorbel {zorbel}" + "".join(f"; {label}: {path}" for label, path in others),
             machine_line()]
    lines += summarise_startup(small, startup, faults, args.startup_runs)
    (results / "summary.txt").write_text("\n".join(lines) + "\n")
    print()
    print("\n".join(lines))
    print(f"\nRaw timings: {results}/startup-*.json")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--zorbel", type=Path, required=True)
    parser.add_argument("--also", action="append", default=[], metavar="LABEL=PATH",
                        help="another build of zorbel to time beside it")
    parser.add_argument("--bin", type=Path, required=True, help="the compiled peers")
    parser.add_argument("--data", type=Path, required=True, help="inputs and their answers")
    parser.add_argument("--results", type=Path, required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--rounds", type=int, default=1,
                        help="time every input this many times, keeping each command's best")
    parser.add_argument("--harness", choices=("hyperfine", "own"), default="hyperfine")
    parser.add_argument("--values", type=int, required=True, help="values per input, for the header")
    parser.add_argument("--cpu", type=int, default=0, help="the processor of the one-core runs")
    parser.add_argument("--startup-runs", type=int, default=300,
                        help="runs of each command of the start-up row")
    parser.add_argument("--sizes", type=Path, default=None,
                        help="the inputs of the output-size sweep, one folder each")
    parser.add_argument("--size-runs", type=int, default=60,
                        help="runs of each command of the output-size sweep")
    parser.add_argument("--sizes-only", action="store_true",
                        help="time the output-size sweep alone")
    parser.add_argument("--startup-only", action="store_true",
                        help="time the start-up row alone, with none of the large inputs")
    args = parser.parse_args()

    zorbel = args.zorbel.resolve()
    data = args.data.resolve()
    results = args.results.resolve()
    results.mkdir(parents=True, exist_ok=True)
    others = []
    for also in args.also:
        label, _, path = also.partition("=")
        if not label or not path or not label.isalnum():
            fail(f"--also takes LABEL=PATH with a plain label, not {also!r}")
        others.append((label, Path(path).resolve()))
    if args.startup_only:
        startup_only(zorbel, others, data, results, args)
        return
    if args.sizes_only:
        if args.sizes is None:
            fail("--sizes-only needs --sizes")
        lines = [f"zorbel {zorbel}" + "".join(f"; {label}: {path}" for label, path in others),
                 machine_line()]
        lines += time_sizes(args.sizes.resolve(), zorbel, others, results, args.size_runs,
                            args.cpu, args.harness)
        (results / "summary.txt").write_text("\n".join(lines) + "\n")
        print("\n".join(lines))
        return
    inputs = build_inputs(zorbel, args.bin.resolve(), data, others)

    print("Checking that all outputs agree:")
    check(inputs, data)

    timer = time_with_hyperfine if args.harness == "hyperfine" else time_with_own_harness
    rounds: dict[str, list[Path]] = {case.name: [] for case in inputs}
    # Round after round over all the inputs, so that the rounds of one input
    # lie far apart in time.
    for number in range(1, args.rounds + 1):
        for case in inputs:
            of_rounds = f" (round {number} of {args.rounds})" if args.rounds > 1 else ""
            print(f"Timing {case.text}{of_rounds} ({2 * len(case.tools)} commands,"
                  f" {args.warmup} warm-up + {args.runs} runs each, {args.harness})...", flush=True)
            name = case.name if args.rounds == 1 else f"{case.name}.round{number}"
            rounds[case.name].append(
                timer(case, data, results / f"{name}.json", args.runs, args.warmup, args.cpu))
    reports = {case.name: rounds[case.name][0] if args.rounds == 1 else
               least_disturbed(rounds[case.name], results / f"{case.name}.json")
               for case in inputs}
    small = small_inputs()
    startup, faults = time_startup(small, zorbel, others, data, results, args.startup_runs,
                                   args.cpu, args.harness)

    bin_dir = args.bin.resolve()
    memory = {}
    for case in inputs:
        memory[case.name] = {tool.name: peak_memory_kib(tool.command, data, bin_dir)
                             for tool in case.tools if tool.is_zorbel and not tool.pipeline}
    memory_floor = peak_memory_kib("true", data, bin_dir)

    header = [
        f"zorbel {zorbel}" + "".join(f"; {label}: {path}" for label, path in others),
        f"{args.values} values per input; {args.warmup} warm-up and {args.runs} timed runs"
        f" per command ({args.harness}); medians"
        + (f", each command's lowest of {args.rounds} rounds" if args.rounds > 1 else ""),
        machine_line(),
    ]
    lines = summarise(inputs, data, reports, memory, memory_floor, header, args.cpu)
    lines += summarise_startup(small, startup, faults, args.startup_runs)
    if args.sizes is not None:
        lines += time_sizes(args.sizes.resolve(), zorbel, others, results, args.size_runs,
                            args.cpu, args.harness)
    (results / "summary.txt").write_text("\n".join(lines) + "\n")
    print()
    print("\n".join(lines))
    chart = write_chart(inputs, data, reports, results, f"zorbel and its peers, {cpu_name()}")
    print(f"\nChart: {chart}" if chart else "\nNo chart: gnuplot is not installed"
          " (Debian: apt-get install -y gnuplot-nox).")
    print(f"\nRaw timings: {results}/*.json")


if __name__ == "__main__":
    main()
