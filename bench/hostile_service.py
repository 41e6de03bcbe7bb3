#!/usr/bin/env python3
"""A hostile stand-in for the service on 127.0.0.1, for bench/memory.sh.

Modes (first argument), port second:
  pages     the account listing claims 100,000 pages of 5,000 accounts each,
            none of them the publish target
  records   the publish-record listing answers with a body of about 150 MB
  redirect  the account listing holds the target (online); the task-set POST
            is answered 307 to itself; every POST is counted in the log
"""
import http.server
import json
import socketserver
import sys

mode, port = sys.argv[1], int(sys.argv[2])
log = open(sys.argv[3], "a") if len(sys.argv) > 3 else sys.stderr

ACCOUNTS_PER_PAGE = 5000
PAGES = 100000
MARK = b"PAGE0000000"


def page_template():
    accounts = [{"platformAccountId": "%s-%05d" % (MARK.decode(), n), "status": 1,
                 "platformAccountName": "账号 %d %s" % (n, "x" * 700), "platform": "小红书"}
                for n in range(ACCOUNTS_PER_PAGE)]
    body = {"statusCode": 0, "data": {"list": accounts, "page": 0, "totalPage": PAGES,
                                      "totalSize": PAGES * ACCOUNTS_PER_PAGE}}
    return json.dumps(body, ensure_ascii=False).encode()


TEMPLATE = page_template() if mode == "pages" else b""
RECORDS = b""
if mode == "records":
    row = {"taskSetId": "ts", "title": "标题" * 40, "status": "done", "platform": "小红书"}
    rows = json.dumps(row, ensure_ascii=False)
    count = 150_000_000 // (len(rows.encode()) + 1)
    RECORDS = ('{"statusCode":0,"data":{"list":[' + ",".join([rows] * count) + "]}}").encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path, _, query = self.path.partition("?")
        params = dict(p.split("=", 1) for p in query.split("&") if "=" in p)
        if path.endswith("/v2/platform/accounts"):
            if mode == "pages":
                page = int(params.get("page", "1"))
                body = TEMPLATE.replace(MARK, b"P%010d" % page).replace(
                    b'"page": 0', b'"page": %d' % page)
                return self.answer(200, body)
            account = {"platformAccountId": "xhs-demo-account-01", "status": 1,
                       "platformAccountName": "demo"}
            return self.answer(200, json.dumps({"data": {"list": [account], "totalPage": 1}}).encode())
        if mode == "records":
            return self.answer(200, RECORDS)
        self.answer(404, b'{"message":"not found"}')

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(length)
        log.write("POST %s\n" % self.path)
        log.flush()
        if mode == "redirect" and self.path.endswith("/taskSets/v2"):
            return self.answer(307, b"", [("Location", self.path)])
        self.answer(200, b'{"data":{"taskSetId":"ts-1"}}')


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


Server(("127.0.0.1", port), Handler).serve_forever()
