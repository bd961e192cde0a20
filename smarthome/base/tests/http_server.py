"""Loopback HTTP(S) server for the HTTP helper tests.

Every request is answered with a JSON description of what arrived (method,
path, headers, body), except /missing (404 with a body). With a certificate
and key the server speaks HTTPS. The chosen port is written to the port
file once the server listens."""
import http.server
import json
import ssl
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace")
        if self.path == "/missing":
            self.reply(404, b"nothing here")
            return
        seen = {
            "method": self.command,
            "path": self.path,
            "contentType": self.headers.get("Content-Type"),
            "soapAction": self.headers.get("SOAPACTION"),
            "accept": self.headers.get("Accept"),
            "body": body,
        }
        self.reply(200, json.dumps(seen).encode())

    def reply(self, status, payload):
        self.send_response(status)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    do_GET = do_POST = do_PUT = do_DELETE = answer

    def log_message(self, *args):
        pass


def main():
    port_file = sys.argv[1]
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    if len(sys.argv) > 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    import os
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


main()
