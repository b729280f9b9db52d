#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite through CTest.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
fetch_silk
configure_and_build
ctest --test-dir "$TARSEN_BUILD" --output-on-failure --parallel "$(nproc)"
