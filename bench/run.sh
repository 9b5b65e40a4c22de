#!/usr/bin/env bash
# Throughput of zorbel against the programs people would write instead.
#
#   bench/run.sh [--values N | --quick] [--runs N] [--warmup N] [--rounds N] [--cpu N]
#                [--startup-runs N] [--startup-only] [--size-runs N] [--sizes-only]
#                [--own-harness]
#
# Builds the tool (or takes the binary named by ZORBEL), compiles the C and
# C++ peers and the input generator, generates the inputs from a fixed seed,
# checks that every program writes the same bytes, times them all on every
# processor and held to one beside cat and the write floor (the output
# written as the threaded run writes it, while threads read the input), times
# the start-up on a one-number file and a 100 kB file against cat and true,
# and the file run on outputs from 64 KB to 8 MB, prints the tables and draws
# a bar chart.
# Inputs live in bench/data/, timings and the chart in bench/results/.
set -euo pipefail

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_dir=$(cd "$bench_dir/.." && pwd)

values=10000000
runs=5
warmup=1
rounds=1
startup_runs=300
startup_only=()
sizes_only=()
size_runs=60
harness=hyperfine
cpu=0

usage() {
  sed -n '2,14s/^# \{0,1\}//p' "$0"
  cat <<'EOF'

  --values N     values in each input file (default 10000000)
  --quick        a small run for smoke testing: 100000 values, 3 runs, 50 start-up runs
  --runs N       timed runs of each command (default 5)
  --warmup N     untimed runs of each command first (default 1)
  --rounds N     time all the inputs N times over and keep, for each command,
                 the round with the lowest median (default 1)
  --cpu N        the processor of the one-core runs (default 0)
  --startup-runs N
                 runs of each command of the start-up row (default 300)
  --startup-only the start-up row alone: no large input is made or timed
  --size-runs N  runs of each command of the output-size sweep (default 60)
  --sizes-only   the output-size sweep alone: no large input is made or timed
  --own-harness  time with the built-in harness even when hyperfine is there
  ZORBEL=PATH    use this zorbel binary instead of building one
  ZORBEL_ALSO="LABEL=PATH ..."
                 other builds of zorbel, timed beside it in the same paired run
EOF
}

while [[ $# -gt 0 ]]; do
  case "$1" in
    --values) values=${2:?--values needs a count}; shift 2 ;;
    --quick) values=100000; runs=3; startup_runs=50; shift ;;
    --runs) runs=${2:?--runs needs a count}; shift 2 ;;
    --warmup) warmup=${2:?--warmup needs a count}; shift 2 ;;
    --rounds) rounds=${2:?--rounds needs a count}; shift 2 ;;
    --cpu) cpu=${2:?--cpu needs a processor number}; shift 2 ;;
    --startup-runs) startup_runs=${2:?--startup-runs needs a count}; shift 2 ;;
    --startup-only) startup_only=(--startup-only); shift ;;
    --size-runs) size_runs=${2:?--size-runs needs a count}; shift 2 ;;
    --sizes-only) sizes_only=(--sizes-only); shift ;;
    --own-harness) harness=own; shift ;;
    -h | --help) usage; exit 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
  esac
done
if ! [[ $values =~ ^[1-9][0-9]*$ && $runs =~ ^[1-9][0-9]*$ && $rounds =~ ^[1-9][0-9]*$ &&
  $startup_runs =~ ^[1-9][0-9]*$ && $size_runs =~ ^[1-9][0-9]*$ && $warmup =~ ^[0-9]+$ &&
  $cpu =~ ^[0-9]+$ ]]; then
  echo "run.sh: --values, --runs, --rounds, --startup-runs and --size-runs take a positive count," \
    "--warmup and --cpu a number" >&2
  exit 2
fi

# --- the tool -------------------------------------------------------------
if [[ -n ${ZORBEL:-} ]]; then
  zorbel=$(cd "$(dirname "$ZORBEL")" && pwd)/$(basename "$ZORBEL")
  [[ -x $zorbel ]] || { echo "run.sh: ZORBEL=$ZORBEL is not an executable" >&2; exit 2; }
else
  echo "Building zorbel (release preset)..."
  mkdir -p "$bench_dir/results"
  build_log=$bench_dir/results/build.log
  if ! (cd "$repo_dir" && cmake --workflow --preset release) >"$build_log" 2>&1; then
    cat "$build_log" >&2
    echo "run.sh: the build failed" >&2
    exit 1
  fi
  zorbel=$repo_dir/build/release/zorbel
fi

# --- what the benchmark needs ---------------------------------------------
for needed in cc c++ perl python3 taskset; do
  command -v "$needed" >/dev/null || { echo "run.sh: $needed is needed" >&2; exit 2; }
done
if [[ $harness == hyperfine ]] && ! command -v hyperfine >/dev/null; then
  if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null; then
    echo "Installing hyperfine..."
    if ! { apt-get install -y hyperfine >/dev/null ||
      { apt-get update >/dev/null && apt-get install -y hyperfine >/dev/null; }; }; then
      echo "run.sh: could not install hyperfine; timing with the built-in harness" >&2
    fi
  else
    echo "hyperfine is not installed (Debian: apt-get install -y hyperfine);" \
      "timing with the built-in harness instead." >&2
  fi
  command -v hyperfine >/dev/null || harness=own
fi

# Rebuilt when the source is newer, so an edited peer is never timed stale.
bin_dir=$bench_dir/data/bin
mkdir -p "$bin_dir"
compile() {
  local compiler=$1 source=$2 target=$3 standard=$4
  if [[ ! -x $target || $source -nt $target ]]; then
    "$compiler" -O2 "-std=$standard" -Wall -Wextra -Wpedantic -o "$target" "$source" "${@:5}"
  fi
}
compile cc "$bench_dir/generate.c" "$bin_dir/generate" c11
compile cc "$bench_dir/peers/fgets_strtol.c" "$bin_dir/fgets_strtol" c11
compile c++ "$bench_dir/peers/cin_extract.cpp" "$bin_dir/cin_extract" c++17
compile cc "$bench_dir/peak_rss.c" "$bin_dir/peak_rss" c11
compile cc "$bench_dir/write_floor.c" "$bin_dir/write_floor" c11 -pthread
compile cc "$bench_dir/pipe_floor.c" "$bin_dir/pipe_floor" c11

# --- inputs ---------------------------------------------------------------
# One folder per count, stamped with the generator it came from, so that a
# quick run never overwrites the full inputs and a changed generator is seen.
data_dir=$bench_dir/data/$values
results_dir=$bench_dir/results/$values
if ((${#startup_only[@]} > 0)); then
  # The start-up row writes its own small inputs.
  data_dir=$bench_dir/data/startup
  results_dir=$bench_dir/results/startup
  mkdir -p "$data_dir"
fi
stamp=$(cksum <"$bench_dir/generate.c" | cut -d' ' -f1)
if ((${#startup_only[@]} + ${#sizes_only[@]} == 0)) &&
  [[ ! -f $data_dir/stamp || $(cat "$data_dir/stamp") != "$stamp" ]]; then
  echo "Generating $values values per input into ${data_dir#"$repo_dir"/}..."
  rm -rf "$data_dir"
  mkdir -p "$data_dir"
  "$bin_dir/generate" "$values" "$data_dir"
  echo "$stamp" >"$data_dir/stamp"
fi

# The output-size sweep: i32 inputs whose outputs at /s4 are 64 KiB to
# 8 MiB, across the sizes where the output's pieces, the room set aside for
# them and the threaded run begin.
sizes_dir=$bench_dir/data/sizes
if ((${#startup_only[@]} == 0)) &&
  [[ ! -f $sizes_dir/stamp || $(cat "$sizes_dir/stamp") != "$stamp" ]]; then
  echo "Generating the output-size sweep into ${sizes_dir#"$repo_dir"/}..."
  rm -rf "$sizes_dir"
  for kib in 64 128 192 256 320 384 512 768 1024 1536 2048 2560 3072 4096 6144 8192; do
    mkdir -p "$sizes_dir/$kib"
    "$bin_dir/generate" $((kib * 1024 / 4)) "$sizes_dir/$kib" >/dev/null
    rm -f "$sizes_dir/$kib"/{i16,u8,untidy}.*
  done
  echo "$stamp" >"$sizes_dir/stamp"
fi

also=()
for other in ${ZORBEL_ALSO:-}; do also+=(--also "$other"); done

exec python3 "$bench_dir/bench.py" --zorbel "$zorbel" --bin "$bin_dir" --data "$data_dir" "${also[@]}" \
  --results "$results_dir" --runs "$runs" --warmup "$warmup" --rounds "$rounds" --harness "$harness" \
  --values "$values" --cpu "$cpu" --startup-runs "$startup_runs" "${startup_only[@]}" \
  --sizes "$sizes_dir" --size-runs "$size_runs" "${sizes_only[@]}"
