#!/usr/bin/env bash
# Looks at the chat web site as a user would: builds a WeChat account backup (a picture, a voice
# note, deleted messages with where they were found), exports it with `tarsen export`, and takes
# headless Chromium screenshots of the whole site (navigation and first conversation) and of one
# conversation page. With --measure it also writes the site of a 100,000-message conversation and
# times how long Chromium takes to open one of its pages. Not part of the test suite: Chromium is
# not a dependency of the project, so this installs Debian's chromium (as root) only when missing.
#   scripts/chat_screenshots.sh [--measure] [--lang cn|en] [OUT]   (OUT: build/chat-screenshots)
set -euo pipefail
TARSEN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARSEN_BUILD="${TARSEN_BUILD:-$TARSEN_ROOT/build}"

measure=0
lang=cn
while [[ $# -gt 0 ]]; do
  case $1 in
    --measure) measure=1; shift ;;
    --lang) lang=${2:?--lang takes cn or en}; shift 2 ;;
    *) break ;;
  esac
done
case $lang in
  cn) all_prefix='全部' ;;
  en) all_prefix='All' ;;
  *) echo "chat_screenshots: --lang takes cn or en" >&2; exit 2 ;;
esac
work="${1:-$TARSEN_BUILD/chat-screenshots}"
work="$(mkdir -p "$work" && cd "$work" && pwd)"

browser=""
for candidate in chromium chromium-browser google-chrome; do
  if command -v "$candidate" >/dev/null 2>&1; then
    browser="$candidate"
    break
  fi
done
if [[ -z $browser ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "chat_screenshots: chromium is missing; as root run: apt-get install -y chromium" >&2
    exit 1
  fi
  echo "chat_screenshots: installing chromium"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq chromium
  browser=chromium
fi

nice cmake --build "$TARSEN_BUILD" --target tarsen bench_chatsitebench --parallel 2 >/dev/null

rm -rf "$work/backup" "$work/backup.work" "$work/export" "$work/home"
# A picture a browser can show, drawn with the icon script's PNG writer.
python3 - "$work/photo.png" <<'PY'
import sys
sys.path.insert(0, "scripts")
import draw_chat_icons as d
d.SAMPLES = 1
sky = (120, 180, 235, 255)
d.png(sys.argv[1], 160, [
    (d.rect(0, 0, 1, 1), sky),
    (d.circle(0.75, 0.25, 0.10), (255, 214, 90, 255)),
    (d.polygon([(0.0, 0.85), (0.35, 0.40), (0.65, 0.85)]), (70, 120, 90, 255)),
    (d.polygon([(0.35, 0.85), (0.70, 0.50), (1.0, 0.85)]), (90, 150, 100, 255)),
    (d.rect(0, 0.85, 1, 1), (60, 100, 70, 255)),
])
PY
"$TARSEN_BUILD/bench/bench_chatsitebench" fixture "$work/backup" "$work/photo.png" >/dev/null
TARSEN_HOME="$work/home" "$TARSEN_BUILD/cli/tarsen" export "$work/backup" --category wechat \
  --out "$work/export" --lang "$lang"

frameset="$(find "$work/export" -name "$all_prefix*.html" | head -n 1)"
page="$(find "$work/export" -path '*老张*' -name '*.html' | head -n 1)"
if [[ -z $frameset || -z $page ]]; then
  echo "chat_screenshots: the export has no chat site" >&2
  exit 1
fi

profile="$(mktemp -d)"
trap 'rm -rf "$profile"' EXIT
shoot() {  # URL OUT.png WIDTH,HEIGHT
  "$browser" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" --screenshot="$2" --window-size="$3" "$1" >/dev/null 2>&1 || true
  if [[ ! -s $2 ]]; then
    echo "chat_screenshots: chromium wrote no screenshot of $1" >&2
    exit 1
  fi
  echo "screenshot: $2"
}
shoot "file://$frameset" "$work/site.png" 1400,900
shoot "file://$page" "$work/conversation.png" 1000,1500

if [[ $measure -eq 1 ]]; then
  rm -rf "$work/big"
  "$TARSEN_BUILD/bench/bench_chatsitebench" site "$work/big" 100000 | tee "$work/big.txt"
  first="$(sed -n 's/^first page: //p' "$work/big.txt")"
  # Chromium's own clock from the start of a small page to the end of the load event of a frame
  # showing the measured page; the small conversation page of the screenshots is the baseline.
  for measured in "$page" "$first"; do
    cat >"$work/open-time.html" <<HTML
<!DOCTYPE html><html><head><title>waiting</title></head><body>
<script>var start = performance.now();</script>
<iframe src="file://$measured" style="width:1000px;height:800px"
 onload="document.title = Math.round(performance.now() - start) + ' ms'"></iframe>
</body></html>
HTML
    echo "opening $(basename "$measured") ($(du -k "$measured" | cut -f1) KB), three times:"
    for run in 1 2 3; do
      "$browser" --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir="$profile" \
        --dump-dom "file://$work/open-time.html" 2>/dev/null | grep -o '<title>[^<]*' | sed 's/<title>/  /'
    done
  done
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
fi
