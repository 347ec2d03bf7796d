#!/bin/sh
# Scans FOLDER in PROGRAM's window on the X server as a user would (Browse,
# the folder's path typed into the dialog, Return), waits until a decoder
# works on FOLDER/NAME (MARK), closes the window (WM_DELETE_WINDOW, through
# CLOSER) and prints:
#   decoder=PID  the decoder seen at work on MARK
#   parent=PID   its parent then; program=PID is the program's
#   status=N     the program's exit status
#   left=PIDS    processes on MARK still alive afterwards (zombies aside)
# A watchdog ends a program that does not end.
#   close_mid_scan.sh CLOSER FOLDER NAME PROGRAM [ARGS...]
closer=$1; folder=$2; mark=$2/$3; shift 3
"$@" &
pid=$!
echo "program=$pid"
( sleep 60; kill -9 $pid ) >/dev/null 2>&1 &
watchdog=$!

# Processes with MARK as one whole argument (a zombie has none). The mark
# comes from a file, so that grep's own arguments do not hold it.
markfile=$(mktemp)
printf '%s\n' "$mark" > "$markfile"
on_mark() {
    grep -lzxF -f "$markfile" /proc/[0-9]*/cmdline 2>/dev/null | sed 's|^/proc/\([0-9]*\)/cmdline$|\1|'
}
window() { xdotool search --onlyvisible --pid $pid 2>/dev/null | head -n 1; }
dialog() { xdotool search --onlyvisible --name '^Select folder or audio files$' 2>/dev/null | head -n 1; }
# Runs COMMAND until it prints something, for some 15 s at most.
wait_for() {
    i=0
    while [ $i -lt 150 ]; do
        out=$("$@")
        if [ -n "$out" ]; then echo "$out"; return; fi
        sleep 0.1
        i=$((i + 1))
    done
}

id=$(wait_for window)
if [ -n "$id" ]; then
    # A new window gives Browse the keyboard focus; the dialog gives it to
    # its file name field.
    xdotool windowfocus --sync $id key space
    d=$(wait_for dialog)
    if [ -n "$d" ]; then
        xdotool windowfocus --sync $d type --delay 5 "$folder"
        xdotool key Return
        decoder=$(wait_for on_mark | head -n 1)
        echo "decoder=$decoder"
        [ -n "$decoder" ] && echo "parent=$(sed -n 's/^PPid:[[:space:]]*//p' /proc/$decoder/status)"
    fi
    python3 "$closer" $id
fi
wait $pid
echo "status=$?"
kill $watchdog
# The kernel kills the decoder as the program ends; give that a moment.
i=0
left=$(on_mark)
while [ -n "$left" ] && [ $i -lt 30 ]; do
    sleep 0.1
    i=$((i + 1))
    left=$(on_mark)
done
echo "left=$left"
rm -f "$markfile"
