#!/bin/sh
# Runs a program on the X server, finds its window by process id, prints its
# name and width, then asks it to close (WM_DELETE_WINDOW) or presses Return
# in it, and prints the program's exit status. A watchdog ends a program
# that does not end.
#   in_x.sh close|return CLOSER PROGRAM [ARGS...]
mode=$1; closer=$2; shift 2
"$@" &
pid=$!
( sleep 30; kill -9 $pid ) >/dev/null 2>&1 &
watchdog=$!
id=""; i=0
while [ -z "$id" ] && [ $i -lt 300 ]; do
    id=$(xdotool search --onlyvisible --pid $pid 2>/dev/null | head -n 1)
    [ -n "$id" ] || sleep 0.1
    i=$((i + 1))
done
if [ -n "$id" ]; then
    echo "name=$(xdotool getwindowname $id)"
    eval "$(xdotool getwindowgeometry --shell $id)"
    echo "width=$WIDTH"
    if [ "$mode" = return ]; then
        xdotool windowfocus --sync $id key Return
    else
        python3 "$closer" $id
    fi
fi
wait $pid
echo "status=$?"
kill $watchdog
