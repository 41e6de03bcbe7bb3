#!/usr/bin/env bash
# Times N `schema_list` calls over one `vmer mcp` session against N runs of
# `vmer schema list` as processes (N=1000 by default), on the checkout's own
# project folder, and prints both and their ratio. Also prints the server's
# resident memory (VmRSS) and peak (VmHWM) after the first 100 calls and after
# all N: the peak must not grow with the number of calls.
# The same N calls are then made over `vmer mcp --http` (one keep-alive
# connection, one session) and timed against the stdio session.
# With SESSION_ONLY=1 only the stdio session runs (for paired timing of two
# builds with farm-bench).
# Usage: [N=1000] [SESSION_ONLY=1] bench/mcp.sh [path/to/vmer]   (needs python3)
set -euo pipefail
VMER=${1:-build/vmer}
[ -x "$VMER" ] || { echo "no vmer binary at $VMER" >&2; exit 1; }
VMER=$(cd "$(dirname "$VMER")" && pwd)/$(basename "$VMER")
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export MIVORA_PROJECT_DIR
MIVORA_PROJECT_DIR=$(cd "$(dirname "$0")/.." && pwd)
export HOME="$home" MIVORA_CONFIG="$home/config.json"

python3 - "$VMER" "${N:-1000}" "${SESSION_ONLY:-0}" <<'PY'
import http.client, json, re, subprocess, sys, time

vmer, n, session_only = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"

def memory(pid):
    fields = {}
    for line in open(f"/proc/{pid}/status"):
        key, _, value = line.partition(":")
        if key in ("VmRSS", "VmHWM"):
            fields[key] = int(value.split()[0])
    return fields

server = subprocess.Popen([vmer, "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, bufsize=0)
# Answers are read through a buffer: readline on the unbuffered pipe would
# read one byte per system call and time the client instead of the server.
answers = open(server.stdout.fileno(), "rb", buffering=1 << 16, closefd=False)

def request(i, method, params):
    server.stdin.write((json.dumps({"jsonrpc": "2.0", "id": i, "method": method,
                                    "params": params}) + "\n").encode())
    answer = json.loads(answers.readline())
    assert answer["id"] == i, answer
    return answer

request(0, "initialize", {"protocolVersion": "2025-11-25", "capabilities": {},
                          "clientInfo": {"name": "bench", "version": "1"}})
server.stdin.write(b'{"jsonrpc":"2.0","method":"notifications/initialized"}\n')
marks = {}
start = time.perf_counter()
for i in range(1, n + 1):
    answer = request(i, "tools/call", {"name": "schema_list", "arguments": {}})
    assert answer["result"]["isError"] is False, answer
    if i in (100, n):
        marks[i] = memory(server.pid)
session = time.perf_counter() - start
server.stdin.close()
server.wait()
print(f"{n} schema_list calls over one vmer mcp session: {session:7.3f} s ({session / n * 1000:.3f} ms per call)")
for calls, m in sorted(marks.items()):
    print(f"server memory after {calls:5d} calls: VmRSS {m['VmRSS']} kB, VmHWM (peak) {m['VmHWM']} kB")
if session_only:
    sys.exit(0)

server = subprocess.Popen([vmer, "mcp", "--http", "127.0.0.1:0"], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
url = re.search(rb"serving http://127\.0\.0\.1:(\d+)/mcp", server.stderr.readline())
conn = http.client.HTTPConnection("127.0.0.1", int(url.group(1)))
headers = {"Content-Type": "application/json", "Accept": "application/json, text/event-stream"}

def post(body):
    conn.request("POST", "/mcp", json.dumps(body), headers)
    reply = conn.getresponse()
    data = reply.read()
    return reply, data

reply, _ = post({"jsonrpc": "2.0", "id": 0, "method": "initialize",
                 "params": {"protocolVersion": "2025-11-25", "capabilities": {},
                            "clientInfo": {"name": "bench", "version": "1"}}})
headers["Mcp-Session-Id"] = reply.getheader("Mcp-Session-Id")
post({"jsonrpc": "2.0", "method": "notifications/initialized"})
start = time.perf_counter()
for i in range(1, n + 1):
    reply, data = post({"jsonrpc": "2.0", "id": i, "method": "tools/call",
                        "params": {"name": "schema_list", "arguments": {}}})
    answer = json.loads(data)
    assert answer["id"] == i and answer["result"]["isError"] is False, answer
over_http = time.perf_counter() - start
server.kill()
server.wait()
print(f"{n} schema_list calls over one vmer mcp --http session: {over_http:7.3f} s ({over_http / n * 1000:.3f} ms per call)")
print(f"http / stdio: x{over_http / session:.2f}")

start = time.perf_counter()
for _ in range(n):
    run = subprocess.run([vmer, "schema", "list"], stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    assert run.returncode == 0
processes = time.perf_counter() - start

print(f"{n} runs of vmer schema list as processes:      {processes:7.3f} s ({processes / n * 1000:.3f} ms per run)")
print(f"processes / session: x{processes / session:.2f}")
PY
