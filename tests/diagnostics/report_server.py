#!/usr/bin/env python3
"""A loopback report endpoint for tests: records every request as one JSON line and answers
from a script of responses (the last one repeats).

report_server.py LOG_FILE SCRIPT_JSON [CERT KEY]
The port it listens on is written as one line to standard output once it listens.
SCRIPT_JSON: [{"status": 200, "body": "{\"id\":\"abc\"}", "location": "...", "stall": 0,
               "stall_body": 0}, ...]
"""
import http.server
import json
import ssl
import sys
import threading
import time

log_file, script_file = sys.argv[1:3]
with open(script_file) as f:
    script = json.load(f)
lock = threading.Lock()
count = [0]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with lock:
            step = script[min(count[0], len(script) - 1)]
            count[0] += 1
            with open(log_file, "a") as f:
                f.write(json.dumps({"method": self.command, "path": self.path,
                                    "headers": [[k, v] for k, v in self.headers.items()],
                                    "body": body.decode("utf-8", "replace")}) + "\n")
        time.sleep(step.get("stall", 0))
        payload = step.get("body", "").encode()
        self.send_response(step.get("status", 200))
        if "location" in step:
            self.send_header("Location", step["location"])
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload) + (1 if step.get("stall_body") else 0)))
        self.end_headers()
        self.wfile.write(payload)
        self.wfile.flush()
        time.sleep(step.get("stall_body", 0))

    do_POST = handle_any
    do_GET = handle_any


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if len(sys.argv) > 4:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[3], sys.argv[4])
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
# The test reads this line from a pipe: it waits exactly as long as the start takes.
sys.stdout.write("%d\n" % server.server_address[1])
sys.stdout.flush()
server.serve_forever()
