#!/usr/bin/env python3
"""Drives the zsh or the fish completion of zorbel through the shell itself.

    tests/shell_completion_test.py zsh FOLDER   # FOLDER holds _zorbel
    tests/shell_completion_test.py fish FOLDER  # FOLDER holds zorbel.fish

The folder is put where the shell looks for completions, so that the file is
found by its name, as once installed. zsh runs interactively on a terminal:
the test types each word and presses Tab, with menu completion on, until the
matches come round again, and reads the command line after each press. fish
answers `complete -C` with the candidates its own engine finds.
"""
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile

# The word typed, the words before it, and the completions wanted, as the
# names are (zsh's command line shows them quoted); a fourth item is fish's
# own, where it differs.
CASES = [
    (".o", [], [".out.bin"]),
    (",in", [], [",in.txt", ",input two.txt"]),
    (",input\\ t", [], [",input two.txt"]),
    (".s", [], [".sub/"]),
    (".sub/", [], [".sub/deep.txt"]),
    (",./s", [], [",./sub/"]),
    # A name that begins with a dot is typed behind the prefix's own.
    ("..h", [], ["..hidden"]),
    (".", [], [".-x", ".in.txt", ".input two.txt", ".out.bin", ".sub/"]),
    (".o", ["/s2", ",in.txt"], [".out.bin"]),
    (".nothing", [], []),
    ("/s", [], ["/s1", "/s2", "/s4"]),
    ("/S", [], ["/S1", "/S2", "/S4"]),
    ("/", [], ["/if", "/s1", "/s2", "/s4"]),
    ("-", [], ["-?", "-help", "-usage"]),
    ("-h", [], ["-help"]),
    # fish hides a candidate that begins with a dot until a dot is typed.
    ("", [], [",", "-?", "-help", "-usage", ".", "/if", "/s1", "/s2", "/s4"],
     [",", "-?", "-help", "-usage", "/if", "/s1", "/s2", "/s4"]),
]

# A hang of the shell fails the test instead of stopping it forever.
PATIENCE_SECONDS = 60


def make_files(folder):
    os.mkdir(os.path.join(folder, "sub"))
    # -x is a name that a word list, left to the shell's pattern matching,
    # or a command given it without --, would take for something else.
    for name in ["in.txt", "input two.txt", "out.bin", ".hidden", "-x", "sub/deep.txt"]:
        open(os.path.join(folder, name), "w").close()


def zsh_quoted(name):
    return name.replace(" ", "\\ ").replace("?", "\\?")


class Zsh:
    def __init__(self, completions, folder, home):
        reports, self.report_end = os.pipe()
        os.set_inheritable(self.report_end, True)
        with open(os.path.join(home, ".zshrc"), "w") as rc:
            rc.write(
                f"fpath=({completions} $fpath)\n"
                "autoload -Uz compinit && compinit -u -D\n"
                "setopt menu_complete\n"
                "PS1='> '\n"
                f"report_line() {{ print -r -- \"<$BUFFER>\" >&{self.report_end} }}\n"
                "zle -N report_line\n"
                "bindkey '^T' report_line\n"
            )
        self.pid, self.terminal = pty.fork()
        if self.pid == 0:
            os.chdir(folder)
            os.environ.update(ZDOTDIR=home, HOME=home, TERM="dumb")
            os.execvp("zsh", ["zsh", "-i"])
        os.close(self.report_end)
        self.reports = reports
        self.pending = b""

    def type(self, text):
        os.write(self.terminal, text.encode())

    def line(self):
        while b"\n" not in self.pending:
            ready, _, _ = select.select([self.reports, self.terminal], [], [], PATIENCE_SECONDS)
            if not ready:
                raise TimeoutError("zsh gave no answer")
            if self.terminal in ready:
                os.read(self.terminal, 65536)  # the echo and the prompts
            if self.reports in ready:
                chunk = os.read(self.reports, 65536)
                if not chunk:
                    raise EOFError("zsh ended")
                self.pending += chunk
        text, self.pending = self.pending.split(b"\n", 1)
        return text.decode()[1:-1]

    def complete(self, before, word, wanted):
        start = " ".join(["zorbel", *before, ""])
        self.type(start + word)
        lines = []
        for _ in range(max(len(wanted), 1) + 1):
            self.type("\t\x14")
            lines.append(self.line())
        self.type("\x15")  # the line is emptied for the next case
        if not wanted:
            return [] if all(line == start + word for line in lines) else lines
        if len(wanted) == 1:
            # A name is closed by a space, a folder left open.
            closed = "" if wanted[0].endswith("/") else " "
            return [zsh_quoted(wanted[0])] if lines[0] == start + zsh_quoted(wanted[0]) + closed else lines
        # Each press gives the next match, and the last press the first again.
        if lines[-1] != lines[0] or len(set(lines[:-1])) != len(wanted):
            return lines
        return sorted(line[len(start) :] for line in lines[:-1])

    def expected(self, wanted):
        if len(wanted) == 1:
            return [zsh_quoted(wanted[0])]
        return sorted(zsh_quoted(name) for name in wanted)

    def close(self):
        os.close(self.terminal)
        os.kill(self.pid, 9)
        os.waitpid(self.pid, 0)


class Fish:
    def __init__(self, completions, folder, home):
        self.completions, self.folder, self.home = completions, folder, home
        # fish loads a command's completions only once the command is found.
        self.bin = os.path.join(home, "bin")
        os.mkdir(self.bin)
        stub = os.path.join(self.bin, "zorbel")
        with open(stub, "w") as program:
            program.write("#!/bin/sh\n")
        os.chmod(stub, 0o755)

    def complete(self, before, word, wanted):
        line = " ".join(["zorbel", *before, word])
        script = f"set fish_complete_path {self.completions} $fish_complete_path; complete -C {quote_fish(line)}"
        run = subprocess.run(
            ["fish", "--no-config", "-c", script],
            cwd=self.folder,
            env={**os.environ, "PATH": self.bin + os.pathsep + os.environ["PATH"], "HOME": self.home, "XDG_CONFIG_HOME": self.home, "XDG_DATA_HOME": self.home},
            capture_output=True,
            text=True,
            timeout=PATIENCE_SECONDS,
        )
        if run.returncode != 0 or run.stderr:
            return [f"status {run.returncode}: {run.stderr}"]
        return sorted(candidate.split("\t")[0] for candidate in run.stdout.splitlines())

    def expected(self, wanted):
        return sorted(wanted)

    def close(self):
        pass


def quote_fish(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


def main():
    shell, completions = sys.argv[1], os.path.abspath(sys.argv[2])
    if shutil.which(shell) is None:
        print(f"{shell} is needed (Debian package {shell})")
        return 1
    folder = tempfile.mkdtemp()
    home = tempfile.mkdtemp()
    try:
        make_files(folder)
        driver = {"zsh": Zsh, "fish": Fish}[shell](completions, folder, home)
        failures = 0
        try:
            for word, before, wanted, *own in CASES:
                if own and shell == "fish":
                    wanted = own[0]
                got = driver.complete(before, word, wanted)
                if got != driver.expected(wanted):
                    print(f"FAIL: {shell}: zorbel {' '.join(before)} {word}<TAB> gave {got}, not {driver.expected(wanted)}")
                    failures += 1
        finally:
            driver.close()
    finally:
        shutil.rmtree(folder)
        shutil.rmtree(home)
    if failures:
        print(f"{failures} failed")
        return 1
    print(f"ok: {shell} completion")
    return 0


if __name__ == "__main__":
    sys.exit(main())
