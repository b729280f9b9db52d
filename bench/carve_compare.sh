#!/usr/bin/env bash
# Byte-compares what two builds of `tarsen carve` print: every profile (with and without the
# write-ahead log) and --all-tables, on every database among the shared real samples and the
# forensic corpus, and on extra databases given. For a change that must not change carving (a
# speed-up): any difference is printed and the exit status is 1.
#
# Usage: bench/carve_compare.sh OLD_TARSEN NEW_TARSEN [DB...]
set -euo pipefail
old=${1:?usage: bench/carve_compare.sh OLD_TARSEN NEW_TARSEN [DB...]}
new=${2:?usage: bench/carve_compare.sh OLD_TARSEN NEW_TARSEN [DB...]}
shift 2
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
shared="$root/../shared/fixtures"
mapfile -t dbs < <(find "$shared/real-samples" "$shared/sqlite-forensic-corpus" -type f \
  \( -name '*.db' -o -name '*.sqlite' -o -name '*.sqlitedb' \) 2>/dev/null | sort)
dbs+=("$@")
[[ ${#dbs[@]} -gt 0 ]] || { echo "no databases: $shared is missing and none were given" >&2; exit 2; }
profiles=$("$new" carve --help | sed -n 's/.*profile N (0-\([0-9]*\)).*/\1/p')
compared=0
differ=0
same() {  # ARGS...: whether both builds print the same for `carve ARGS`
  compared=$((compared + 1))
  if ! cmp -s <("$old" carve "$@" 2>&1) <("$new" carve "$@" 2>&1); then
    differ=$((differ + 1))
    echo "differs: tarsen carve $*"
  fi
}
for db in "${dbs[@]}"; do
  for ((p = 0; p <= ${profiles:-23}; ++p)); do
    same "$db" --profile "$p" --no-wal
    same "$db" --profile "$p"
  done
  same "$db" --all-tables
done
echo "$compared comparisons on ${#dbs[@]} databases, $differ differ"
[[ $differ -eq 0 ]]
