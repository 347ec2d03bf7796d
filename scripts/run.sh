#!/bin/sh
# Installs what is missing, builds, and starts Tandrel FREE.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup-debian.sh
cmake --preset default
cmake --build --preset default -j"$(nproc)"
exec build/bin/app_free "$@"
