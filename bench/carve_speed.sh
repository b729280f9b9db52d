#!/usr/bin/env bash
# End-to-end speed of `tarsen carve` (rows written as JSON to /dev/null) on the carver benchmark's
# sms.db (about 280 MiB, 800,000 messages, every tenth deleted), under profile 8 (messages) and
# profile 22 (contacts, the loosest pattern), next to `sqlite3 DB 'select * from message'` on the
# same file in the same run. Prints MiB/s per command (best of RUNS, warm cache) by wall-clock and by
# processor time, each with the ratio to sqlite3.
#
# Usage: bench/carve_speed.sh BUILD_DIR [DB] [RUNS]
#   BUILD_DIR  the build folder holding cli/tarsen and bench/bench_carverbench
#   DB         default $TMPDIR/tarsen-carver-bench/sms-800k-v1.db, built by the carver benchmark
#              when missing
#   RUNS       default 3
set -euo pipefail
build=${1:?usage: bench/carve_speed.sh BUILD_DIR [DB] [RUNS]}
db=${2:-${TMPDIR:-/tmp}/tarsen-carver-bench/sms-800k-v1.db}
runs=${3:-3}
tarsen=$build/cli/tarsen
[[ -x $tarsen ]] || { echo "no $tarsen; build the tarsen target first" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed" >&2; exit 1; }
if [[ ! -f $db ]]; then
  echo "building $db through the carver benchmark ..." >&2
  "$build/bench/bench_carverbench" --benchmark_filter=BM_CarveMessages >/dev/null
fi
size=$(stat -c %s "$db")
mib=$(awk -v s="$size" 'BEGIN { printf "%.1f", s / 1048576 }')
cat "$db" >/dev/null  # warm the page cache so that every command reads from memory

# "WALL CPU": seconds of the fastest of $runs runs of the command given, by wall-clock time and by
# processor time (user + system). On a machine other jobs share, wall time counts their load too;
# processor time is what the command itself spent, and both are printed.
best_of() {
  local best_wall="" best_cpu=""
  for ((i = 0; i < runs; ++i)); do
    local line
    line=$( { TIMEFORMAT='%R %U %S'; time "$@" >/dev/null 2>&1; } 2>&1 | tail -n 1)
    read -r wall user sys <<<"$line"
    best_wall=$(awk -v t="$wall" -v b="$best_wall" 'BEGIN { print (b == "" || t < b) ? t : b }')
    best_cpu=$(awk -v t="$user" -v s="$sys" -v b="$best_cpu" \
      'BEGIN { c = t + s; print (b == "" || c < b) ? c : b }')
  done
  echo "$best_wall $best_cpu"
}

echo "database: $db ($mib MiB), best of $runs runs"
read -r sqlite_wall sqlite_cpu <<<"$(best_of sqlite3 -readonly "$db" 'select * from message')"
read -r p8_wall p8_cpu <<<"$(best_of "$tarsen" carve "$db" --profile 8 --no-wal)"
read -r p22_wall p22_cpu <<<"$(best_of "$tarsen" carve "$db" --profile 22 --no-wal)"
printf '%-40s %18s %26s\n' "" "wall clock" "processor time"
report() {
  awk -v name="$1" -v w="$2" -v c="$3" -v mib="$mib" -v bw="$sqlite_wall" -v bc="$sqlite_cpu" \
    'BEGIN { printf "%-40s %7.1f MiB/s %5.2fx %9.1f MiB/s %5.2fx sqlite3\n", name,
             mib / w, bw / w, mib / c, bc / c }'
}
report "sqlite3 DB 'select * from message'" "$sqlite_wall" "$sqlite_cpu"
report "tarsen carve DB --profile 8 --no-wal" "$p8_wall" "$p8_cpu"
report "tarsen carve DB --profile 22 --no-wal" "$p22_wall" "$p22_cpu"
