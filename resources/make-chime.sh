#!/usr/bin/env bash
# Builds newserver.mp3, the alert clip: a short rising two-note bell chime.
# Needs sox and lame. Usage: resources/make-chime.sh [output.mp3]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${1:-$here/newserver.mp3}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

rate=22050
# One bell note: the fundamental, a quieter octave and a faint fifth above it,
# a quick attack and a long logarithmic decay.
note() { # <file> <frequency> <length> <delay>
    sox -n -r "$rate" -c 1 "$tmp/raw-$1" synth "$3" \
        sine "$2" sine "$(echo "$2 * 2" | bc -l)" sine "$(echo "$2 * 3" | bc -l)" \
        remix 1v0.6,2v0.25,3v0.08 fade q 0.004 "$3" "$(echo "$3 - 0.004" | bc -l)"
    sox "$tmp/raw-$1" "$tmp/$1" fade l 0 "$3" "$(echo "$3 - 0.01" | bc -l)" pad "$4"
}
note low.wav 783.99 1.3 0      # G5
note high.wav 1046.50 1.4 0.2  # C6
sox -V1 -m "$tmp/low.wav" "$tmp/high.wav" "$tmp/chime.wav" gain -n -3 reverb 30 50 60 trim 0 1.6 fade t 0 1.6 0.15
# Constant 64 kbit/s mono, no tags: small and plain for any decoder.
lame --quiet -m m -b 64 --resample 22.05 --noreplaygain -t "$tmp/chime.wav" "$out"
echo "$out"
