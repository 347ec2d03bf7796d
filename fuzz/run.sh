#!/bin/sh
# Runs each fuzz target for SECONDS (default 60) from a seed corpus of small
# real files that ffmpeg makes here (the update feed's reader: from the
# bodies in fuzz/update_feed_seeds). A crash or a leak fails at once. An
# input that runs over 10 s fails too, unless libsndfile's own open, with
# nothing of ours around it, never returns on it either: libsndfile 1.2.0
# loops forever on some malformed headers, which no caller can stop, and
# such inputs are listed instead.
#
#   sh fuzz/run.sh BUILD_DIR [SECONDS]
set -eu
build=$1
seconds=${2:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seeds="$work/seeds"
mkdir -p "$seeds"
tone() { f=$1; shift; ffmpeg -v error -f lavfi -i "sine=frequency=$f:duration=0.05:sample_rate=8000" "$@"; }
dual="-af pan=stereo|c0=c0|c1=c0"
# shellcheck disable=SC2086
{
    tone 440 $dual -c:a pcm_s16le "$seeds/s16.wav"
    tone 440 $dual -c:a pcm_s24le "$seeds/s24.wav"
    tone 440 $dual -c:a pcm_f32le "$seeds/f32.wav"
    tone 440 -ac 1 -c:a pcm_s16le "$seeds/mono.wav"
    tone 440 -ac 3 -c:a pcm_s16le "$seeds/three.wav"
    tone 440 $dual -c:a flac "$seeds/s16.flac"
    tone 440 $dual -c:a pcm_s16be "$seeds/s16.aiff"
    tone 440 $dual -c:a pcm_f32be "$seeds/f32.caf"
    tone 440 $dual -c:a pcm_s16le "$seeds/s16.w64"
    tone 440 $dual -c:a pcm_s16be "$seeds/s16.au"
    tone 440 -af "pan=stereo|c0=c0|c1=-0.5*c0" -c:a pcm_f32le "$seeds/differs.wav"
    # What the decoder path really reads: a WAV stream whose sizes were
    # never written back.
    tone 440 $dual -f wav -c:a pcm_f32le pipe:1 > "$seeds/stream.wav"
}

status=0
for target in fuzz_memory fuzz_native; do
    bin="$build/fuzz/$target"
    corpus="$work/$target"
    artifacts="$work/$target-artifacts"
    mkdir -p "$corpus" "$artifacts"
    echo "== $target, $seconds s"
    # Fork mode goes on past an input that hangs; crashes and leaks end it.
    # It ends with the time-out code (70) once any input has hung: that is
    # judged below, input by input.
    rc=0
    "$bin" -fork=1 -ignore_timeouts=1 -max_total_time="$seconds" -timeout=10 -timeout_exitcode=70 \
        -artifact_prefix="$artifacts/" "$corpus" "$seeds" >"$work/$target.log" 2>&1 || rc=$?
    if [ "$rc" -eq 70 ] && ! ls "$artifacts"/timeout-* >/dev/null 2>&1; then
        rc=1 # a time-out that left no input to look at
    fi
    if [ "$rc" -ne 0 ] && [ "$rc" -ne 70 ]; then
        status=1
        grep -v 'libmpg123' "$work/$target.log" | tail -n 60
    fi
    for a in "$artifacts"/*; do
        [ -e "$a" ] || continue
        case $(basename "$a") in
        timeout-*)
            if TANDREL_FUZZ_OPEN_ONLY=1 "$bin" -timeout=10 "$a" >/dev/null 2>&1; then
                echo "hang in our reading: $a"
                status=1
            else
                echo "libsndfile's own open never returns on this input (not ours to mend):"
            fi
            ;;
        *)
            echo "failure: $a"
            status=1
            ;;
        esac
        base64 -w 0 "$a"
        echo
    done
    # The last progress line of fork mode leads with the executions so far.
    grep -E '^#[0-9]+:' "$work/$target.log" | tail -n 1 | sed 's/^#\([0-9]*\):.*/executions: \1/'
done

# The update feed's reader, from the bodies of its tests. No outside library
# runs here, so an input over 10 s fails like a crash or a leak.
target=fuzz_update_feed
echo "== $target, $seconds s"
mkdir -p "$work/$target" "$work/$target-artifacts"
if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 \
        -artifact_prefix="$work/$target-artifacts/" "$work/$target" \
        "$(dirname "$0")/update_feed_seeds" >"$work/$target.log" 2>&1; then
    status=1
    tail -n 60 "$work/$target.log"
    for a in "$work/$target-artifacts"/*; do
        [ -e "$a" ] || continue
        echo "failure: $a"
        base64 -w 0 "$a"
        echo
    done
fi
grep -E '^(Done|stat::number_of_executed_units)' "$work/$target.log" || true
exit $status
