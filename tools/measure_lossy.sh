#!/bin/sh
# Measures whether dual-mono audio stays dual mono through the codecs whose
# files the program hands to ffmpeg. Each signal is made once as a mono
# source and copied to both channels of a float WAV; each copy is encoded,
# decoded back to 32-bit float as the program's decoder call does, and the
# largest |L - R| is printed with the verdict it gives against 0.0001.
#   tools/measure_lossy.sh [SECONDS]        (default 20; needs ffmpeg, python3)
# Run by hand: it takes a few minutes and prints one line per fixture.
set -eu

seconds=${1:-20}
ffmpeg=${FFMPEG:-ffmpeg}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# name|lavfi source (mono)
mix="aevalsrc='0.25*sin(2*PI*55*(1+floor(mod(t,4))/4)*t)\
+0.07*(sin(2*PI*220*t)+sin(2*PI*277.18*t)+sin(2*PI*329.63*t))\
+0.12*sin(2*PI*(660+8*sin(2*PI*5*t))*t)*(0.5+0.5*sin(2*PI*0.25*t))\
+0.08*random(0)*exp(-40*mod(t,0.25))\
+0.35*sin(2*PI*(50+100*exp(-30*mod(t,0.5)))*mod(t,0.5))*exp(-8*mod(t,0.5))'\
:s=44100:d=$seconds"
signals="sine|sine=frequency=440:sample_rate=44100:duration=$seconds,volume=4
pink|anoisesrc=color=pink:amplitude=0.5:sample_rate=44100:duration=$seconds:seed=7
mix|$mix
loud-mix|$mix,volume=4,alimiter=limit=0.97:level=0"

# label|extension|encoder arguments
encodings="mp3 32k|mp3|-c:a libmp3lame -b:a 32k
mp3 128k|mp3|-c:a libmp3lame -b:a 128k
mp3 320k|mp3|-c:a libmp3lame -b:a 320k
mp3 V0|mp3|-c:a libmp3lame -q:a 0
mp3 V6|mp3|-c:a libmp3lame -q:a 6
aac 32k|m4a|-c:a aac -b:a 32k
aac 64k|m4a|-c:a aac -b:a 64k
aac 96k|m4a|-c:a aac -b:a 96k
aac 128k|m4a|-c:a aac -b:a 128k
aac 192k|m4a|-c:a aac -b:a 192k
aac 256k|m4a|-c:a aac -b:a 256k
aac 320k|m4a|-c:a aac -b:a 320k
aac 128k adts|aac|-c:a aac -b:a 128k
vorbis q0|ogg|-c:a libvorbis -q:a 0
vorbis q3|ogg|-c:a libvorbis -q:a 3
vorbis q6|ogg|-c:a libvorbis -q:a 6
vorbis q10|ogg|-c:a libvorbis -q:a 10
vorbis 64k|ogg|-c:a libvorbis -b:a 64k
vorbis 192k oga|oga|-c:a libvorbis -b:a 192k
opus 6k|opus|-c:a libopus -b:a 6k
opus 12k|opus|-c:a libopus -b:a 12k
opus 16k|opus|-c:a libopus -b:a 16k
opus 18k|opus|-c:a libopus -b:a 18k
opus 20k|opus|-c:a libopus -b:a 20k
opus 24k|opus|-c:a libopus -b:a 24k
opus 32k|opus|-c:a libopus -b:a 32k
opus 48k|opus|-c:a libopus -b:a 48k
opus 64k|opus|-c:a libopus -b:a 64k
opus 96k|opus|-c:a libopus -b:a 96k
opus 128k|opus|-c:a libopus -b:a 128k
opus 192k|opus|-c:a libopus -b:a 192k
opus 256k|opus|-c:a libopus -b:a 256k
wmav1 32k|wma|-c:a wmav1 -b:a 32k
wmav1 40k|wma|-c:a wmav1 -b:a 40k
wmav1 64k|wma|-c:a wmav1 -b:a 64k
wmav1 128k|wma|-c:a wmav1 -b:a 128k
wmav1 192k|wma|-c:a wmav1 -b:a 192k
wmav2 32k|wma|-c:a wmav2 -b:a 32k
wmav2 40k|wma|-c:a wmav2 -b:a 40k
wmav2 64k|wma|-c:a wmav2 -b:a 64k
wmav2 128k|wma|-c:a wmav2 -b:a 128k
wmav2 192k|wma|-c:a wmav2 -b:a 192k
alac|m4a|-c:a alac"

# Largest |L - R| of interleaved two-channel float32 on standard input.
peak_difference() {
    python3 -c '
import array, sys
a = array.array("f")
a.frombytes(sys.stdin.buffer.read())
if sys.byteorder != "little":
    a.byteswap()
if len(a) < 2:
    sys.exit("no samples")
print("%.3g" % max(abs(l - r) for l, r in zip(a[0::2], a[1::2])))'
}

# The decoder call of the program, with raw samples in place of a WAV stream.
decode() {
    "$ffmpeg" -nostdin -v error -i "$1" -f f32le -acodec pcm_f32le pipe:1
}

printf '%-9s %-16s %-10s %s\n' signal encoding 'max|L-R|' verdict
echo "$signals" | while IFS='|' read -r name source; do
    src="$work/$name.wav"
    "$ffmpeg" -nostdin -v error -y -f lavfi -i "$source" -ac 2 -c:a pcm_f32le "$src"
    printf '%-9s %-16s %-10s %s\n' "$name" "source" "$(decode "$src" | peak_difference)" "-"
    echo "$encodings" | while IFS='|' read -r label ext args; do
        out="$work/$name.$ext"
        # shellcheck disable=SC2086 # the arguments are split on purpose
        if ! "$ffmpeg" -nostdin -v error -y -i "$src" $args "$out"; then
            printf '%-9s %-16s %s\n' "$name" "$label" "encoding failed"
            continue
        fi
        peak=$(decode "$out" | peak_difference) || peak=""
        if [ -z "$peak" ]; then
            printf '%-9s %-16s %s\n' "$name" "$label" "decoding failed"
            continue
        fi
        verdict=$(python3 -c "print('dual mono' if $peak < 0.0001 else 'NOT dual mono')")
        printf '%-9s %-16s %-10s %s\n' "$name" "$label" "$peak" "$verdict"
        rm -f "$out"
    done
done
