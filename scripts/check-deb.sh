#!/usr/bin/env bash
# Builds the Debian package from the build folder, installs it with apt-get (which pulls in the
# libraries it depends on), runs the installed `tarsen --version` and removes the package again.
# Needs root (or password-less sudo) for apt-get.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

as_root() {
  if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo -n "$@"; fi
}

cmake --build "$TARSEN_BUILD" --parallel 2
(cd "$TARSEN_BUILD" && cpack -G DEB)
deb="$(ls -t "$TARSEN_BUILD"/tarsenkit_*.deb | head -1)"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
# Other users of this machine may hold the package lock for a moment.
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -o DPkg::Lock::Timeout=600 "$deb"
trap 'as_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y -o DPkg::Lock::Timeout=600 tarsenkit' EXIT
/usr/bin/tarsen --version
dpkg -L tarsenkit | grep -E "bin/|man1|completions|applications|share/tarsenkit/(EN.txt|Base.dat)"
echo "check-deb: $deb installed and ran; removing it again"
