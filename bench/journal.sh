#!/usr/bin/env bash
# What the publish journal costs a publish: the same real publish (with
# --again, so every run sends) against a local fake service, once with a
# journal of 10,000 entries and once with an empty one, in turns. Target:
# the full journal adds at most 5 ms (median) to a publish.
#
# The service URL is fixed when vmer is built, so the script builds its own
# copy pointed at the local server (in build-bench/, incremental).
# Usage: bench/journal.sh [runs] [entries]   (needs python3 and GNU time)
set -euo pipefail
RUNS=${1:-15}
ENTRIES=${2:-10000}
PORT=${VMER_BENCH_PORT:-18766}
BUILD=${VMER_BENCH_BUILD:-build-bench}
TIME=/usr/bin/time
[ -x "$TIME" ] || { echo "GNU time is not installed at $TIME" >&2; exit 1; }

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
mkdir -p "$BUILD"
{
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVMER_BUILD_TESTS=OFF \
    "-DVMER_API_URL=http://127.0.0.1:$PORT/api" "${launcher[@]}" &&
    cmake --build "$BUILD" --target vmer -j2
} >"$BUILD/bench-build.log" 2>&1 || { tail -50 "$BUILD/bench-build.log" >&2; exit 1; }
VMER=$(cd "$BUILD" && pwd)/vmer
PROJECT=$(pwd)

work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The service: the account list and the task-set request.
cat >"$work/server.py" <<'PY'
import http.server, json, sys
class H(http.server.BaseHTTPRequestHandler):
    def answer(self, doc):
        body = json.dumps(doc).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        self.answer({"statusCode": 0, "data": {"list": [
            {"platformAccountId": "dy-demo-account-01", "status": 1}], "totalSize": 1}})
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.answer({"statusCode": 0, "data": {"taskSetId": "ts-bench"}})
    def log_message(self, *args):
        pass
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), H).serve_forever()
PY
python3 "$work/server.py" "$PORT" &
server=$!

# Two homes: one journal of $ENTRIES entries over the last 20 days (other
# content, so none blocks), one without a journal. Each entry carries its
# outcome, as after the journal was last rewritten; with
# VMER_BENCH_OUTCOME_LINES=1 each is written as a run writes it, a pending
# entry and then its outcome line (twice the lines).
for home in full empty; do
  mkdir -p "$work/$home/.vmer"
  chmod 700 "$work/$home/.vmer"
  printf '{"apiKey":"bench-key","localPublishClientId":""}' >"$work/$home/.vmer/config.json"
  chmod 600 "$work/$home/.vmer/config.json"
done
python3 - "$work/full/.vmer/publish-journal.jsonl" "$ENTRIES" "${VMER_BENCH_OUTCOME_LINES:-0}" <<'PY'
import hashlib, json, sys, time
path, n, outcomeLines = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
line = lambda doc: json.dumps(doc, ensure_ascii=False, separators=(",", ":")) + "\n"
now = int(time.time())
with open(path, "w") as f:
    for i in range(n):
        at = now - (n - i) * (20 * 86400 // n)
        stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(at))
        digest = hashlib.sha256(str(i).encode()).hexdigest()
        entry = {"time": stamp, "entry": "%016x" % i, "publishType": "video", "platform": "抖音",
                 "channel": "cloud", "clientId": "", "accountIds": ["acc-%d" % (i % 50)],
                 "bodyHash": digest, "label": "第 %d 条视频的标题" % i}
        if outcomeLines:
            f.write(line({**entry, "outcome": "pending"}))
            f.write(line({"time": stamp, "entry": "%016x" % i, "outcome": "sent",
                          "bodyHash": digest, "taskSetId": "ts-%d" % i}))
        else:
            f.write(line({**entry, "outcome": "sent", "taskSetId": "ts-%d" % i}))
PY
chmod 600 "$work/full/.vmer/publish-journal.jsonl"
cp "$PROJECT/examples/douyin-video.json" "$work/payload.json"

run() {  # home
  env "MIVORA_CONFIG=$work/$1/.vmer/config.json" "MIVORA_PROJECT_DIR=$PROJECT" \
    "$VMER" publish video douyin "$work/payload.json" --again
}
for home in full empty; do
  run "$home" >/dev/null 2>"$work/err" || { echo "publish failed ($home):" >&2; cat "$work/err" >&2; exit 1; }
done
env "MIVORA_CONFIG=$work/full/.vmer/config.json" "$VMER" history --limit 1 >/dev/null

# With VMER_BENCH_HOLD set, print the two commands and keep the service up
# (until interrupted) for an outside timer to run them in turns.
if [ -n "${VMER_BENCH_HOLD:-}" ]; then
  for home in full empty; do
    echo "env MIVORA_CONFIG=$work/$home/.vmer/config.json MIVORA_PROJECT_DIR=$PROJECT $VMER publish video douyin $work/payload.json --again"
  done
  wait "$server"
fi

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
: >"$work/full.ms"
: >"$work/empty.ms"
for ((i = 0; i < RUNS; i++)); do
  for home in full empty; do
    start=$(date +%s%N)
    run "$home" >/dev/null
    echo $((($(date +%s%N) - start) / 1000)) >>"$work/$home.ms"
  done
done
full=$(median <"$work/full.ms")
empty=$(median <"$work/empty.ms")
# Pair by pair as well: each full run against the empty run right after it,
# which holds when the machine's speed drifts during the runs.
pairDiff=$(paste "$work/full.ms" "$work/empty.ms" | awk '{print $1 - $2}' | median)
pairRatio=$(paste "$work/full.ms" "$work/empty.ms" | awk '{printf "%.6f\n", $1 / $2}' | median)
awk -v f="$full" -v e="$empty" -v n="$ENTRIES" -v d="$pairDiff" -v r="$pairRatio" 'BEGIN {
  printf "publish, journal of %d entries: %.2f ms (median)\n", n, f / 1000
  printf "publish, empty journal:         %.2f ms (median)\n", e / 1000
  printf "difference %.2f ms, ratio %.3f (target: at most 5 ms)\n", (f - e) / 1000, f / e
  printf "pair by pair: median difference %.2f ms, median ratio %.3f\n", d / 1000, r }'
