#!/usr/bin/env bash
# Peak memory and time of zorbel on two large inputs: one single word of
# 1 GiB, and 100 million short words. Memory must not grow with the input.
# Usage: bench/large_inputs.sh [ZORBEL]   (default: builds the release preset)
set -euo pipefail
cd "$(dirname "$0")/.."

tool=${1:-}
if [[ -z "$tool" ]]; then
  cmake --workflow --preset release >/dev/null
  tool=build/release/zorbel
fi
data=bench/data
mkdir -p "$data"

one_word=$data/one-word-1GiB.txt
short_words=$data/short-words-100M.txt
[[ -f $one_word ]] || { head -c $((1 << 30)) /dev/zero | tr '\0' '7' >"$one_word"; }
[[ -f $short_words ]] || {
  # 100 million words of one to three digits, a line break every 16.
  awk 'BEGIN { for (i = 0; i < 6250000; i++) {
    printf "%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d\n",
      i%10, i%100, i%1000, 7, 42, 305, 1, 9, 88, 123, 5, 60, 700, 2, 33, 444 } }' >"$short_words"
}

# GNU time reads the peak of the tool itself; a fork from a larger process
# would count that process's memory too.
if [[ ! -x /usr/bin/time ]]; then
  if [[ $(id -u) == 0 ]]; then apt-get install -y -qq time >/dev/null; else
    echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; fi
fi
peak() {  # prints "seconds, peak KiB" of one run
  /usr/bin/time -f "%e s, peak %M KiB" "$@" 2>&1 >/dev/null | tail -1
}

printf '%-28s %s\n' "input" "time and peak resident memory"
printf '%-28s %s\n' "1 GiB, one word (file run)" "$(peak "$tool" ".$data/out.bin" ",$one_word" /s4)"
printf '%-28s %s\n' "1 GiB, one word (keyboard)" "$(peak sh -c "\"$tool\" .$data/out.bin /s4 < $one_word")"
printf '%-28s %s\n' "100M short words (file run)" "$(peak "$tool" ".$data/out.bin" ",$short_words" /s2)"
printf '%-28s %s\n' "tiny input (file run)" "$(peak sh -c "echo 1 > $data/tiny.txt && \"$tool\" .$data/out.bin ,$data/tiny.txt")"
od -An -t d4 -v -N 4 "$data/out.bin" >/dev/null
rm -f "$data/out.bin"
