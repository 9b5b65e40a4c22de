#!/usr/bin/env python3
"""Paired, interleaved timing of whole commands, for comparisons on a busy machine.

Every round runs each command once, in an order that rotates from round to round, so that a
slow spell of the machine falls on all of them alike. Prints each command's median time and the
median of its per-round ratios to the first command.

    bench/paired.py [--rounds N] [--warmup N] [--prepare SHELL] NAME=COMMAND ...

Each COMMAND runs through /bin/sh, timed from its start to its end; --prepare runs, untimed,
before every command (to remove an output, say). A command that fails stops the run.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=30)
    parser.add_argument("--warmup", type=int, default=3)
    parser.add_argument("--prepare", default=None)
    parser.add_argument("commands", nargs="+", metavar="NAME=COMMAND")
    args = parser.parse_args()
    commands = []
    for given in args.commands:
        name, sep, command = given.partition("=")
        if not sep or not command:
            sys.exit(f"not NAME=COMMAND: {given}")
        commands.append((name, command))
    times = {name: [] for name, _ in commands}
    for round_number in range(args.warmup + args.rounds):
        turn = round_number % len(commands)
        for name, command in commands[turn:] + commands[:turn]:
            if args.prepare:
                subprocess.run(args.prepare, shell=True, check=True)
            start = time.perf_counter()
            ended = subprocess.run(["/bin/sh", "-c", command])
            took = time.perf_counter() - start
            if ended.returncode != 0:
                sys.exit(f"{name} failed with status {ended.returncode}")
            if round_number >= args.warmup:
                times[name].append(took)
    first = commands[0][0]
    print(f"{args.rounds} rounds; ratios are medians of per-round ratios to '{first}'")
    for name, _ in commands:
        ratios = [a / b for a, b in zip(times[name], times[first])]
        print(f"{statistics.median(times[name]) * 1e3:9.2f} ms  x{statistics.median(ratios):5.2f}"
              f"  {name}")


if __name__ == "__main__":
    main()
