#!/usr/bin/python3
"""A stand-in experiment service for the engine's tests.

HTTPS on loopback with the certificate in FOLDER (cert.pem, key.pem). Each
POST is journalled to FOLDER/requests.jsonl (path, headers in the order
received, body) and answered with the next step of FOLDER/plan.json, a list
of {"status", "headers", "body", "delay"}; the last step repeats. The bound
port is written to FOLDER/port once the server listens.
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time

folder = sys.argv[1]
lock = threading.Lock()
served = [0]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        length = int(self.headers.get("Content-Length", 0))
        body = self.rfile.read(length)
        with lock:
            record = {"path": self.path,
                      "headers": [[k, v] for k, v in self.headers.items()],
                      "body": body.decode("utf-8", "replace")}
            with open(os.path.join(folder, "requests.jsonl"), "a") as journal:
                journal.write(json.dumps(record) + "\n")
            with open(os.path.join(folder, "plan.json")) as f:
                plan = json.load(f)
            step = plan[min(served[0], len(plan) - 1)] if plan else {}
            served[0] += 1
        time.sleep(step.get("delay", 0))
        payload = step.get("body", "").encode()
        self.send_response(step.get("status", 200))
        for name, value in step.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        try:
            self.wfile.write(payload)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"))
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
server.serve_forever()
