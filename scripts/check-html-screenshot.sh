#!/usr/bin/env bash
# Takes a screenshot of the exported messages page with headless Chromium, to see that the page
# opens in a browser and shows its deleted rows marked. Not part of the test suite: Chromium is not
# one of the project's dependencies, so this installs Debian's chromium package (as root) only when
# no chromium is present.
#   scripts/check-html-screenshot.sh [PAGE.html] [OUT.png]
# Without PAGE, the messages page below build/demo-export (written by scripts/run-demo.sh).
set -euo pipefail
TARSEN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARSEN_BUILD="${TARSEN_BUILD:-$TARSEN_ROOT/build}"
DEMO_EXPORT="${TARSEN_DEMO_EXPORT:-$TARSEN_BUILD/demo-export}"

page="${1:-}"
if [[ -z $page ]]; then
  # run-demo.sh exports in English, where the page is Messages.html; ShortMessage.html is its name
  # when no language texts could be read.
  page="$(find "$DEMO_EXPORT" -path '*/HTML/*.html' \( -name 'Messages.html' -o -name 'ShortMessage.html' \) 2>/dev/null | sort | head -n 1)"
fi
if [[ -z $page || ! -f $page ]]; then
  echo "check-html-screenshot: no messages page found; run scripts/run-demo.sh first or name one" >&2
  exit 1
fi
page="$(cd "$(dirname "$page")" && pwd)/$(basename "$page")"
out="${2:-$(dirname "$page")/../messages-screenshot.png}"

browser=""
for candidate in chromium chromium-browser google-chrome; do
  if command -v "$candidate" >/dev/null 2>&1; then
    browser="$candidate"
    break
  fi
done
if [[ -z $browser ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "check-html-screenshot: chromium is missing; as root run: apt-get install -y chromium" >&2
    exit 1
  fi
  echo "check-html-screenshot: installing chromium"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq chromium
  browser=chromium
fi

profile="$(mktemp -d)"
trap 'rm -rf "$profile"' EXIT
"$browser" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$profile" --screenshot="$out" --window-size=1200,900 "file://$page" \
  >/dev/null 2>&1 || true
if [[ ! -s $out ]]; then
  echo "check-html-screenshot: chromium wrote no screenshot of $page" >&2
  exit 1
fi
echo "page:       file://$page"
echo "screenshot: $(cd "$(dirname "$out")" && pwd)/$(basename "$out")"
