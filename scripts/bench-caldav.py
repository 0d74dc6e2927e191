#!/usr/bin/env python3
"""CalDAV sync figures with a real client: vdirsyncer's first sync of an account of N items (1,000 by
default) from vetrio-service, then its sync after one item changed on the service, through a small
counting proxy (requests, bytes each way, time). The floor of the second sync is the changed item's
own calendar text; the whole collection's bytes stand beside it. Prints figures, never fails.

    cmake --build build --target vetrio-service
    scripts/bench-caldav.py [build/service/vetrio-service] [--items N]
"""
import http.client
import json
import os
import shutil
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import http.server

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "service"))
from caldav_clients_test import Service, vdirsyncer_config  # noqa: E402


class Counts:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with self.lock:
            self.requests = 0
            self.sent = 0
            self.received = 0
            self.methods = {}

    def add(self, method, sent, received):
        with self.lock:
            self.requests += 1
            self.sent += sent
            self.received += received
            self.methods[method] = self.methods.get(method, 0) + 1


def proxy(target_port, counts):
    """A threaded HTTP/1.1 proxy to 127.0.0.1:target_port that counts every exchange."""

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def forward(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            upstream = http.client.HTTPConnection("127.0.0.1", target_port)
            headers = {k: v for k, v in self.headers.items() if k.lower() not in ("connection", "keep-alive")}
            upstream.request(self.command, self.path, body=body, headers=headers)
            answer = upstream.getresponse()
            data = answer.read()
            self.send_response(answer.status, answer.reason)
            for key, value in answer.getheaders():
                if key.lower() not in ("transfer-encoding", "connection", "content-length"):
                    self.send_header(key, value)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            upstream.close()
            head_in = len(self.requestline) + sum(len(k) + len(v) + 4 for k, v in self.headers.items())
            counts.add(self.command, head_in + len(body), len(data))

        do_GET = do_PUT = do_DELETE = do_POST = do_OPTIONS = do_PROPFIND = do_REPORT = do_HEAD = forward

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True

    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    args = sys.argv[1:]
    items = 1000
    if "--items" in args:
        at = args.index("--items")
        items = int(args[at + 1])
        del args[at:at + 2]
    binary = args[0] if args else os.path.join(os.path.dirname(__file__), "..", "build", "service", "vetrio-service")
    if shutil.which("vdirsyncer") is None:
        raise SystemExit("vdirsyncer is not installed (scripts/install-deps.sh test)")
    folder = tempfile.mkdtemp(prefix="vetrio-bench-caldav-")
    service = Service(binary, folder)
    counts = Counts()
    front = proxy(service.port, counts)
    try:
        service.token = service.call("POST", "/api/auth/register", {"username": "amy", "password": "secret123"})["token"]
        password = service.call("POST", "/api/app-passwords", {"name": "bench"})["password"]
        todos = [{"content": f"第 {i} 件事：整理第 {i % 37} 号柜子里的文件", "timeMillis": 1800000000000 + i * 3600000,
                  "note": "带上钥匙" if i % 3 == 0 else None, "importance": ("high", "medium", "low")[i % 3]}
                 for i in range(items)]
        service.call("POST", "/api/me/import", {"format": "vetrio-export", "version": 1, "todos": todos})
        config, local = vdirsyncer_config(folder, f"http://127.0.0.1:{front.server_address[1]}/", password)
        subprocess.run(["vdirsyncer", "-c", config, "discover"], input="y\n", text=True, check=True, capture_output=True)
        counts.reset()
        started = time.monotonic()
        subprocess.run(["vdirsyncer", "-c", config, "sync"], check=True, capture_output=True)
        first = (time.monotonic() - started, counts.requests, counts.sent, counts.received, dict(counts.methods))
        files = [os.path.join(r, n) for r, _, names in os.walk(local) for n in names if n.endswith(".ics")]
        collection_bytes = sum(os.path.getsize(p) for p in files)

        some = service.call("GET", "/api/todos")["todos"][items // 2]
        service.call("PATCH", f"/api/todos/{some['id']}", {"content": some["content"] + "（改过）"})
        counts.reset()
        started = time.monotonic()
        subprocess.run(["vdirsyncer", "-c", config, "sync"], check=True, capture_output=True)
        second = (time.monotonic() - started, counts.requests, counts.sent, counts.received, dict(counts.methods))
        changed = [p for p in files if "（改过）" in open(p, encoding="utf-8").read()]
        floor = os.path.getsize(changed[0]) if changed else 0

        # The protocol's own incremental sync (RFC 6578), as python3-caldav does it: a sync-collection
        # REPORT with the token of the last one.
        token_sync = None
        try:
            import caldav
            client = caldav.DAVClient(url=f"http://127.0.0.1:{front.server_address[1]}/dav/", username="amy",
                                      password=password)
            calendar = client.principal().calendars()[0]
            synced = calendar.objects_by_sync_token(load_objects=False)
            service.call("PATCH", f"/api/todos/{some['id']}", {"note": "第二次改"})
            counts.reset()
            started = time.monotonic()
            changes = calendar.objects_by_sync_token(sync_token=synced.sync_token, load_objects=True)
            token_sync = (time.monotonic() - started, counts.requests, counts.sent, counts.received,
                          dict(counts.methods), len(list(changes)))
        except ImportError:
            pass

        print(f"vdirsyncer against vetrio-service, {items} items, on 127.0.0.1 through a counting proxy")
        print(f"{'sync':<34}{'time':>9}{'requests':>10}{'sent B':>10}{'received B':>12}  methods")
        for name, (took, requests, sent, received, methods) in (("first sync", first), ("after one item changed", second)):
            print(f"{name:<34}{took:>8.2f}s{requests:>10}{sent:>10}{received:>12}  {methods}")
        if token_sync:
            took, requests, sent, received, methods, objects = token_sync
            print(f"{'sync-collection after one change':<34}{took:>8.2f}s{requests:>10}{sent:>10}{received:>12}  "
                  f"{methods} ({objects} item)")
        print(f"files in the folder: {len(files)} ({collection_bytes} B in all); the changed item's own file: {floor} B")
        print("vdirsyncer 0.19 does not ask with a sync token: after one change it lists every item's ETag (PROPFIND")
        print("depth 1) and fetches the changed one (calendar-multiget); a client that sends the token gets the change alone.")
        if token_sync:
            received = token_sync[3]
            verdict = "pass" if received < 4 * floor + 2048 else "FAIL"
            print(f"goal: an incremental sync moves the changed item, not the list: {received} B received against the "
                  f"item's {floor} B (floor) and the list's {collection_bytes} B -> {verdict}")
    finally:
        front.shutdown()
        service.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
