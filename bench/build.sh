#!/usr/bin/env bash
# Times a clean Release build of vmer, then of the test suite on top of it, in
# a temporary build folder without a compiler cache, with -j$(nproc).
# Usage: bench/build.sh [--per-file N] [--vmer-only] [source dir]
#   --per-file N   also print the N source files that take the most processor time
#   --vmer-only    stop after vmer
set -euo pipefail
top=0
vmer_only=0
while [ $# -gt 0 ]; do
  case $1 in
    --per-file) top=$2; shift 2 ;;
    --vmer-only) vmer_only=1; shift ;;
    *) break ;;
  esac
done
if [ "$top" -gt 0 ] && [ ! -x /usr/bin/time ]; then
  echo "--per-file needs /usr/bin/time (apt-get install time)" >&2
  exit 1
fi
src=$(cd "${1:-$(dirname "$0")/..}" && pwd)
jobs=$(nproc)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export CCACHE_DISABLE=1

# A compiler launcher that records each compile's processor time (user +
# system, in ms: unlike wall time it holds when other work shares the machine)
# and its object file.
cat > "$tmp/timed" <<'SH'
#!/usr/bin/env bash
obj=""
prev=""
for a in "$@"; do [ "$prev" = "-o" ] && obj=$a; prev=$a; done
/usr/bin/time -o "$TIMES_LOG.$$" -f "%U %S" "$@"
rc=$?
awk -v obj="${obj##*.dir/}" '$1 ~ /^[0-9.]+$/ { printf "%d %s\n", ($1 + $2) * 1000, obj }' "$TIMES_LOG.$$" >> "$TIMES_LOG"
rm -f "$TIMES_LOG.$$"
exit $rc
SH
chmod +x "$tmp/timed"
export TIMES_LOG="$tmp/times"
launcher=()
if [ "$top" -gt 0 ]; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER="$tmp/timed"); fi

# Runs a command quietly and prints its wall time in seconds and the number
# of compiler warnings it printed.
seconds() {
  local start
  start=$(date +%s%N)
  "$@" > "$tmp/log" 2>&1 || { cat "$tmp/log" >&2; exit 1; }
  awk -v ns=$(($(date +%s%N) - start)) 'BEGIN { printf "%.1f s", ns / 1e9 }'
  echo ", $(grep -c 'warning:' "$tmp/log") warnings"
}
# Prints the total processor time of the compiles recorded since the last
# call and the slowest of them.
slowest() {
  awk '{ t += $1; n++ } END { printf "  compiles: %d, processor time %.1f s\n", n, t / 1000 }' "$tmp/times"
  sort -rn "$tmp/times" | head -n "$top" | awk '{ printf "  %6.1f s  %s\n", $1 / 1000, $2 }'
  : > "$tmp/times"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $jobs jobs"
configure=$(seconds cmake -S "$src" -B "$tmp/build" -DCMAKE_BUILD_TYPE=Release -DVMER_BUILD_TESTS=ON \
            -DCMAKE_CXX_COMPILER_LAUNCHER= "${launcher[@]}")
echo "configure:         ${configure}"
vmer=$(seconds cmake --build "$tmp/build" --target vmer -j "$jobs")
echo "vmer:              ${vmer}"
if [ "$top" -gt 0 ]; then slowest; fi
if [ "$vmer_only" = 1 ]; then echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"; exit 0; fi
tests=$(seconds cmake --build "$tmp/build" --target vmer_tests -j "$jobs")
echo "test suite (more): ${tests}"
if [ "$top" -gt 0 ]; then slowest; fi
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
