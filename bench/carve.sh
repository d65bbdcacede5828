#!/usr/bin/env bash
# A carving job on a pseudo-random disk image with real files of every format
# that has an extractor embedded in it (bench/make_carving_image): siltra
# searching every type, and PhotoRec (from testdisk, installed here when
# missing) on the same image, side by side with the page cache warm. Reports
# MB/s and the bytes each wrote, and checks that siltra wrote no more than the
# embedded files' own sizes plus 1 %. Decompressed streams (named
# "NAME[OFFSET]": zlib and bzip2 streams the deflate search saves as what they
# sniff as, such as the pixel data of PNGs) are reported apart, not checked.
#   bench/carve.sh [BUILD_DIR] [MIB]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/test-release}"
mib="${2:-1024}"
corpus="$root/../shared/corpus"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if ! command -v photorec > /dev/null; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get install -y -q --no-install-recommends testdisk > /dev/null
fi
cmake --build "$build" --target siltra make_carving_image > /dev/null

image="$work/disk.img"
"$build/bench/make_carving_image" "$mib" "$image" "$corpus" > "$work/manifest.txt"
# Each file is embedded twice, identical; siltra keeps one of a pair.
embedded=$(awk 'NR % 2 == 1 { s += $2 } END { print s }' "$work/manifest.txt")
echo "image: $mib MiB, $(wc -l < "$work/manifest.txt") files embedded ($embedded bytes once each)"
cat "$image" > /dev/null; cat "$image" > /dev/null  # into the page cache

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_STATE_HOME="$work/home/.local/state"
mkdir -p "$HOME"

seconds() { date +%s.%N; }
report() {  # label, start, end, output folder
  local bytes files
  bytes=$(find "$4" -type f ! -path '*/Logs/*' ! -name 'index.html' ! -name 'report.xml' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  files=$(find "$4" -type f ! -path '*/Logs/*' ! -name 'index.html' ! -name 'report.xml' | wc -l)
  awk -v l="$1" -v s="$2" -v e="$3" -v m="$mib" -v b="$bytes" -v f="$files" \
    'BEGIN { t = e - s; printf "%-40s %7.2f s  %7.0f MB/s  %5d files  %12d bytes written\n", l, t, m * 1.048576 / t, f, b }'
}

for run in 1 2; do
  out="$work/siltra-$run"
  start=$(seconds)
  "$build/siltra" -fileTypes all -makeIndexFile 0 -saveFolder "$out" "$image" > /dev/null
  end=$(seconds)
  report "siltra -fileTypes all (run $run)" "$start" "$end" "$out"
  written=$(find "$out" -type f ! -path '*/Logs/*' ! -name '*\[*\]*' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  streams=$(find "$out" -type f ! -path '*/Logs/*' -name '*\[*\]*' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  echo "  of which decompressed streams: $streams bytes (not checked)"

  pr="$work/photorec-$run"
  mkdir -p "$pr"
  start=$(seconds)
  (cd "$pr" && photorec /log /d "$pr/recup" /cmd "$image" partition_none,fileopt,everything,enable,search > /dev/null 2>&1)
  end=$(seconds)
  report "photorec, every file type (run $run)" "$start" "$end" "$pr"
done

limit=$(awk -v e="$embedded" 'BEGIN { printf "%d", e * 1.01 }')
if [ "$written" -gt "$limit" ]; then
  echo "siltra wrote $written bytes, more than the embedded files plus 1 % ($limit)" >&2
  exit 1
fi
echo "siltra wrote $written bytes for $embedded embedded (limit $limit)"
