#!/usr/bin/env bash
# What following task sets costs: "vmer status" of 20 task sets against a
# local fake service whose task answers take a little time, and the same
# without ids (this machine's journal of the last day, 20 task sets, two of
# them unknown and settled from the records first). Target: under a second.
#
# The service URL is fixed when vmer is built, so the script builds its own
# copy pointed at the local server (in build-bench/, incremental).
# Usage: bench/status.sh [runs] [answer delay in ms]   (needs python3)
set -euo pipefail
RUNS=${1:-9}
DELAY_MS=${2:-20}
PORT=${VMER_BENCH_PORT:-18767}
BUILD=${VMER_BENCH_BUILD:-build-bench}

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
mkdir -p "$BUILD"
{
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVMER_BUILD_TESTS=OFF \
    "-DVMER_API_URL=http://127.0.0.1:$PORT/api" "${launcher[@]}" &&
    cmake --build "$BUILD" --target vmer -j2
} >"$BUILD/bench-build.log" 2>&1 || { tail -50 "$BUILD/bench-build.log" >&2; exit 1; }
VMER=$(cd "$BUILD" && pwd)/vmer

work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The service: each task set's tasks (three accounts, one still going) and
# the records, which show the task sets of the unknown entries.
cat >"$work/server.py" <<'PY'
import http.server, json, sys, time
delay = int(sys.argv[2]) / 1000.0
class H(http.server.BaseHTTPRequestHandler):
    def answer(self, doc):
        time.sleep(delay)
        body = json.dumps(doc, ensure_ascii=False).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        path = self.path.split("?")[0]
        if path.endswith("/tasks"):
            self.answer({"statusCode": 0, "data": {"list": [
                {"platformAccountId": "acc-1", "status": "success", "publishUrl": "https://x/1"},
                {"platformAccountId": "acc-2", "status": 3, "statusText": "发布失败", "message": "违规"},
                {"platformAccountId": "acc-3", "status": "publishing"}]}})
        else:
            now = int(time.time() * 1000)
            self.answer({"statusCode": 0, "data": {"list": [
                {"taskSetId": "ts-u%d" % i, "title": "标题 u%d" % i, "accounts": ["acc-1"],
                 "createdAt": now - 60000} for i in range(2)]}})
    def log_message(self, *args):
        pass
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), H).serve_forever()
PY
python3 "$work/server.py" "$PORT" "$DELAY_MS" &
server=$!

mkdir -p "$work/home/.vmer"
chmod 700 "$work/home/.vmer"
printf '{"apiKey":"bench-key","localPublishClientId":""}' >"$work/home/.vmer/config.json"
chmod 600 "$work/home/.vmer/config.json"
# A day's journal: 18 sent entries and 2 unknown ones, a minute apart.
python3 - "$work/home/.vmer/publish-journal.jsonl" <<'PY'
import hashlib, json, sys, time
now = int(time.time())
with open(sys.argv[1], "w") as f:
    for i in range(20):
        unknown = i >= 18
        stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(now - 60 * (20 - i) if not unknown else now - 60))
        entry = {"time": stamp, "entry": "%016x" % i, "publishType": "video", "platform": "抖音",
                 "channel": "cloud", "clientId": "", "accountIds": ["acc-1"],
                 "bodyHash": hashlib.sha256(str(i).encode()).hexdigest(),
                 "label": "标题 u%d" % (i - 18) if unknown else "标题 %d" % i,
                 "outcome": "unknown" if unknown else "sent"}
        if not unknown:
            entry["taskSetId"] = "ts-%d" % i
        f.write(json.dumps(entry, ensure_ascii=False, separators=(",", ":")) + "\n")
PY
chmod 600 "$work/home/.vmer/publish-journal.jsonl"
cp "$work/home/.vmer/publish-journal.jsonl" "$work/journal.start"

ids=()
for i in $(seq 0 19); do ids+=("ts-$i"); done
run_ids() { env "MIVORA_CONFIG=$work/home/.vmer/config.json" "$VMER" status "${ids[@]}"; }
run_journal() {
  cp "$work/journal.start" "$work/home/.vmer/publish-journal.jsonl"
  env "MIVORA_CONFIG=$work/home/.vmer/config.json" "$VMER" status
}
out=$(run_ids) || { echo "status failed: $out" >&2; exit 1; }
[ "$(grep -c '"taskSetId"' <<<"$out")" = 20 ] || { echo "status did not report 20 task sets" >&2; exit 1; }
out=$(run_journal) || { echo "status without ids failed: $out" >&2; exit 1; }
[ "$(grep -c '"taskSetId"' <<<"$out")" = 20 ] || { echo "status without ids did not report 20" >&2; exit 1; }

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
for kind in ids journal; do
  : >"$work/$kind.ms"
  for ((i = 0; i < RUNS; i++)); do
    start=$(date +%s%N)
    "run_$kind" >/dev/null
    echo $((($(date +%s%N) - start) / 1000000)) >>"$work/$kind.ms"
  done
done
ids_ms=$(median <"$work/ids.ms")
journal_ms=$(median <"$work/journal.ms")
echo "vmer status of 20 task sets (service answers after ${DELAY_MS} ms): median ${ids_ms} ms over $RUNS runs"
echo "vmer status from the journal (20 task sets, 2 read back first): median ${journal_ms} ms"
fail=0
for ms in "$ids_ms" "$journal_ms"; do
  awk -v m="$ms" 'BEGIN {exit !(m < 1000)}' || fail=1
done
[ "$fail" = 0 ] && echo "target (under 1000 ms): met" || { echo "target (under 1000 ms): MISSED"; exit 1; }
