#!/usr/bin/env bash
# The main job on an already built tree: builds the demo backup when it is absent, lists it, scans
# every category, shows the recovered messages and exports everything it holds. TARSEN_BUILD picks
# the build tree; TARSEN_DEMO_BACKUP and TARSEN_DEMO_EXPORT move the backup and the export folder.
set -euo pipefail
TARSEN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARSEN_BUILD="${TARSEN_BUILD:-$TARSEN_ROOT/build}"
TARSEN="$TARSEN_BUILD/cli/tarsen"
MAKE_DEMO="$TARSEN_BUILD/tools/make-demo-backup/make-demo-backup"
DEMO_BACKUP="${TARSEN_DEMO_BACKUP:-$TARSEN_BUILD/demo-backup}"
DEMO_EXPORT="${TARSEN_DEMO_EXPORT:-$TARSEN_BUILD/demo-export}"

for program in "$TARSEN" "$MAKE_DEMO"; do
  if [[ ! -x $program ]]; then
    echo "run-demo: $program is missing; build first (scripts/demo.sh does both)" >&2
    exit 1
  fi
done

step() { printf '\n==> %s\n' "$*"; }

if [[ -f $DEMO_BACKUP/Manifest.db ]]; then
  step "Demo backup already present: $DEMO_BACKUP"
else
  step "Building the demo backup: $DEMO_BACKUP"
  "$MAKE_DEMO" "$DEMO_BACKUP"
fi

step "tarsen backups --root $DEMO_BACKUP"
"$TARSEN" backups --root "$DEMO_BACKUP"

step "tarsen scan $DEMO_BACKUP"
"$TARSEN" scan "$DEMO_BACKUP"

step "tarsen show $DEMO_BACKUP --category sms --deleted-only"
"$TARSEN" show "$DEMO_BACKUP" --category sms --deleted-only

step "tarsen export $DEMO_BACKUP --out $DEMO_EXPORT --lang en"
"$TARSEN" export "$DEMO_BACKUP" --out "$DEMO_EXPORT" --lang en

step "Done. The exported pages (open them in a browser):"
find "$DEMO_EXPORT" -name '*.html' -printf 'file://%p\n' | sort
echo "CSV files:"
find "$DEMO_EXPORT" -name '*.csv' -printf '  %p\n' | sort
