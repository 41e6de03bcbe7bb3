#!/usr/bin/env bash
# Reads one large accounts answer (100 MB by default) from a local server
# with `vmer accounts` and compares it with `jq .` on the same body: wall
# time and peak resident memory, medians of a few runs, and their ratios.
# Target: vmer at most 2x jq's time and no more than jq's peak memory.
#
# The service URL is fixed when vmer is built, so the script builds its own
# copy pointed at the local server (in build-bench/, incremental).
# Usage: bench/answers.sh [megabytes] [runs]   (needs python3, jq, GNU time)
set -euo pipefail
MB=${1:-100}
RUNS=${2:-3}
PORT=${VMER_BENCH_PORT:-18765}
BUILD=${VMER_BENCH_BUILD:-build-bench}
TIME=/usr/bin/time
command -v jq >/dev/null || { echo "jq is not installed" >&2; exit 1; }
[ -x "$TIME" ] || { echo "GNU time is not installed at $TIME" >&2; exit 1; }

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
mkdir -p "$BUILD"
{
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVMER_BUILD_TESTS=OFF \
    "-DVMER_API_URL=http://127.0.0.1:$PORT/api" "${launcher[@]}" &&
    cmake --build "$BUILD" --target vmer -j2
} >"$BUILD/bench-build.log" 2>&1 || { tail -50 "$BUILD/bench-build.log" >&2; exit 1; }
VMER=$BUILD/vmer

work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# One page holding every account: {"statusCode":0,"data":{"list":[...]}}.
mkdir -p "$work/root/api/v2/platform" "$work/home/.vmer"
body=$work/root/api/v2/platform/accounts
python3 - "$body" "$MB" <<'PY'
import json, sys
path, mb = sys.argv[1], int(sys.argv[2])
target = mb * 1000 * 1000
with open(path, "w") as f:
    f.write('{"statusCode":0,"message":"ok","data":{"total":1,"page":1,"size":50,"list":[')
    n, written = 0, 0
    while written < target:
        acc = {"platformAccountId": f"acc-{n:08d}", "platformAccountName": f"账号 {n % 9973} 号",
               "platform": "抖音", "status": n % 3, "avatar": f"https://cdn.example.com/a/{n}.png",
               "proxy": {"enabled": n % 2 == 0, "host": "10.0.0.1", "port": 8080},
               "groups": [n % 7, n % 11], "remark": "" if n % 5 else "批量导入"}
        text = ("," if n else "") + json.dumps(acc, ensure_ascii=False, separators=(",", ":"))
        written += f.write(text)
        n += 1
    f.write("]}}")
PY
printf '{"apiKey":"bench-key","localPublishClientId":""}' >"$work/home/.vmer/config.json"
chmod 700 "$work/home/.vmer"
chmod 600 "$work/home/.vmer/config.json"

python3 -m http.server "$PORT" --bind 127.0.0.1 --directory "$work/root" >/dev/null 2>&1 &
server=$!
for _ in $(seq 50); do
  python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $PORT), 0.2)" 2>/dev/null && break
  sleep 0.1
done

# Runs a command RUNS times; prints the median wall seconds and peak KiB.
measure() {
  local out=$work/time.txt
  : >"$out"
  for _ in $(seq "$RUNS"); do
    HOME=$work/home MIVORA_CONFIG=$work/home/.vmer/config.json \
      "$TIME" -f '%e %M' -a -o "$out" "$@" >"$work/stdout" 2>"$work/stderr" || {
      echo "failed: $*" >&2
      head -c 2000 "$work/stderr" >&2
      exit 1
    }
  done
  python3 - "$out" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip() and l[0].isdigit()]
print(statistics.median(float(r[0]) for r in rows), int(statistics.median(int(r[1]) for r in rows)))
PY
}

size=$(stat -c %s "$body")
read -r vt vm < <(measure "$VMER" accounts)
printed=$(stat -c %s "$work/stdout")
read -r jt jm < <(measure jq . "$body")
python3 - "$size" "$printed" "$vt" "$vm" "$jt" "$jm" <<'PY'
import sys
size, printed, vt, vm, jt, jm = sys.argv[1:]
size, printed, vt, vm, jt, jm = int(size), int(printed), float(vt), int(vm), float(jt), int(jm)
print(f"answer {size/1e6:.1f} MB, vmer printed {printed/1e6:.1f} MB")
print(f"vmer accounts  time {vt:7.2f} s   peak RSS {vm/1024:8.1f} MiB")
print(f"jq .           time {jt:7.2f} s   peak RSS {jm/1024:8.1f} MiB")
print(f"ratio vmer/jq  time {vt/jt:7.2f}     peak RSS {vm/jm:8.2f}")
PY
