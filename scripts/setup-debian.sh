#!/bin/sh
# Installs the Debian 12 packages that the build, the program and the tests
# need, skipping those already present. Run as root.
set -eu

packages="build-essential cmake pkg-config qt6-base-dev libsndfile1-dev
libcurl4-openssl-dev nlohmann-json3-dev libbenchmark-dev ffmpeg xvfb xauth
x11-utils xdotool fonts-noto-color-emoji python3 openssl ca-certificates
clang-14 libclang-rt-14-dev"

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" \
        || missing="$missing $p"
done

if [ -n "$missing" ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    # shellcheck disable=SC2086
    apt-get install -y --no-install-recommends $missing
fi
