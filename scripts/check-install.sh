#!/usr/bin/env bash
# Shows that an installed Tarsen Kit needs no source tree: builds a copy of this tree, installs it
# with `cmake --install` into a fresh prefix, moves the copy (sources and build) away and runs the
# installed `tarsen scan` on the demo backup. Everything happens below one temporary folder, which
# is removed at the end unless KEEP=1; this checkout is only read.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

work="$(mktemp -d /tmp/tarsen-install-check.XXXXXX)"
[[ ${KEEP:-0} == 1 ]] || trap 'rm -rf "$work"' EXIT
copy="$work/tree"
echo "check-install: copying the tree to $copy"
mkdir -p "$copy"
tar -C "$TARSEN_ROOT" --exclude='./build*' --exclude='./.git' -cf - . | tar -C "$copy" -xf -
# The copy builds like this checkout: the same SILK sources, the shared schemas beside it.
mkdir -p "$copy/build/third_party"
if [[ -d $TARSEN_BUILD/third_party/silk-sdk ]]; then
  cp -a "$TARSEN_BUILD/third_party/silk-sdk" "$copy/build/third_party/"
fi
ln -s "$(cd "$TARSEN_ROOT/.." && pwd)/shared" "$work/shared"

cmake -S "$copy" -B "$copy/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARSEN_BUILD_TESTS=OFF -DTARSEN_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$work/prefix"
CCACHE_BASEDIR="$work" nice cmake --build "$copy/build" --parallel 2
"$copy/build/tools/make-demo-backup/make-demo-backup" "$work/demo-backup"
cmake --install "$copy/build"

mv "$copy" "$work/moved-away"
echo "check-install: sources and build moved to $work/moved-away; installed files:"
(cd "$work/prefix" && find . -type f | sort)
export TARSEN_HOME="$work/home"
unset TARSEN_DATA_DIR
"$work/prefix/bin/tarsen" --version
"$work/prefix/bin/tarsen" scan "$work/demo-backup"
"$work/prefix/bin/tarsen" diag
echo "check-install: the installed program ran without the source tree"
