#!/usr/bin/env bash
# Times `vmer --version` and `vmer --help` against /bin/true with hyperfine
# and prints how many times slower than /bin/true each one is.
# Usage: bench/startup.sh [path/to/vmer]   (needs the hyperfine package)
set -euo pipefail
VMER=${1:-build/vmer}
command -v hyperfine >/dev/null || { echo "hyperfine is not installed (apt-get install hyperfine)" >&2; exit 1; }
[ -x "$VMER" ] || { echo "no vmer binary at $VMER" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
hyperfine -N --warmup 20 --runs 300 --export-json "$out" \
  "/bin/true" "$VMER --version" "$VMER --help" >/dev/null
python3 - "$out" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = results[0]["mean"]
for r in results:
    print(f"{r['command']:<40} mean {r['mean']*1000:8.3f} ms  ±{r['stddev']*1000:6.3f}  x{r['mean']/base:5.2f} of /bin/true")
PY
