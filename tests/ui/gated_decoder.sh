#!/bin/sh
# A decoder stand-in that holds a scan until the test lets it go: called as
# ffmpeg -i INPUT ..., it waits until INPUT.go exists (or INPUT is gone, or
# some 20 s have passed), then fails as a decoder that cannot read INPUT.
input=$2
i=0
while [ -e "$input" ] && [ ! -e "$input.go" ] && [ $i -lt 1000 ]; do
    sleep 0.02
    i=$((i + 1))
done
exit 1
