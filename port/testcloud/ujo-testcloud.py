#!/usr/bin/python3
"""ujo-testcloud: a stand-in of the voice service for tests, an HTTP/2 server
on loopback (Debian's python3-h2).

It serves the voice client's link: the downchannel (GET /v1/directives, a
multipart/related answer kept open, on which directives are pushed), the
device-messaging link (GET /messaging/v1/downstream kept open, on which
opaque bytes are pushed; POST /messaging/v1/upstream, one opaque message
each, recorded with its size, SHA-256 and HTTP/2 stream id), events
(POST /v1/events or any other POST path: multipart/form-data with a
"metadata" JSON part and attachment parts), the ping (GET /ping) and plain
files (GET and PUT /files/NAME, from and into --files DIR). Every request is
recorded as one JSON line in --record FILE: method, path, headers, token,
the event's JSON, each attachment's name, size, SHA-256 and the file in
--attachments DIR (by default "attachments" beside the record) that holds
its bytes, and the answer.

Requests must carry "Authorization: Bearer <accessToken of
$PORT_ROOT/qzplite.json>"; any other token is answered 403.

Default answers: Orlin.ApiGateway VerifyGateway 204; every event of the
namespace Orlin.Discovery 202, and after each AddOrUpdateReport the directive
Orlin EventProcessed carrying the report's eventCorrelationToken on the
downchannel; other events 204; the ping 204.

Commands, one JSON object per line, on standard input or the --control
socket; each is answered with one JSON line ({"ok": true, ...}):
  {"cmd": "push", "directive": {...}, "attachments": [{"contentId": ..., "base64": ...}]}
  {"cmd": "raw", "text": ...}             bytes as they are, on the downchannel
  {"cmd": "answer", "event": "Name" | "Namespace.Name", "status": 500,
   "delayMs": 0, "never": false, "reset": false, "body": "...",
   "directives": [...], "count": 1}       the next matching events (count
                                          null: every one)
  {"cmd": "eventProcessed", "mode": "normal" | "late" | "none" | "other", "delayMs": 500}
  {"cmd": "drop"}                         closes every connection at once
  {"cmd": "refuse", "count": N}           closes the next N connections at once
  {"cmd": "endDownchannel"}               ends the downchannels cleanly
  {"cmd": "withholdPings", "on": true}
  {"cmd": "requireClientCert", "on": true}
  {"cmd": "messagingDownstream", "status": 200}
                                          the answer of later downstream GETs
                                          (kept open whatever the status)
  {"cmd": "messagingPush", "base64": ...} bytes on every open downstream
  {"cmd": "messagingClose"}               ends every open downstream
  {"cmd": "messagingUpstream", "status": 200, "base64": ...}
                                          the answer of later upstream POSTs
  {"cmd": "status"}                       connections, downchannels, requests
                                          recorded, and "receiving": the body
                                          bytes of requests not yet answered
It prints "listening URL" for each listener, then "ready". Certificates
(ca.pem, a "localhost"/127.0.0.1 server certificate, a client certificate)
are made with openssl in --certs DIR when absent."""

import argparse
import asyncio
import base64
import fcntl
import hashlib
import json
import os
import re
import signal
import ssl
import subprocess
import sys
import uuid

import h2.config
import h2.connection
import h2.errors
import h2.events
import h2.exceptions


def device_path(path):
    return os.environ.get("PORT_ROOT", "") + path


# ---- certificates -------------------------------------------------------

def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# P-256 keys: generated in milliseconds where an RSA key takes a good part of
# a second, and accepted by every TLS peer the tests use.
NEW_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def make_certificates(folder):
    """ca.pem/ca.key, server.pem/server.key (localhost, 127.0.0.1) and
    client.pem/client.key, all signed by the CA; made once, under a lock."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        at = lambda name: os.path.join(folder, name)
        if os.path.exists(at("ca.pem")) and os.path.exists(at("server.pem")) and os.path.exists(at("client.pem")):
            return
        openssl("req", "-x509", *NEW_KEY, "-keyout", at("ca.key"), "-out", at("ca.pem"),
                "-subj", "/CN=ujo-testcloud-ca", "-days", "3650")
        with open(at("server.ext"), "w") as ext:
            ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
        for name, subject, extra in (("server", "/CN=localhost", ["-extfile", at("server.ext")]),
                                     ("client", "/CN=ujo-device", [])):
            openssl("req", *NEW_KEY, "-keyout", at(name + ".key"), "-out", at(name + ".csr"), "-subj", subject)
            openssl("x509", "-req", "-in", at(name + ".csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"),
                    "-CAcreateserial", "-out", at(name + ".pem"), "-days", "3650", *extra)


# ---- multipart ----------------------------------------------------------

def boundary_of(content_type):
    for piece in content_type.split(";"):
        key, _, value = piece.strip().partition("=")
        if key.lower() == "boundary":
            return value.strip('"')
    return None


def form_parts(body, boundary):
    """(headers dict, bytes) of each part of a multipart body."""
    parts = []
    delimiter = b"--" + boundary.encode()
    for chunk in body.split(delimiter)[1:]:
        if chunk.startswith(b"--"):
            break
        chunk = chunk[2:] if chunk.startswith(b"\r\n") else chunk
        head, _, data = chunk.partition(b"\r\n\r\n")
        if data.endswith(b"\r\n"):
            data = data[:-2]
        headers = {}
        for line in head.split(b"\r\n"):
            name, _, value = line.decode("latin-1").partition(":")
            if name:
                headers[name.strip().lower()] = value.strip()
        parts.append((headers, data))
    return parts


def part_name(headers):
    for piece in headers.get("content-disposition", "").split(";"):
        key, _, value = piece.strip().partition("=")
        if key == "name":
            return value.strip('"')
    return ""


def directive_parts(boundary, directives):
    """The bytes of directive parts (JSON and attachments). The stream has
    sent the delimiter "--boundary" already; each part completes its line,
    brings its headers and body, and ends with the next delimiter, so the
    client has the part as soon as it arrives."""
    out = b""
    tail = b"\r\n--" + boundary.encode()
    for item in directives:
        directive = item.get("directive", item) if isinstance(item, dict) else item
        text = directive if isinstance(directive, str) else json.dumps(directive)
        out += b"\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + text.encode() + tail
        for attachment in (item.get("attachments", []) if isinstance(item, dict) else []):
            out += (b"\r\nContent-Type: application/octet-stream\r\nContent-ID: <" + attachment["contentId"].encode() +
                    b">\r\n\r\n" + base64.b64decode(attachment["base64"]) + tail)
    return out


# ---- the service --------------------------------------------------------

class Cloud:
    def __init__(self, args):
        self.args = args
        self.connections = set()
        self.downchannels = []  # (protocol, stream id, boundary)
        self.messaging_downs = []  # (protocol, stream id)
        self.messaging_down_status = 200
        self.messaging_up = {"status": 200, "body": b""}
        self.rules = []
        self.event_processed = {"mode": "normal", "delayMs": 0}
        self.withhold_pings = False
        self.refuse = 0
        self.requests = 0
        self.record_file = open(args.record, "a") if args.record else None
        self.ssl_context = None

    def token(self):
        try:
            with open(device_path("/qzplite.json")) as f:
                return json.load(f).get("accessToken")
        except (OSError, ValueError):
            return None

    def keep_attachment(self, part, index, data):
        """Writes an event attachment's bytes into the attachments folder, in a
        file named by the request's number, the part's place and its name
        (reduced to safe characters): the path, or None without a folder."""
        folder = self.args.attachments
        if not folder:
            return None
        safe = re.sub(r"[^A-Za-z0-9_.-]", "_", part)[:64].lstrip(".") or "part"
        path = os.path.join(folder, "%d-%d-%s" % (self.requests + 1, index, safe))
        with open(path, "wb") as f:
            f.write(data)
        return path

    def record(self, entry):
        self.requests += 1
        if self.record_file:
            self.record_file.write(json.dumps(entry) + "\n")
            self.record_file.flush()

    def rule_for(self, namespace, name):
        for rule in self.rules:
            if rule["event"] in (name, namespace + "." + name) and rule.get("count") != 0:
                if rule.get("count") is not None:
                    rule["count"] -= 1
                return rule
        return None

    def push(self, data):
        pushed = 0
        for protocol, stream_id, _ in list(self.downchannels):
            if protocol.send(stream_id, data):
                pushed += 1
        return pushed

    def push_directives(self, directives):
        pushed = 0
        for protocol, stream_id, boundary in list(self.downchannels):
            if protocol.send(stream_id, directive_parts(boundary, directives)):
                pushed += 1
        return pushed

    def event_processed_for(self, token):
        mode = self.event_processed.get("mode", "normal")
        if mode == "none":
            return
        if mode == "other":
            token = "other-" + uuid.uuid4().hex
        directive = {"directive": {"header": {"namespace": "Orlin", "name": "EventProcessed",
                                              "messageId": uuid.uuid4().hex, "eventCorrelationToken": token},
                                   "payload": {}}}
        delay = self.event_processed.get("delayMs", 0) / 1000.0 if mode == "late" else 0
        asyncio.get_event_loop().call_later(delay, self.push_directives, [{"directive": directive}])

    # -- commands --
    def command(self, line):
        try:
            request = json.loads(line)
            cmd = request.get("cmd")
        except ValueError:
            return {"ok": False, "error": "not JSON"}
        if cmd == "push":
            item = {"directive": request["directive"], "attachments": request.get("attachments", [])}
            return {"ok": True, "pushed": self.push_directives([item])}
        if cmd == "raw":
            return {"ok": True, "pushed": self.push(request["text"].encode("latin-1"))}
        if cmd == "answer":
            rule = {"event": request["event"], "status": request.get("status", 204),
                    "delayMs": request.get("delayMs", 0), "never": request.get("never", False),
                    "reset": request.get("reset", False), "body": request.get("body", ""),
                    "directives": request.get("directives", []), "count": request.get("count", 1)}
            self.rules.insert(0, rule)
            return {"ok": True}
        if cmd == "eventProcessed":
            self.event_processed = {"mode": request.get("mode", "normal"), "delayMs": request.get("delayMs", 0)}
            return {"ok": True}
        if cmd == "drop":
            count = len(self.connections)
            for protocol in list(self.connections):
                protocol.transport.abort()
            return {"ok": True, "dropped": count}
        if cmd == "refuse":
            self.refuse = request.get("count", 1)
            return {"ok": True}
        if cmd == "endDownchannel":
            ended = 0
            for protocol, stream_id, boundary in list(self.downchannels):
                ended += protocol.send(stream_id, b"--\r\n", end=True)
            self.downchannels.clear()
            return {"ok": True, "ended": ended}
        if cmd == "messagingDownstream":
            self.messaging_down_status = int(request.get("status", 200))
            return {"ok": True}
        if cmd == "messagingPush":
            data = base64.b64decode(request.get("base64", ""))
            pushed = sum(1 for protocol, stream_id in list(self.messaging_downs) if protocol.send(stream_id, data))
            return {"ok": True, "pushed": pushed}
        if cmd == "messagingClose":
            ended = sum(1 for protocol, stream_id in list(self.messaging_downs) if protocol.send(stream_id, b"", end=True))
            self.messaging_downs.clear()
            return {"ok": True, "ended": ended}
        if cmd == "messagingUpstream":
            self.messaging_up = {"status": int(request.get("status", 200)),
                                 "body": base64.b64decode(request.get("base64", ""))}
            return {"ok": True}
        if cmd == "withholdPings":
            self.withhold_pings = bool(request.get("on", True))
            return {"ok": True}
        if cmd == "requireClientCert":
            if self.ssl_context:
                self.ssl_context.verify_mode = ssl.CERT_REQUIRED if request.get("on", True) else ssl.CERT_NONE
            return {"ok": True}
        if cmd == "status":
            return {"ok": True, "connections": len(self.connections), "downchannels": len(self.downchannels),
                    "messagingDownstreams": len(self.messaging_downs), "requests": self.requests,
                    "receiving": sum(len(stream.body) for protocol in self.connections
                                     for stream in protocol.streams.values())}
        return {"ok": False, "error": "unknown command"}


class Stream:
    def __init__(self, headers):
        self.headers = headers
        self.body = bytearray()


class H2Protocol(asyncio.Protocol):
    def __init__(self, cloud, secure):
        self.cloud = cloud
        self.secure = secure
        self.conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False, header_encoding="utf-8"))
        self.streams = {}
        self.outgoing = {}  # stream id -> [bytearray, end]
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport
        if self.cloud.refuse > 0:
            self.cloud.refuse -= 1
            transport.abort()
            return
        self.cloud.connections.add(self)
        self.conn.initiate_connection()
        self.flush_transport()

    def connection_lost(self, exc):
        self.cloud.connections.discard(self)
        self.cloud.downchannels = [d for d in self.cloud.downchannels if d[0] is not self]
        self.cloud.messaging_downs = [d for d in self.cloud.messaging_downs if d[0] is not self]

    def data_received(self, data):
        try:
            events = self.conn.receive_data(data)
        except h2.exceptions.ProtocolError as error:
            print("protocol error: %r" % error, file=sys.stderr, flush=True)
            self.flush_transport()
            self.transport.close()
            return
        for event in events:
            if isinstance(event, h2.events.RequestReceived):
                self.streams[event.stream_id] = Stream(dict(event.headers))
            elif isinstance(event, h2.events.DataReceived):
                if event.stream_id in self.streams:
                    self.streams[event.stream_id].body += event.data
                self.conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
            elif isinstance(event, h2.events.StreamEnded):
                stream = self.streams.get(event.stream_id)
                if stream:
                    self.handle(event.stream_id, stream)
            elif isinstance(event, h2.events.StreamReset):
                self.streams.pop(event.stream_id, None)
                self.outgoing.pop(event.stream_id, None)
                self.cloud.downchannels = [d for d in self.cloud.downchannels
                                           if not (d[0] is self and d[1] == event.stream_id)]
                self.cloud.messaging_downs = [d for d in self.cloud.messaging_downs
                                              if not (d[0] is self and d[1] == event.stream_id)]
            elif isinstance(event, h2.events.WindowUpdated):
                for stream_id in list(self.outgoing):
                    self.flush_stream(stream_id)
        self.flush_transport()

    # -- sending, within the peer's flow-control window --
    def flush_transport(self):
        data = self.conn.data_to_send()
        if data and self.transport and not self.transport.is_closing():
            self.transport.write(data)

    def send(self, stream_id, data, end=False):
        """Queues bytes (and the end) on a stream; False when it is gone."""
        if stream_id not in self.streams and stream_id not in self.outgoing:
            return False
        pending = self.outgoing.setdefault(stream_id, [bytearray(), False])
        pending[0] += data
        pending[1] = pending[1] or end
        self.flush_stream(stream_id)
        self.flush_transport()
        return True

    def flush_stream(self, stream_id):
        pending = self.outgoing.get(stream_id)
        if not pending:
            return
        try:
            while pending[0]:
                window = min(self.conn.local_flow_control_window(stream_id), self.conn.max_outbound_frame_size)
                if window <= 0:
                    return
                chunk = bytes(pending[0][:window])
                del pending[0][:window]
                self.conn.send_data(stream_id, chunk)
            if pending[1]:
                self.conn.end_stream(stream_id)
            if pending[1] or not pending[0]:
                if pending[1]:
                    self.outgoing.pop(stream_id, None)
                    self.streams.pop(stream_id, None)
        except (h2.exceptions.StreamClosedError, h2.exceptions.ProtocolError, KeyError):
            self.outgoing.pop(stream_id, None)
            self.streams.pop(stream_id, None)

    def answer(self, stream_id, status, body=b"", content_type=None, end=True):
        headers = [(":status", str(status))]
        if content_type:
            headers.append(("content-type", content_type))
        try:
            self.conn.send_headers(stream_id, headers, end_stream=not body and end)
        except (h2.exceptions.StreamClosedError, h2.exceptions.ProtocolError):
            return
        if body or not end:
            self.outgoing[stream_id] = [bytearray(), False]
            self.send(stream_id, body, end=end)
        else:
            self.streams.pop(stream_id, None)
        self.flush_transport()

    def reset(self, stream_id):
        try:
            self.conn.reset_stream(stream_id, error_code=h2.errors.ErrorCodes.INTERNAL_ERROR)
        except (h2.exceptions.StreamClosedError, h2.exceptions.ProtocolError):
            pass
        self.streams.pop(stream_id, None)
        self.flush_transport()

    # -- requests --
    def handle(self, stream_id, stream):
        headers = stream.headers
        method, path = headers.get(":method"), headers.get(":path", "")
        authorization = headers.get("authorization", "")
        token = authorization[len("Bearer "):] if authorization.startswith("Bearer ") else ""
        entry = {"method": method, "path": path, "headers": {k: v for k, v in headers.items() if k[0] != ":"},
                 "token": token, "json": None, "event": None, "attachments": []}
        if path.startswith("/files/"):
            return self.handle_file(stream_id, stream, entry)
        valid = self.cloud.token()
        if not valid or token != valid:
            entry["answer"] = 403
            self.cloud.record(entry)
            return self.answer(stream_id, 403, b'{"code":"INVALID_ACCESS_TOKEN_EXCEPTION"}', "application/json")
        if method == "GET" and path == "/v1/directives":
            boundary = "ujo-cloud-" + uuid.uuid4().hex
            entry["answer"] = 200
            self.cloud.record(entry)
            self.answer(stream_id, 200, b"--" + boundary.encode(), 'multipart/related; boundary=' + boundary +
                        '; type="application/json"', end=False)
            self.cloud.downchannels.append((self, stream_id, boundary))
            return
        if method == "GET" and path == "/messaging/v1/downstream":
            entry["answer"] = self.cloud.messaging_down_status
            self.cloud.record(entry)
            self.answer(stream_id, entry["answer"], b"", "application/octet-stream", end=False)
            self.cloud.messaging_downs.append((self, stream_id))
            return
        if method == "POST" and path == "/messaging/v1/upstream":
            body = bytes(stream.body)
            entry["bodySize"] = len(body)
            entry["bodySha256"] = hashlib.sha256(body).hexdigest()
            entry["stream"] = stream_id  # the order they were opened in, whatever order they end in
            entry["answer"] = self.cloud.messaging_up["status"]
            self.cloud.record(entry)
            return self.answer(stream_id, entry["answer"], self.cloud.messaging_up["body"], "application/octet-stream")
        if method == "GET" and path == "/ping":
            entry["answer"] = "never" if self.cloud.withhold_pings else 204
            self.cloud.record(entry)
            if not self.cloud.withhold_pings:
                self.answer(stream_id, 204)
            return
        if method == "POST":
            return self.handle_event(stream_id, stream, entry)
        entry["answer"] = 404
        self.cloud.record(entry)
        self.answer(stream_id, 404)

    def handle_event(self, stream_id, stream, entry):
        boundary = boundary_of(stream.headers.get("content-type", ""))
        namespace = name = ""
        if boundary:
            for part_headers, data in form_parts(bytes(stream.body), boundary):
                part = part_name(part_headers)
                if part == "metadata":
                    try:
                        entry["json"] = json.loads(data)
                        header = entry["json"]["event"]["header"]
                        namespace, name = header.get("namespace", ""), header.get("name", "")
                    except (ValueError, KeyError, TypeError):
                        pass
                else:
                    index = len(entry["attachments"])
                    entry["attachments"].append({"name": part, "size": len(data),
                                                 "sha256": hashlib.sha256(data).hexdigest(),
                                                 "file": self.cloud.keep_attachment(part, index, data)})
        entry["event"] = namespace + "." + name if name else None
        rule = self.cloud.rule_for(namespace, name)
        if rule is None:
            status = 204 if (namespace, name) == ("Orlin.ApiGateway", "VerifyGateway") else \
                202 if namespace == "Orlin.Discovery" else 204
            rule = {"status": status, "delayMs": 0}
        entry["answer"] = "never" if rule.get("never") else "reset" if rule.get("reset") else rule["status"]
        self.cloud.record(entry)
        if namespace == "Orlin.Discovery" and name == "AddOrUpdateReport":
            token = (entry["json"] or {}).get("event", {}).get("header", {}).get("eventCorrelationToken", "")
            self.cloud.event_processed_for(token)
        if rule.get("never"):
            return
        if rule.get("reset"):
            return self.reset(stream_id)
        asyncio.get_event_loop().call_later(rule.get("delayMs", 0) / 1000.0, self.send_answer, stream_id, rule)

    def send_answer(self, stream_id, rule):
        if rule.get("directives"):
            boundary = "ujo-cloud-" + uuid.uuid4().hex
            body = b"--" + boundary.encode() + directive_parts(boundary, rule["directives"]) + b"--\r\n"
            return self.answer(stream_id, rule["status"], body, "multipart/related; boundary=" + boundary)
        body = rule.get("body", "").encode()
        self.answer(stream_id, rule["status"], body, "application/json" if body else None)

    def handle_file(self, stream_id, stream, entry):
        name = os.path.basename(entry["path"][len("/files/"):])
        folder = self.cloud.args.files
        target = os.path.join(folder, name) if folder and name else None
        if entry["method"] == "PUT" and target:
            with open(target, "wb") as f:
                f.write(stream.body)
            entry["answer"] = 201
            entry["attachments"].append({"name": name, "size": len(stream.body),
                                         "sha256": hashlib.sha256(stream.body).hexdigest()})
            self.cloud.record(entry)
            return self.answer(stream_id, 201)
        if entry["method"] == "GET" and target and os.path.isfile(target):
            with open(target, "rb") as f:
                data = f.read()
            entry["answer"] = 200
            self.cloud.record(entry)
            return self.answer(stream_id, 200, data, "application/octet-stream")
        entry["answer"] = 404
        self.cloud.record(entry)
        self.answer(stream_id, 404)


# ---- start-up -----------------------------------------------------------

async def serve_commands(cloud, reader, writer):
    while True:
        line = await reader.readline()
        if not line:
            break
        if line.strip():
            writer.write((json.dumps(cloud.command(line.decode())) + "\n").encode())
            await writer.drain()
    writer.close()


async def read_stdin(cloud):
    import stat
    mode = os.fstat(sys.stdin.fileno()).st_mode
    if not (stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode) or stat.S_ISCHR(mode) and os.isatty(sys.stdin.fileno())):
        return  # nothing to read commands from (a file, /dev/null)
    loop = asyncio.get_event_loop()
    reader = asyncio.StreamReader()
    try:
        await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    except (ValueError, OSError):
        return
    while True:
        line = await reader.readline()
        if not line:
            return  # standard input closed: keep serving
        if line.strip():
            print(json.dumps(cloud.command(line.decode())), flush=True)


async def main(args):
    make_certificates(args.certs)
    cloud = Cloud(args)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(os.path.join(args.certs, "server.pem"), os.path.join(args.certs, "server.key"))
    context.load_verify_locations(os.path.join(args.certs, "ca.pem"))
    context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols(["h2"])
    cloud.ssl_context = context
    loop = asyncio.get_event_loop()
    server = await loop.create_server(lambda: H2Protocol(cloud, True), "127.0.0.1", args.port, ssl=context)
    print("listening https://localhost:%d" % server.sockets[0].getsockname()[1], flush=True)
    if args.unix:
        if os.path.exists(args.unix):
            os.unlink(args.unix)
        await loop.create_unix_server(lambda: H2Protocol(cloud, False), args.unix)
        print("listening unix:%s" % args.unix, flush=True)
    if args.control:
        os.makedirs(os.path.dirname(args.control) or ".", exist_ok=True)
        if os.path.exists(args.control):
            os.unlink(args.control)
        await asyncio.start_unix_server(lambda r, w: serve_commands(cloud, r, w), args.control)
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    asyncio.ensure_future(read_stdin(cloud))
    print("ready", flush=True)
    await stop.wait()
    for protocol in list(cloud.connections):
        protocol.transport.abort()
    server.close()
    if args.control and os.path.exists(args.control):
        os.unlink(args.control)


def parse():
    base = device_path("/data/testcloud")
    parser = argparse.ArgumentParser(description="Stand-in of the voice service for tests.")
    parser.add_argument("--port", type=int, default=8443, help="TLS port on 127.0.0.1 (0: any free one)")
    parser.add_argument("--certs", default=os.path.join(base, "certs"), help="certificate folder")
    parser.add_argument("--record", default=os.path.join(base, "record.jsonl"), help="request record (JSON lines)")
    parser.add_argument("--control", default=os.path.join(base, "control"), help="command socket")
    parser.add_argument("--unix", default=None, help="also serve cleartext HTTP/2 on this Unix socket")
    parser.add_argument("--files", default=os.path.join(base, "files"), help="folder of /files/")
    parser.add_argument("--attachments", default=None,
                        help="folder the events' attachments are kept in (default: \"attachments\" beside the record)")
    args = parser.parse_args()
    if args.attachments is None:
        args.attachments = os.path.join(os.path.dirname(args.record) or ".", "attachments")
    for folder in (os.path.dirname(args.record), args.files, args.attachments):
        if folder:
            os.makedirs(folder, exist_ok=True)
    return args


if __name__ == "__main__":
    asyncio.run(main(parse()))
