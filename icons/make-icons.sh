#!/bin/sh
# Draws the application mark (a dark waveform on a teal rounded square) and
# writes every icon file the bundles need. Needs ImageMagick's convert and python3.
# Run from anywhere: ./icons/make-icons.sh
set -eu
cd "$(dirname "$0")"

teal='#2cbfb9'
ink='#16253a'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Drawn once at 1024 px and scaled down, so every size has the same shape.
# Five bars, 84 px wide with 56 px gaps, centred on the middle line.
bars=''
x=190
for h in 300 520 640 440 260; do
  top=$((512 - h / 2))
  bars="$bars roundrectangle $x,$top $((x + 84)),$((top + h)) 42,42"
  x=$((x + 140))
done
convert -size 1024x1024 xc:none \
  -fill "$teal" -draw 'roundrectangle 100,100 924,924 185,185' \
  -fill "$ink" -draw "$bars" \
  "PNG32:$work/1024.png"

# No time stamps in the files, so re-running the script changes nothing.
png() {
  convert "$work/1024.png" -filter Lanczos -resize "$1x$1" -strip \
    -define png:exclude-chunks=date,time "PNG32:$2"
}
png 32 32x32.png
png 128 128x128.png
png 256 128x128@2x.png
for size in 512 1024; do png $size "$work/$size.png"; done

convert "$work/1024.png" -strip -define icon:auto-resize=256,128,64,48,32,16 icon.ico

# ImageMagick 6 cannot write ICNS. The container is simple: the magic "icns"
# and the total length, then entries of a 4-byte type, their own length and a PNG.
python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
entries = [(b"ic07", "128x128.png"), (b"ic08", "128x128@2x.png"),
           (b"ic09", f"{work}/512.png"), (b"ic10", f"{work}/1024.png")]
body = b""
for kind, path in entries:
    with open(path, "rb") as f:
        data = f.read()
    body += kind + struct.pack(">I", 8 + len(data)) + data
with open("icon.icns", "wb") as f:
    f.write(b"icns" + struct.pack(">I", 8 + len(body)) + body)
PY
