#!/usr/bin/env bash
# Fuzzes every parser of untrusted bytes and keeps what it learns:
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS is the time per target (default 60). TARGET is a fuzz source's name with or without
# "Fuzz" ("Carver", "CarverFuzz", "plist"); none runs them all. Builds the fuzz configuration
# (clang, every library instrumented for coverage) in $TARSEN_FUZZ_BUILD (default build-fuzz),
# seeds each target's corpus from small inputs the fixture builders write, keeps the corpus in
# $TARSEN_FUZZ_BUILD/corpus/<Target> between runs, minimises every crash, hang or out-of-memory
# into fuzz/findings/<Target>-<sha1> (the normal test build replays those), and prints a table.
# TARSEN_FUZZ_JOBS runs that many targets at once (default 1); TARSEN_FUZZ_MAX_LEN caps an input's
# size (default 32768 bytes). Exit 1 when a run found something.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds=${1:-60}
if [[ $# -gt 0 ]]; then shift; fi
if ! [[ $seconds =~ ^[0-9]+$ ]] || [[ $seconds -eq 0 ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2
  exit 2
fi
fuzz_build=${TARSEN_FUZZ_BUILD:-$TARSEN_ROOT/build-fuzz}
jobs=${TARSEN_FUZZ_JOBS:-1}
max_len=${TARSEN_FUZZ_MAX_LEN:-32768}
findings_dir=$TARSEN_ROOT/fuzz/findings

# clang brings libFuzzer and its sanitizer runtimes; only fuzzing needs it.
TARSEN_PACKAGES+=(clang)
install_packages
# The SILK decoder's sources are fetched once into the default build folder and shared.
fetch_silk
cmake -S "$TARSEN_ROOT" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTARSEN_BUILD_FUZZ=ON \
  -DTARSEN_BUILD_TESTS=OFF -DTARSEN_BUILD_BENCH=OFF -DTARSEN_BUILD_GUI=OFF >/dev/null
cmake --build "$fuzz_build" --parallel "$(nproc)"

mapfile -t all_targets < <(cd "$TARSEN_ROOT/fuzz" && ls ./*Fuzz.cpp | sed 's|^\./||; s|\.cpp$||')
targets=()
if [[ $# -eq 0 ]]; then
  targets=("${all_targets[@]}")
else
  for wanted in "$@"; do
    match=""
    for t in "${all_targets[@]}"; do
      if [[ ${t,,} == "${wanted,,}" || ${t,,} == "${wanted,,}fuzz" ]]; then match=$t; fi
    done
    if [[ -z $match ]]; then
      echo "no fuzz target named $wanted; there are: ${all_targets[*]}" >&2
      exit 2
    fi
    targets+=("$match")
  done
fi

rm -rf "$fuzz_build/seeds"
"$fuzz_build/tools/make-fuzz-seeds/tarsen-make-fuzz-seeds" "$fuzz_build/seeds"
mkdir -p "$findings_dir" "$fuzz_build/logs"

# Runs one target; leaves its log in logs/<Target>.log and its raw findings in artifacts/<Target>/.
run_target() {
  local name=$1 lower binary corpus artifacts seeds
  lower=$(tr '[:upper:]' '[:lower:]' <<<"$name")
  binary=$fuzz_build/fuzz/fuzz_$lower
  corpus=$fuzz_build/corpus/$name
  artifacts=$fuzz_build/artifacts/$name
  seeds=$fuzz_build/seeds/$name
  mkdir -p "$corpus" "$artifacts"
  rm -f "$artifacts"/*
  local inputs=("$corpus")
  if [[ -d $seeds ]]; then inputs+=("$seeds"); fi
  # Each input gets 10 s and 2 GiB: beyond either the parser has a hang or a runaway allocation.
  # Inputs are cut to $max_len bytes: a few dozen small pages reach every parser state, while whole
  # databases would cost a hundred times more per execution.
  "$binary" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -max_len="$max_len" \
    -artifact_prefix="$artifacts/" "${inputs[@]}" >"$fuzz_build/logs/$name.log" 2>&1 || true
}

# Shrinks each raw finding and keeps it under fuzz/findings with a name that is stable across runs.
keep_findings() {
  local name=$1 lower binary artifact kept sum
  lower=$(tr '[:upper:]' '[:lower:]' <<<"$name")
  binary=$fuzz_build/fuzz/fuzz_$lower
  for artifact in "$fuzz_build/artifacts/$name"/*; do
    [[ -f $artifact ]] || continue
    kept=$artifact.min
    if [[ $(basename "$artifact") == crash-* ]]; then
      "$binary" -minimize_crash=1 -max_total_time=60 -exact_artifact_path="$kept" "$artifact" \
        >/dev/null 2>&1 || true
    fi
    [[ -s $kept ]] || cp "$artifact" "$kept"
    sum=$(sha1sum "$kept" | cut -c1-40)
    cp "$kept" "$findings_dir/$name-$sum"
    echo "$findings_dir/$name-$sum"
  done
}

export -f run_target
export fuzz_build seconds max_len
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_target "$@"' _ {}

found=0
printf '\n%-22s %14s %10s %8s %8s %9s\n' target executions "exec/s" cov features findings
for name in "${targets[@]}"; do
  log=$fuzz_build/logs/$name.log
  execs=$(grep -ao 'stat::number_of_executed_units:[[:space:]]*[0-9]*' "$log" | tail -1 | awk '{print $2}')
  rate=$(grep -ao 'stat::average_exec_per_sec:[[:space:]]*[0-9]*' "$log" | tail -1 | awk '{print $2}')
  cov=$(grep -ao 'cov: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  ft=$(grep -ao 'ft: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  kept=$(keep_findings "$name")
  count=$(grep -c . <<<"$kept" || true)
  found=$((found + count))
  printf '%-22s %14s %10s %8s %8s %9s\n' "$name" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" \
    "$count"
  if [[ -n $kept ]]; then sed 's/^/    /' <<<"$kept"; fi
done
echo "logs: $fuzz_build/logs; corpora: $fuzz_build/corpus"
if [[ $found -gt 0 ]]; then
  echo "findings were kept under fuzz/findings: fix each and keep it as its regression test" >&2
  exit 1
fi
