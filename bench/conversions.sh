#!/usr/bin/env bash
# Time of one document conversion by each program the converter runs, with
# the argument vectors it uses: antiword and catdoc (Word to text), catdoc
# (RTF to text), and LibreOffice to RTF and HTML, on its first call (a new
# profile) and on later calls (the profile made). Prints the median of RUNS.
#   bench/conversions.sh [RUNS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
doc="$work/letter.doc"
cp "$root/tests/fixtures/letter.doc" "$doc"
printf '{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;}\\f0\\pard A page written as RTF.\\par\n}' > "$work/page.rtf"

now() { date +%s%N; }
# Median wall time in milliseconds of running the command RUNS times.
median() {
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(now)
    "$@" > /dev/null 2>&1 || true
    end=$(now)
    times+=($(( (end - start) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { printf "%8.1f ms\n", t[int((NR + 1) / 2)] / 1000 }'
}
# One LibreOffice conversion with the converter's profile and folders.
office() {  # profile, format, input
  local out="$work/out"
  rm -rf "$out" && mkdir -p "$out"
  HOME="$1" TMPDIR="$out" soffice --headless --norestore "-env:UserInstallation=file://$1" \
    --convert-to "$2" --outdir "$out" "$3"
}

printf '%-36s' "antiword, Word to text";      median antiword -w 0 -m UTF-8.txt -- "$doc"
printf '%-36s' "catdoc, Word to text";        median catdoc -d utf-8 -- "$doc"
printf '%-36s' "catdoc, RTF to text";         median catdoc -d utf-8 -- "$work/page.rtf"
first=()
for i in $(seq "$runs"); do
  start=$(now); office "$work/profile-$i" rtf "$doc" > /dev/null 2>&1 || true; end=$(now)
  first+=($(( (end - start) / 1000 )))
done
printf '%-36s' "LibreOffice to RTF, first call"
printf '%s\n' "${first[@]}" | sort -n | awk '{ t[NR] = $1 } END { printf "%8.1f ms\n", t[int((NR + 1) / 2)] / 1000 }'
printf '%-36s' "LibreOffice to RTF, later call";  median office "$work/profile-1" rtf "$doc"
printf '%-36s' "LibreOffice to HTML, later call"; median office "$work/profile-1" html "$doc"
