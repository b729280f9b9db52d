#!/usr/bin/env bash
# End-to-end speed of `tarsen carve` (rows written as JSON to /dev/null) on the carver benchmark's
# sms.db (about 280 MiB, 800,000 messages, every tenth deleted), under profile 8 (messages) and
# profile 22 (contacts, the loosest pattern), next to `sqlite3 DB 'select * from message'` on the
# same file in the same run. Prints MiB/s per command (best of RUNS, warm cache) and the ratio to
# sqlite3.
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

# Seconds of the fastest of $runs runs of the command given.
best_of() {
  local best=""
  for ((i = 0; i < runs; ++i)); do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    best=$(awk -v a="$start" -v b="$end" -v best="$best" \
      'BEGIN { t = b - a; if (best == "" || t < best) print t; else print best }')
  done
  echo "$best"
}

echo "database: $db ($mib MiB), best of $runs runs"
sqlite_s=$(best_of sqlite3 -readonly "$db" 'select * from message')
p8_s=$(best_of "$tarsen" carve "$db" --profile 8 --no-wal)
p22_s=$(best_of "$tarsen" carve "$db" --profile 22 --no-wal)
report() {
  awk -v name="$1" -v t="$2" -v mib="$mib" -v base="$sqlite_s" \
    'BEGIN { printf "%-44s %7.3f s %8.1f MiB/s %6.2f x sqlite3\n", name, t, mib / t, base / t }'
}
report "sqlite3 DB 'select * from message'" "$sqlite_s"
report "tarsen carve DB --profile 8 --no-wal" "$p8_s"
report "tarsen carve DB --profile 22 --no-wal" "$p22_s"
