#!/usr/bin/env bash
# What the publish journal's engines cost a publish, against a local fake
# service:
#  - the guard's cost over a journal of 10,000, 100,000 and 1,000,000
#    entries of other content inside the 90 days kept, against an empty
#    journal: the journal work of one publish timed inside one process
#    (bench/journal_guard.cpp: the check's lookup, the transaction that
#    records the pending entry, the outcome; median), and a whole publish
#    (with --again, so every run sends) in turns with one over an empty
#    journal (median of the pair-by-pair differences). Target for SQLite: at
#    most 2 ms at 1,000,000 entries.
#  - publishes per second from 8 processes at once, each publishing its own
#    content.
# For SQLite and for PostgreSQL on a local unix socket (a throwaway server,
# started and stopped by tests/support/postgres_server.sh).
#
# The service URL is fixed when vmer is built, so the script builds its own
# copy pointed at the local server (in build-bench/, incremental).
# Usage: bench/journal.sh [runs] [sizes...]   (needs python3)
set -euo pipefail
RUNS=${1:-21}
shift || true
SIZES=("$@")
[ ${#SIZES[@]} -gt 0 ] || SIZES=(10000 100000 1000000)
PORT=${VMER_BENCH_PORT:-18767}
BUILD=${VMER_BENCH_BUILD:-build-bench}
PARALLEL=8
PER_PROCESS=${VMER_BENCH_PER_PROCESS:-25}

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
GUARD="$BUILD/journal_guard"
g++ -std=c++20 -O2 -Isrc "-I$BUILD/generated" $(pkg-config --cflags libpq sqlite3) \
  bench/journal_guard.cpp "$BUILD/libvmer_lib.a" -lcrypto -lre2 -ldl -o "$GUARD"
PG_BIN=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)

work=$(mktemp -d)
pgdir=/tmp/vmer-pg-bench-$$
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  sh "$PROJECT/tests/support/postgres_server.sh" stop "$pgdir" || true
  rm -rf "$work"
}
trap cleanup EXIT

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
sh "$PROJECT/tests/support/postgres_server.sh" start "$pgdir"
psql() { "$PG_BIN/psql" -q -X -v ON_ERROR_STOP=1 -h "$pgdir" -U postgres "$@"; }

# Payloads: one for the guard runs, one per process for the throughput.
python3 - "$PROJECT/examples/douyin-video.json" "$work" "$PARALLEL" <<'PY'
import json, sys
src, work, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
doc = json.load(open(src))
json.dump(doc, open(f"{work}/payload.json", "w"), ensure_ascii=False)
for i in range(n):
    d = json.loads(json.dumps(doc))
    d["publishArgs"]["accountForms"][0]["contentPublishForm"]["title"] = f"并发 {i}"
    json.dump(d, open(f"{work}/payload-{i}.json", "w"), ensure_ascii=False)
PY

home() {  # name -> a home with a configuration
  mkdir -p "$work/$1/.vmer"
  chmod 700 "$work/$1/.vmer"
  printf '{"apiKey":"bench-key","localPublishClientId":""}' >"$work/$1/.vmer/config.json"
  chmod 600 "$work/$1/.vmer/config.json"
}
publish() {  # home url payload
  env "MIVORA_CONFIG=$work/$1/.vmer/config.json" "MIVORA_PROJECT_DIR=$PROJECT" \
    "MIVORA_JOURNAL_URL=$2" "$VMER" publish video douyin "$3" --again >/dev/null
}
# Rows of other content over the last 80 days, as SQL that both engines take.
rows_sql() {  # count
  python3 - "$1" <<'PY'
import sys, time
n = int(sys.argv[1])
now = int(time.time())
print("BEGIN;")
batch = []
for i in range(n):
    at = now - 80 * 86400 + i * (80 * 86400 - 3600) // n
    stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(at))
    batch.append(f"('{i:016x}',{at},'{stamp}','video','抖音','cloud','','[\"acc-{i % 50}\"]',"
                 f"'[]','{i:064x}','','第 {i} 条视频的标题','sent','ts-{i}','','bench','bench')")
    if len(batch) == 1000 or i == n - 1:
        print("INSERT INTO journal_entries (id, epoch, time, publish_type, platform, channel, "
              "client_id, account_ids, accounts, body_hash, idempotency_key, label, outcome, "
              "task_set_id, settled_by, machine, user_name) VALUES " + ",".join(batch) + ";")
        batch = []
print("COMMIT;")
PY
}
fill() {  # engine name count: a journal of count entries (made by one publish first)
  local engine=$1 name=$2 count=$3 url=""
  home "$name"
  if [ "$engine" = postgresql ]; then
    psql -d postgres -c "CREATE DATABASE $name" >/dev/null
    url="host=$pgdir user=postgres dbname=$name"
  fi
  publish "$name" "$url" "$work/payload.json"
  if [ "$count" -gt 0 ]; then
    if [ "$engine" = postgresql ]; then
      rows_sql "$count" | psql -d "$name" >/dev/null
      psql -d "$name" -c "ANALYZE journal_entries" >/dev/null
    else
      rows_sql "$count" | python3 -c "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.executescript(sys.stdin.read()); c.close()" "$work/$name/.vmer/publish-journal.db"
    fi
  fi
  echo "$url"
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

for engine in sqlite postgresql; do
  empty_url=$(fill "$engine" "${engine}_empty" 0)
  for n in "${SIZES[@]}"; do
    full_url=$(fill "$engine" "${engine}_$n" "$n")
    : >"$work/full.us"
    : >"$work/empty.us"
    for ((i = 0; i < RUNS; i++)); do
      for side in full empty; do
        if [ $side = full ]; then h="${engine}_$n" u=$full_url; else h="${engine}_empty" u=$empty_url; fi
        start=$(date +%s%N)
        publish "$h" "$u" "$work/payload.json"
        echo $((($(date +%s%N) - start) / 1000)) >>"$work/$side.us"
      done
    done
    diff=$(paste "$work/full.us" "$work/empty.us" | awk '{print $1 - $2}' | median)
    full=$(median <"$work/full.us")
    empty=$(median <"$work/empty.us")
    guard_full=$("$GUARD" "$work/${engine}_$n/.vmer/publish-journal.jsonl" "$full_url" 200)
    guard_empty=$("$GUARD" "$work/${engine}_empty/.vmer/publish-journal.jsonl" "$empty_url" 200)
    awk -v e="$engine" -v n="$n" -v f="$full" -v m="$empty" -v d="$diff" -v gf="$guard_full" -v ge="$guard_empty" 'BEGIN {
      printf "%-10s %8d entries: guard %.3f ms (empty journal %.3f ms); whole publish %.2f ms, empty %.2f ms, difference %.2f ms\n",
        e, n, gf, ge, f / 1000, m / 1000, d / 1000 }'
  done

  # Throughput: 8 processes at once, each with its own content.
  par_url=""
  home "${engine}_par"
  if [ "$engine" = postgresql ]; then
    psql -d postgres -c "CREATE DATABASE ${engine}_par" >/dev/null
    par_url="host=$pgdir user=postgres dbname=${engine}_par"
  fi
  publish "${engine}_par" "$par_url" "$work/payload.json"
  pids=()
  : >"$work/failed"
  start=$(date +%s%N)
  for ((p = 0; p < PARALLEL; p++)); do
    (for ((k = 0; k < PER_PROCESS; k++)); do
      publish "${engine}_par" "$par_url" "$work/payload-$p.json" 2>>"$work/failed" || echo >>"$work/failed"
    done) &
    pids+=($!)
  done
  wait "${pids[@]}"
  elapsed=$((($(date +%s%N) - start) / 1000))
  if [ -s "$work/failed" ]; then echo "$engine: publishes failed:" >&2; head -c 2000 "$work/failed" >&2; exit 1; fi
  awk -v e="$engine" -v n=$((PARALLEL * PER_PROCESS)) -v t="$elapsed" -v p="$PARALLEL" 'BEGIN {
    printf "%-10s %d processes at once: %d publishes in %.2f s, %.1f publishes/s\n", e, p, n, t / 1e6, n / (t / 1e6) }'
done
