#!/usr/bin/python3
"""Loopback HTTP(S) server for the media library's tests.

Serves files of a folder with the behaviours the tests need: byte ranges,
redirects, error statuses, dropped, stalled (for a time or until the test
releases them) and throttled bodies, lying lengths,
cookies and an ICY stream with in-band metadata. Prints its port on the
first line of standard output once it listens; with --log, appends one line
per request ("METHOD path", and a tab and the Range header of a ranged one)
to that file before answering it.
"""
import argparse
import http.server
import os
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

TYPES = {'.mp3': 'audio/mpeg', '.aac': 'audio/aac', '.m4a': 'audio/mp4', '.ogg': 'audio/ogg',
         '.opus': 'audio/ogg', '.flac': 'audio/flac', '.m3u8': 'application/vnd.apple.mpegurl',
         '.pls': 'audio/x-scpls', '.txt': 'text/plain',
         '.mpd': 'application/dash+xml', '.m3u': 'audio/x-mpegurl', '.ts': 'video/mp2t', '.key': 'application/octet-stream'}
CHUNK = 16384
THROTTLE_PIECE = 1024


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    root = '.'
    log = None
    hits = {}
    throttled = 0
    lock = threading.Lock()

    def log_message(self, fmt, *args):
        pass

    def log_request_line(self):
        if not Handler.log:
            return
        # A ranged request's range follows a tab.
        asked = self.headers.get('Range')
        with Handler.lock:
            with open(Handler.log, 'a') as f:
                f.write('%s %s%s\n' % (self.command, self.path, '\t' + asked if asked else ''))

    def query(self):
        parsed = urllib.parse.urlparse(self.path)
        return parsed.path, {k: v[-1] for k, v in urllib.parse.parse_qs(parsed.query).items()}

    def file_bytes(self, name):
        path = os.path.normpath(os.path.join(self.root, name))
        if not path.startswith(os.path.abspath(self.root)) or not os.path.isfile(path):
            return None
        with open(path, 'rb') as f:
            return f.read()

    def range_start(self):
        header = self.headers.get('Range')
        if not header or not header.startswith('bytes='):
            return None
        first = header[len('bytes='):].split('-')[0]
        return int(first) if first else None

    def send_plain(self, code, body=b'', extra=()):
        self.send_response(code)
        self.send_header('Content-Length', str(len(body)))
        self.send_header('Connection', 'close')
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        if self.command != 'HEAD':
            self.wfile.write(body)

    def send_body(self, data, name, ranges=True, announced=None, pace=None, cut=None, stall=None, ctype=None,
                  throttle=None):
        start = self.range_start() if ranges else None
        if start is not None and start >= len(data):
            self.send_plain(416, extra=[('Content-Range', 'bytes */%d' % len(data))])
            return
        body = data[start:] if start is not None else data
        self.send_response(206 if start is not None else 200)
        self.send_header('Content-Type', ctype or TYPES.get(os.path.splitext(name)[1], 'application/octet-stream'))
        self.send_header('Content-Length', str(announced if announced is not None else len(body)))
        if ranges:
            self.send_header('Accept-Ranges', 'bytes')
        if start is not None:
            self.send_header('Content-Range', 'bytes %d-%d/%d' % (start, len(data) - 1, len(data)))
        self.send_header('Connection', 'close')
        self.end_headers()
        if self.command == 'HEAD':
            return
        if throttle:
            # Each small piece waits its turn before it is sent, so that the
            # whole body takes len / rate seconds to arrive.
            for at in range(0, len(body), THROTTLE_PIECE):
                piece = body[at:at + THROTTLE_PIECE]
                time.sleep(len(piece) / throttle)
                self.wfile.write(piece)
                self.wfile.flush()
            return
        sent = 0
        while sent < len(body):
            limit = len(body)
            if cut is not None:
                limit = min(limit, cut)
            if stall is not None and sent >= stall[0]:
                if isinstance(stall[1], str):
                    self.wait_for_release(stall[1])
                else:
                    time.sleep(stall[1])
                stall = None
            step = min(CHUNK, limit - sent)
            if stall is not None and sent < stall[0]:
                step = min(step, stall[0] - sent)
            if step <= 0:
                break
            self.wfile.write(body[sent:sent + step])
            self.wfile.flush()
            sent += step
            if pace:
                time.sleep(step / pace)
        if cut is not None:
            self.close_connection = True

    def wait_for_release(self, key):
        # The file .held-<key> in the root says the body is held (what came
        # before is sent); the test lets it go on by making .release-<key>
        # (bounded, so that a test that never does ends anyway).
        with open(os.path.join(self.root, '.held-' + key), 'w') as held:
            held.write('\n')
        marker = os.path.join(self.root, '.release-' + key)
        deadline = time.monotonic() + 600
        while not os.path.exists(marker) and time.monotonic() < deadline:
            time.sleep(0.005)

    def count_hit(self, key):
        self.hits[key] = self.hits.get(key, 0) + 1
        return self.hits[key]

    def do_POST(self):
        self.log_request_line()
        # Echoes the request body after "posted:"; /status/NNN answers NNN.
        path, q = self.query()
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length)
        if path.startswith('/status/'):
            return self.send_plain(int(path.split('/')[2]), b'error page')
        self.send_plain(200, b'posted:' + body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        self.log_request_line()
        path, q = self.query()
        parts = path.strip('/').split('/')
        kind, rest = parts[0], '/'.join(parts[1:])
        if kind == 'files':
            data = self.file_bytes(rest)
            if data is None:
                return self.send_plain(404)
            return self.send_body(data, rest, ctype=q.get('ctype'))
        if kind == 'norange':
            data = self.file_bytes(rest)
            return self.send_body(data, rest, ranges=False) if data is not None else self.send_plain(404)
        if kind == 'redirect':
            n = int(parts[1])
            target = '/files/' + '/'.join(parts[2:]) if n <= 1 else '/redirect/%d/%s' % (n - 1, '/'.join(parts[2:]))
            return self.send_plain(302, extra=[('Location', target)])
        if kind == 'loop':
            return self.send_plain(302, extra=[('Location', '/loop')])
        if kind == 'status':
            return self.send_plain(int(parts[1]), b'error page')
        if kind == 'drop':
            # The first whole-resource request breaks off after `after` bytes.
            data = self.file_bytes(rest)
            first = 'always' in q or (self.range_start() is None and self.count_hit(path) == 1)
            return self.send_body(data, rest, cut=int(q.get('after', '1000')) if first else None)
        if kind == 'dropthen':
            # The first request breaks off after `after` bytes; every later
            # one is answered with `status` (500 by default).
            data = self.file_bytes(rest)
            if data is None:
                return self.send_plain(404)
            if self.count_hit(path) == 1:
                return self.send_body(data, rest, cut=int(q.get('after', '1000')))
            return self.send_plain(int(q.get('status', '500')), b'error page')
        if kind == 'dropnorange':
            data = self.file_bytes(rest)
            first = self.count_hit(path) == 1
            return self.send_body(data, rest, ranges=False, cut=int(q.get('after', '1000')) if first else None)
        if kind == 'stall':
            # Only the first request stalls unless `always` is given.
            data = self.file_bytes(rest)
            stall = 'always' in q or self.count_hit(path) == 1
            return self.send_body(data, rest,
                                  stall=(int(q.get('after', '1000')), float(q.get('secs', '5'))) if stall else None)
        if kind == 'hold':
            # /hold/<key>/<file>: the first request (each one with `always`)
            # sends `after` bytes and holds the rest until the test releases
            # <key>.
            key, name = parts[1], '/'.join(parts[2:])
            data = self.file_bytes(name)
            if data is None:
                return self.send_plain(404)
            first = 'always' in q or self.count_hit(path) == 1
            return self.send_body(data, name, stall=(int(q.get('after', '1000')), key) if first else None)
        if kind == 'mute':
            # /mute/<key>: takes the request and answers nothing, not even
            # a status line, until the test releases <key>.
            self.wait_for_release(parts[1])
            return self.send_plain(200, b'late')
        if kind == 'throttle':
            # /throttle/<rate>/<first>-<last>/<file>: requests number first to
            # last (counted from 1 over all throttle requests) are sent at
            # <rate> bytes per second, the others at full speed.
            rate, window, name = parts[1], parts[2], '/'.join(parts[3:])
            data = self.file_bytes(name)
            if data is None:
                return self.send_plain(404)
            first, last = (int(x) for x in window.split('-'))
            with Handler.lock:
                Handler.throttled += 1
                ordinal = Handler.throttled
            return self.send_body(data, name, throttle=float(rate) if first <= ordinal <= last else None)
        if kind == 'slow':
            data = self.file_bytes(rest)
            return self.send_body(data, rest, pace=float(q.get('rate', '100000')))
        if kind == 'lie':
            # Announces `extra` bytes more than it sends; with `norange=1` it
            # also answers a ranged request with the whole body again.
            data = self.file_bytes(rest)
            if self.range_start() is not None and 'norange' not in q:
                return self.send_body(data, rest)
            return self.send_body(data, rest, ranges='norange' not in q,
                                  announced=len(data) + int(q.get('extra', '1000')), cut=len(data))
        if kind == 'big':
            data = self.file_bytes(rest)
            announced = len(data) - int(q.get('less', '1000'))
            self.send_response(200)
            self.send_header('Content-Type', 'audio/mpeg')
            self.send_header('Content-Length', str(announced))
            self.send_header('Connection', 'close')
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True
            return
        if kind == 'cookie':
            if parts[1] == 'set':
                return self.send_plain(200, b'set', extra=[('Set-Cookie', 'session=%s; Path=/' % q.get('v', 'x'))])
            return self.send_plain(200, (self.headers.get('Cookie') or '').encode())
        if kind == 'xheaders':
            return self.send_plain(200, b'body', extra=[('x-media-test', 'yes'), ('X-', 'short'),
                                                         ('AUTHORIZATION', 'token'), ('Server-Note', 'plain')])
        if kind == 'headers':
            return self.send_plain(200, str(self.headers).encode())
        if kind in ('badheaders', 'oddheaders'):
            # Odd but parseable lines; "badheaders" adds a line without colon.
            broken = b'no colon here\r\n' if kind == 'badheaders' else b''
            self.wfile.write(b'HTTP/1.1 200 OK\r\n' + broken + b': empty name\r\nContent-Type: nosl\x01ash;;;\r\n'
                             b'X-Weird:\t\t\r\nContent-Type:\r\nContent-Length: 8\r\nConnection: close\r\n\r\nabcdefgh')
            self.close_connection = True
            return
        if kind == 'icy':
            return self.send_icy(rest, q)
        self.send_plain(404)

    def send_icy(self, name, q):
        data = self.file_bytes(name)
        metaint = int(q.get('metaint', '8192'))
        title = q.get('title', 'Song')
        self.wfile.write(('ICY 200 OK\r\nicy-name: Test Radio\r\nicy-metaint: %d\r\n'
                          'Content-Type: audio/mpeg\r\n\r\n' % metaint).encode())
        pos, block = 0, 0
        out = bytearray()
        while pos < len(data):
            out += data[pos:pos + metaint]
            pos += metaint
            if pos >= len(data):
                break
            if block % 2 == 0:
                text = ("StreamTitle='%s %d';StreamUrl='';" % (title, block // 2)).encode()
                padded = text + b'\0' * ((16 - len(text) % 16) % 16)
                out.append(len(padded) // 16)
                out += padded
            else:
                out.append(0)
            block += 1
        self.wfile.write(bytes(out))
        self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that gives up on a body (as the tests' clients do) is no
        # error of the server's.
        if isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            return
        super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', required=True)
    parser.add_argument('--cert')
    parser.add_argument('--key')
    parser.add_argument('--log')
    args = parser.parse_args()
    Handler.root = os.path.abspath(args.root)
    Handler.log = args.log
    server = Server(('127.0.0.1', 0), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    main()
