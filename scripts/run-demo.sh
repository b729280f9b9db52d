#!/usr/bin/env bash
# The main job on an already built tree.
set -euo pipefail
TARSEN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARSEN_BUILD="${TARSEN_BUILD:-$TARSEN_ROOT/build}"
"$TARSEN_BUILD/cli/tarsen" --version
"$TARSEN_BUILD/cli/tarsen" --help
