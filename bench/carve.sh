#!/usr/bin/env bash
# A carving job on a disk image (bench/make_carving_image: pseudo-random
# filler with stretches of zeros and text) with real files of every format
# that has an extractor embedded in it: siltra searching every type, and
# PhotoRec (from testdisk, installed here when missing) on the same image,
# side by side with the page cache warm. Reports wall and CPU seconds, MB/s,
# peak memory and the bytes each wrote, and checks that siltra wrote no more
# than the embedded files' own sizes plus 1 %. Decompressed streams (named
# "NAME[OFFSET]": zlib and bzip2 streams the deflate search saves as what they
# sniff as, such as the pixel data of PNGs) and the text salvaged from the
# filler's text are reported apart, not checked.
#   bench/carve.sh [BUILD_DIR] [MIB]
# With PER_TYPE=1, each type is also searched alone: the cost of each type.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/test-release}"
mib="${2:-1024}"
corpus="$root/../shared/corpus"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
command -v photorec > /dev/null || $SUDO apt-get install -y -q --no-install-recommends testdisk > /dev/null
[ -x /usr/bin/time ] || $SUDO apt-get install -y -q --no-install-recommends time > /dev/null
cmake --build "$build" --target siltra make_carving_image > /dev/null

image="$work/disk.img"
"$build/bench/make_carving_image" "$mib" "$image" "$corpus" > "$work/manifest.txt"
# Each file is embedded twice, identical; siltra keeps one of a pair.
embedded=$(awk 'NR % 2 == 1 { s += $2 } END { print s }' "$work/manifest.txt")
echo "image: $mib MiB, $(wc -l < "$work/manifest.txt") files embedded ($embedded bytes once each)"
cat "$image" > /dev/null; cat "$image" > /dev/null  # into the page cache

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_STATE_HOME="$work/home/.local/state"
mkdir -p "$HOME"

run() {  # label, output folder, command...: one line of wall, CPU, rate, memory and output
  local label="$1" out="$2"; shift 2
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" > /dev/null 2>&1
  local bytes files
  bytes=$(find "$out" -type f ! -path '*/Logs/*' ! -name 'index.html' ! -name 'report.xml' -printf '%s\n' 2>/dev/null | awk '{ s += $1 } END { print s + 0 }')
  files=$(find "$out" -type f ! -path '*/Logs/*' ! -name 'index.html' ! -name 'report.xml' 2>/dev/null | wc -l)
  awk -v l="$label" -v m="$mib" -v b="$bytes" -v f="$files" '{
    printf "%-38s %6.2f s wall %6.2f s CPU %6.0f MB/s %5d MiB peak %5d files %11d bytes\n",
           l, $1, $2 + $3, m * 1.048576 / $1, $4 / 1024, f, b }' "$work/time"
}

for pass in 1 2; do
  out="$work/siltra-$pass"
  run "siltra -fileTypes all (run $pass)" "$out" "$build/siltra" -fileTypes all -makeIndexFile 0 -saveFolder "$out" "$image"
  pr="$work/photorec-$pass"
  mkdir -p "$pr"
  run "photorec, every family (run $pass)" "$pr" \
    sh -c "cd '$pr' && photorec /log /d '$pr/recup' /cmd '$image' partition_none,fileopt,everything,enable,search"
done
mkdir -p "$work/none"
run "cat > /dev/null" "$work/none" cat "$image"
run "siltra default (jpg)" "$work/siltra-jpg" "$build/siltra" -makeIndexFile 0 -saveFolder "$work/siltra-jpg" "$image"

out="$work/siltra-2"
streams=$(find "$out" -type f ! -path '*/Logs/*' -name '*\[*\]*' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
text=$(find "$out" -type f ! -path '*/Logs/*' ! -name '*\[*\]*' -path '*/txt/*' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
# A find whose bytes stand inside another find (the preview JPEG of a camera
# raw file) is counted once, with the file it is part of.
written=$(find "$out" -type f ! -path '*/Logs/*' ! -name '*\[*\]*' ! -path '*/txt/*' -print0 | python3 -c '
import sys
files = [open(p, "rb").read() for p in sys.stdin.buffer.read().split(b"\0") if p]
print(sum(len(f) for i, f in enumerate(files)
          if not any(j != i and len(g) > len(f) and f in g for j, g in enumerate(files))))')
echo "siltra: $streams bytes of decompressed streams and $text bytes of salvaged text (not checked)"

if [ "${PER_TYPE:-0}" = 1 ]; then
  echo "each type alone:"
  types=$("$build/siltra" --help 2>&1 | sed -n 's/.*(default jpg; all: every one): //p' | tr -d ',')
  for type in $types; do
    run "  $type" "$work/type-$type" "$build/siltra" -fileTypes "$type" -makeIndexFile 0 -saveFolder "$work/type-$type" "$image"
    rm -rf "$work/type-$type"
  done
fi

limit=$(awk -v e="$embedded" 'BEGIN { printf "%d", e * 1.01 }')
if [ "$written" -gt "$limit" ]; then
  echo "siltra wrote $written bytes, more than the embedded files plus 1 % ($limit)" >&2
  exit 1
fi
echo "siltra wrote $written bytes (finds inside other finds counted once) for $embedded embedded (limit $limit)"
