#!/usr/bin/env bash
# Screenshots of the desktop program's pages and dialogs in both languages, taken on a real X
# server (Xvfb) with a window manager (openbox), from the demo backup. Not part of the test suite:
# it installs its own tools (xvfb, openbox, fonts-noto-cjk for the Chinese texts) when missing.
#   scripts/gui-screenshots.sh [OUT_DIR]     (default: build/gui-screenshots)
set -euo pipefail
TARSEN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARSEN_BUILD="${TARSEN_BUILD:-$TARSEN_ROOT/build}"
OUT="${1:-$TARSEN_BUILD/gui-screenshots}"
TOUR="$TARSEN_BUILD/tests/ui/tarsen-gui-tour"
MAKE_DEMO="$TARSEN_BUILD/tools/make-demo-backup/make-demo-backup"
DEMO_BACKUP="${TARSEN_DEMO_BACKUP:-$TARSEN_BUILD/demo-backup}"

tools=(xvfb openbox fonts-noto-cjk)
missing=()
for pkg in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "gui-screenshots: run as root, or install first: apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

for program in "$TOUR" "$MAKE_DEMO"; do
  if [[ ! -x $program ]]; then
    echo "gui-screenshots: $program is missing; build first (scripts/test.sh)" >&2
    exit 1
  fi
done
[[ -f $DEMO_BACKUP/Manifest.db ]] || "$MAKE_DEMO" "$DEMO_BACKUP"

# A private home keeps the user's own settings and backups out of the pictures.
work="$(mktemp -d)"
display=":$((90 + RANDOM % 100))"
cleanup() {
  [[ -n ${wm_pid:-} ]] && kill "$wm_pid" 2>/dev/null || true
  [[ -n ${xvfb_pid:-} ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
  [[ -e /tmp/.X11-unix/X${display#:} ]] && break
  sleep 0.1
done
DISPLAY="$display" openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 1

mkdir -p "$OUT"
for lang in EN CN; do
  DISPLAY="$display" QT_QPA_PLATFORM=xcb TARSEN_HOME="$work/home-$lang" \
    XDG_DATA_HOME="$work/data-$lang" HOME="$work" "$TOUR" "$OUT" "$DEMO_BACKUP" "$lang"
done
echo "gui-screenshots: pictures in $OUT"
