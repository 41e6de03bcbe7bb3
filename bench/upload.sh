#!/usr/bin/env bash
# Uploads a 1 GiB file through `vmer upload` to a local PUT sink and sends
# the same file with `curl -T` to the same sink, then prints both
# throughputs, their ratio and each peak RSS (from /usr/bin/time -v).
#
# The service address is a build setting, so the script builds its own vmer
# pointed at the local sink (build-bench/, Release) unless one is given.
# Usage: bench/upload.sh [path/to/vmer-built-for-port-18931] [size-in-MiB]
set -euo pipefail
PORT=18931
SIZE_MIB=${2:-1024}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
VMER=${1:-}
if [ -z "$VMER" ]; then
  mkdir -p "$ROOT/build-bench"
  log="$ROOT/build-bench/build.log"
  { cmake -S "$ROOT" -B "$ROOT/build-bench" -DCMAKE_BUILD_TYPE=Release -DVMER_BUILD_TESTS=OFF \
      -DVMER_API_URL="http://127.0.0.1:$PORT/api" &&
    cmake --build "$ROOT/build-bench" --target vmer -j2; } >"$log" 2>&1 ||
    { echo "building the bench binary failed; see $log" >&2; exit 1; }
  VMER="$ROOT/build-bench/vmer"
fi
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (apt-get install time)" >&2; exit 1; }

work=$(mktemp -d)
sink_pid=
cleanup() {
  [ -n "$sink_pid" ] && kill "$sink_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The sink: answers the upload-URL request with a URL on itself and reads
# and drops PUT bodies, counting their bytes.
cat > "$work/sink.py" <<'PY'
import json, sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
port = int(sys.argv[1])
class Sink(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def reply(self, status, body=b"", ctype="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        if "/upload-url" in self.path:
            url = "http://127.0.0.1:%d/sink/object?sig=1" % port
            self.reply(200, json.dumps({"data": {"serviceUrl": url, "key": "bench/object"}}).encode())
        else:
            self.reply(404)
    def do_PUT(self):
        left = int(self.headers.get("Content-Length", "0"))
        got = 0
        while left > 0:
            chunk = self.rfile.read(min(left, 1 << 20))
            if not chunk: break
            got += len(chunk); left -= len(chunk)
        self.reply(200, str(got).encode(), "text/plain")
ThreadingHTTPServer(("127.0.0.1", port), Sink).serve_forever()
PY
python3 "$work/sink.py" "$PORT" &
sink_pid=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$PORT/" && break; sleep 0.1; done

mkdir -m 700 "$work/home" "$work/home/.vmer"
printf '{"apiKey":"bench-key","localPublishClientId":""}' > "$work/home/.vmer/config.json"
chmod 600 "$work/home/.vmer/config.json"
head -c "$((SIZE_MIB << 20))" /dev/urandom > "$work/big.bin"
bytes=$(stat -c %s "$work/big.bin")

# Prints "<seconds> <peak RSS KiB>" of one timed command.
timed() {
  local log="$work/time.log"
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -v -o "$log" "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$(echo "$end - $start" | bc -l) $(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")"
}

read -r curl_s curl_rss < <(timed curl -sS -f -T "$work/big.bin" -H "Content-Type: application/octet-stream" \
  "http://127.0.0.1:$PORT/sink/object?sig=1")
read -r vmer_s vmer_rss < <(HOME="$work/home" MIVORA_CONFIG="$work/home/.vmer/config.json" \
  timed "$VMER" upload "$work/big.bin")
grep -q '"key": "bench/object"' "$work/out" || { echo "vmer upload did not succeed:" >&2; cat "$work/out" "$work/err" >&2; exit 1; }

python3 - "$bytes" "$curl_s" "$curl_rss" "$vmer_s" "$vmer_rss" <<'PY'
import sys
size, cs, crss, vs, vrss = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
mib = size / 1048576
print(f"file            {mib:.0f} MiB")
print(f"curl -T         {mib/cs:8.1f} MiB/s  {cs:6.2f} s  peak RSS {crss/1024:6.1f} MiB")
print(f"vmer upload     {mib/vs:8.1f} MiB/s  {vs:6.2f} s  peak RSS {vrss/1024:6.1f} MiB")
print(f"throughput ratio vmer/curl {cs/vs:.3f} (target >= 0.9); vmer peak RSS target < 32 MiB")
PY
