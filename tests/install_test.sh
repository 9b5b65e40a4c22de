#!/usr/bin/env bash
# Installs the build into a scratch prefix and uses what landed there: the
# tool converts, its manual page renders without a warning, and its bash, zsh
# and fish completions complete.
set -euo pipefail
build=$1
source=$(cd "$(dirname "$0")/.." && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/zorbel"
test -f "$prefix/share/man/man1/zorbel.1.gz"
bash "$source/tests/completion_test.sh" "$prefix/share/bash-completion/completions/zorbel" >/dev/null
python3 "$source/tests/shell_completion_test.py" zsh "$prefix/share/zsh/site-functions" >/dev/null
python3 "$source/tests/shell_completion_test.py" fish "$prefix/share/fish/vendor_completions.d" >/dev/null

cd "$prefix"
printf '1 -2 300 end\n' | bin/zorbel .out.bin /s2 >/dev/null
[[ $(od -An -t x1 -v out.bin | tr -d ' \n') == 0100feff2c01 ]]
gzip -dc share/man/man1/zorbel.1.gz >zorbel.1
bash "$source/docs/check_man.sh" zorbel.1
