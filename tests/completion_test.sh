#!/usr/bin/env bash
# Drives the bash completion as bash does: the words of the command line in
# COMP_WORDS, the one being completed in COMP_CWORD, the answer in COMPREPLY.
#
#   tests/completion_test.sh COMPLETION_SCRIPT
set -uo pipefail
script=$(realpath "$1")
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1
# A name with a blank, a folder, and a file whose name a word list left to
# the shell's pattern matching would take for -?.
mkdir sub
touch -- in.txt 'input two.txt' out.bin sub/deep.txt -x

# shellcheck source=/dev/null
source "$script"
function=$(complete -p zorbel | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
[[ -n $function ]] || { echo "FAIL: no completion for zorbel"; exit 1; }

# Only completion can call the real compopt; this one notes what it is asked.
compopt() { options+=" $*"; }

failures=0
check() {
  # check 'WANTED REPLY, SORTED' [nospace] -- WORDS...
  local wanted=$1 wanted_options=$2
  shift 3
  COMP_WORDS=(zorbel "$@")
  COMP_CWORD=$#
  COMP_LINE="zorbel $*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  options=""
  "$function" zorbel "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' ')
  if [[ $got != "$wanted" || $options != "${wanted_options:+ -o $wanted_options}" ]]; then
    echo "FAIL: zorbel $*<TAB> gave [$got]${options:+ with$options}, not [$wanted]${wanted_options:+ with -o $wanted_options}"
    ((failures++))
  fi
}

# wanted reply        nospace     the words, the last one being completed
check '.out.bin' ''             -- .o
check ',in.txt ,input\ two.txt' '' -- ,in
check ',input\ two.txt' ''      -- ',input\ t'
check '.sub/' nospace           -- .s
check '.sub/deep.txt' ''        -- .sub/
check ',./sub/' nospace         -- ,./s
check '.-x .in.txt .input\ two.txt .out.bin .sub/' '' -- /s2 ,in.txt .
check '' ''                     -- .nothing
check '/s1 /s2 /s4' ''          -- /s
check '/S1 /S2 /S4' ''          -- /S
check '/s2' ''                  -- /s2
check '/if /s1 /s2 /s4' ''      -- /
check '-\? -help -usage' ''     -- -
check '-help' ''                -- -h
check ', -\? -help -usage . /if /s1 /s2 /s4' '' -- ''
check '-\?' ''                  -- '-\?'

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "ok: completion"
