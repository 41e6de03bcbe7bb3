#!/usr/bin/env bash
# The hostile-service cases, with the peak memory of each run:
#   1. publish under `ulimit -v 3145728` while the account listing claims
#      100,000 pages of 5,000 accounts: one error document or a success,
#      never an abort;
#   2. the MCP server under a 1,200 MiB address-space limit answering a
#      query_records call whose service answer is about 150 MB: an answer, or
#      a failed call, and then an answer to ping;
#   3. publish (with --again, so the journal lets every run send) whose
#      task-set POST is answered 307 to itself, RUNS times:
#      one POST per run.
# The binary must talk to http://127.0.0.1:18777/api: configure a build with
# -DVMER_API_URL=http://127.0.0.1:18777/api.
# Usage: bench/memory.sh path/to/vmer [case...]   (needs python3, /usr/bin/time)
set -uo pipefail
VMER=${1:?usage: bench/memory.sh path/to/vmer [pages|mcp|redirect]...}
shift
cases=${*:-pages mcp redirect}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
port=18777
RUNS=${RUNS:-20}
work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" MIVORA_PROJECT_DIR="$repo"
unset MIVORA_CONFIG
mkdir -p "$HOME/.vmer" && chmod 700 "$HOME/.vmer"
printf '{"apiKey":"bench-key"}\n' >"$HOME/.vmer/config.json" && chmod 600 "$HOME/.vmer/config.json"

start() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  python3 "$here/hostile_service.py" "$1" "$port" "$work/posts.log" &
  server=$!
  for _ in $(seq 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && return
    sleep 0.2
  done
  echo "the fake service did not start" >&2
  exit 1
}

peak() { awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2 " KiB"}' "$1"; }

for c in $cases; do
  case $c in
  pages)
    start pages
    (ulimit -v 3145728; /usr/bin/time -v "$VMER" publish imageText xhs "$repo/examples/xhs-imageText.json" \
      >"$work/out" 2>"$work/err")
    code=$?
    echo "pages: exit $code, peak $(peak "$work/err")"
    # What the run printed before time's report: the error document, if any.
    sed '/Command being timed/,$d' "$work/err" | head -c 600; echo
    ;;
  mcp)
    start records
    init='{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}'
    call='{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"query_records","arguments":{"limit":10}}}'
    ping='{"jsonrpc":"2.0","id":2,"method":"ping"}'
    (ulimit -v $((1200 * 1024)); { echo "$init"; echo "$call"; sleep 60; echo "$ping"; sleep 2; } |
      /usr/bin/time -v "$VMER" mcp >"$work/out" 2>"$work/err")
    code=$?
    echo "mcp: exit $code, peak $(peak "$work/err"), answer lines:"
    python3 - "$work/out" <<'PY'
import json, sys
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    try:
        m = json.loads(line)
    except ValueError:
        print("  unreadable line of", len(line), "bytes"); continue
    r = m.get("result", {})
    print("  id", m.get("id"), "bytes", len(line), "isError", r.get("isError"),
          "error", m.get("error"))
PY
    ;;
  redirect)
    start redirect
    : >"$work/posts.log"
    bad=0
    for i in $(seq "$RUNS"); do
      before=$(wc -l <"$work/posts.log")
      "$VMER" publish imageText xhs "$repo/examples/xhs-imageText.json" --again >/dev/null 2>"$work/err"
      code=$?
      after=$(wc -l <"$work/posts.log")
      [ $((after - before)) -eq 1 ] || bad=$((bad + 1))
    done
    echo "redirect: $RUNS runs, $(wc -l <"$work/posts.log") POSTs, runs with other than one POST: $bad, last exit $code"
    head -c 600 "$work/err"; echo
    ;;
  esac
done
