#!/usr/bin/env bash
# A job over a folder of many small files with every type searched: the
# per-file cost of the engine. Reports files per second.
#   bench/small_files.sh [BUILD_DIR] [COUNT]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/test-release}"
count="${2:-20000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --build "$build" --target siltra make_small_files > /dev/null
"$build/bench/make_small_files" "$count" "$work/files"
cat "$work"/files/* > /dev/null  # into the page cache
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_STATE_HOME="$work/home/.local/state"
mkdir -p "$HOME"
bytes=$(du -sb "$work/files" | cut -f1)
for types in all jpg; do
  for run in 1 2; do
    start=$(date +%s.%N)
    "$build/siltra" -fileTypes "$types" -makeIndexFile 0 -saveFolder "$work/out-$types-$run" "$work/files" > /dev/null
    end=$(date +%s.%N)
    awk -v t="$types" -v r="$run" -v s="$start" -v e="$end" -v n="$count" -v b="$bytes" \
      'BEGIN { d = e - s; printf "-fileTypes %-4s (run %d) %6.2f s  %7.0f files/s  %6.1f MB/s\n", t, r, d, n / d, b / d / 1e6 }'
  done
done
