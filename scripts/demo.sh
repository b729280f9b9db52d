#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job on the demo backup.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
fetch_silk
configure_and_build
"$TARSEN_ROOT/scripts/run-demo.sh"
