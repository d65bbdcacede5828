#!/usr/bin/env bash
# The whole default `siltra` job on a 1 GiB file read from the page cache,
# next to md5sum and cat on the same file.
#   bench/job.sh [BUILD_DIR] [MIB]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/test-release}"
mib="${2:-1024}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
input="$work/input.bin"
"$build/bench/make_bench_input" "$mib" "$input"
cat "$input" > /dev/null  # into the page cache

rate() {  # label, command...
  local label="$1"; shift
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null
  end=$(date +%s.%N)
  awk -v l="$label" -v s="$start" -v e="$end" -v m="$mib" \
    'BEGIN { t = e - s; printf "%-22s %7.3f s  %8.0f MB/s\n", l, t, m * 1.048576 / t }'
}

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_STATE_HOME="$work/home/.local/state"
mkdir -p "$HOME"
for i in 1 2; do
  rate "cat > /dev/null" cat "$input"
  rate "md5sum" md5sum "$input"
  rate "siltra (default job)" "$build/siltra" -saveFolder "$work/out$i" "$input"
done
echo "found: $(find "$work/out1" -type f | wc -l) files"
