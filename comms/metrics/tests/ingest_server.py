"""Loopback stand-in for the Veinal ingestion service.

Usage: ingest_server.py CERT KEY BODY_DIR STATUS[,STATUS...] [hold] [--port N]
Answers the n-th request with the n-th status (the last one repeats),
saves each raw request body as BODY_DIR/<n>.body (the folder is made when
absent) and prints one line per request: "REQUEST <n> <path> <content-encoding
or -> <content-type>". The first line printed is "PORT <port>" once it
listens, on port N (default: one the system picks). CERT and KEY "-" serve
plain HTTP instead of HTTPS. With "hold", each answer waits for a line on
standard input: the client stays inside its upload until the test lets it
go."""
import argparse
import http.server
import os
import ssl
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("cert")
    parser.add_argument("key")
    parser.add_argument("body_dir")
    parser.add_argument("statuses")
    parser.add_argument("hold", nargs="?", choices=["hold"])
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    statuses = [int(s) for s in args.statuses.split(",")]
    hold = args.hold == "hold"
    body_dir = args.body_dir
    os.makedirs(body_dir, exist_ok=True)
    count = [0]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length)
            number = count[0]
            count[0] += 1
            with open(os.path.join(body_dir, "%d.body" % number), "wb") as out:
                out.write(body)
            encoding = self.headers.get("Content-Encoding") or "-"
            print("REQUEST %d %s %s %s" % (number, self.path, encoding, self.headers.get("Content-Type")), flush=True)
            status = statuses[min(number, len(statuses) - 1)]
            if hold:
                sys.stdin.readline()
            self.send_response(status)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", args.port), Handler)
    if args.cert != "-":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
