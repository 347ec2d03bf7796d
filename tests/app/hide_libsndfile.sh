#!/bin/sh
# Hides every libsndfile the system's library search would find, inside the
# mount namespace this runs in, then runs the program:
#   hide_libsndfile.sh EMPTY_FILE PROGRAM [ARGS...]
set -eu
empty=$1; shift
# The loader's cache, its default folders, and the binding's last place.
for lib in $(ldconfig -p | awk '/libsndfile\.so/ {print $NF}') \
           /lib/libsndfile.so* /lib/*/libsndfile.so* /lib64/libsndfile.so* \
           /usr/lib/libsndfile.so* /usr/lib/*/libsndfile.so* /usr/lib64/libsndfile.so* \
           /usr/local/lib/libsndfile.so* /opt/homebrew/lib/libsndfile.so*; do
    if [ -e "$lib" ]; then mount --bind "$empty" "$(readlink -f "$lib")"; fi
done
exec "$@"
