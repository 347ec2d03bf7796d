#!/bin/sh
# Installs what is missing, builds, and runs every test through ctest.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup-debian.sh
cmake --preset default
cmake --build --preset default -j"$(nproc)"
ctest --preset default -j"$(nproc)"
