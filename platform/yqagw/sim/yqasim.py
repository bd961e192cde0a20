#!/usr/bin/python3
"""yqasim: an accessory for yqagw_host, on one loopback link.

It is written from the accessory protocol itself, not from the gateway
stack: its own packet framing, and the control envelopes through
python3-protobuf on the protocol's .proto (compiled with protoc at start).

The link: the accessory speaks first with a hello (transport kind, address,
MTU); then every transport packet travels with a two-byte length, high
byte first. The host sends an empty packet when it connects the link; the
accessory then sends its 20-byte version packet and answers the set-up
exchange (device information, configuration, features).

It prints one line per event on stdout:
  yqasim waiting             started, looking for the host's links socket
  linked                     the hello went out
  connected                  the host connected the link
  command <n>                a control command from the gateway
  setup done                 the features went out: the set-up is over
  data <stream> <length>     a whole message of another stream
  custom <category> <hex>    a custom command from the gateway ("-" when empty)
  pairing <hex>              a cloud pairing message from the gateway
  preferences <n>            the update preferences for n components
  segment <name> <off> <n>   a segment (or, in fallback, the announced component)
  image <n> intact|bad       the whole image is in, checked
  apply <package>            the update is to be applied
  manifest <category>        the gateway asks for its bulk data manifest
  transfer <category> <from> the gateway asks for an entry's data from a block on
  bulk <n> intact|bad        the data of a transfer from the gateway is in, checked
  complete <checksum>        the gateway completes a transfer
  stop transfer              the gateway stops a bulk transfer
  stop after <n>             it stopped a transfer from the gateway after n blocks
  nak <stream> <transaction> a negative acknowledgement from the gateway
  response <command> <error> a response from the gateway
  refused <reason>           a delivery the framing could not take
  left                       the link ended
Knobs change what it does: see --help.
"""

import argparse
import importlib
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

TYPE_INITIAL, TYPE_CONTINUATION, TYPE_FINAL, TYPE_CONTROL = 0, 4, 8, 12
ACK_BIT, EXTENDED_BIT = 2, 1
CONTROL_ACK_COMMAND = 1
UNSUPPORTED = 3
NOT_FOUND = 6
ISSUE_REMOTE_COMMAND = 164
CLOUD_PAIRING_MSG = 375
GET_FIRMWARE_INFORMATION = 90
GET_FIRMWARE_UPDATE_PREFERENCES = 91
UPDATE_COMPONENT_SEGMENT = 94
APPLY_FIRMWARE = 95
FIRMWARE_STREAM = 2
GET_MANIFEST = 180
MANIFEST_ENTRY = 181
REQUEST_TRANSFER = 182
TRANSFER_START = 183
TRANSFER_COMPLETE = 184
STOP_TRANSFER = 185
BULK_STREAM = 5
NOTIFY_AVAILABLE = 186
KINDS = {"ble": 0, "classic": 1, "ip": 2, "usb": 3}
RETRY_SECONDS = 0.05

# Deliveries the gateway's framing must refuse, by transaction id.
BAD_DELIVERIES = {
    "truncated": lambda t: bytes([t]),                                  # half a header
    "unknown-stream": lambda t: bytes([0x80 | t, 0]),                   # stream 8
    "short-control": lambda t: bytes([t, TYPE_CONTROL, 0, 2]),         # 4 of its 6 bytes
    "bad-length": lambda t: bytes([t, 0, 0, 0, 10, 50, 1, 2, 3]),      # 50 bytes announced, 3 sent
    "orphan": lambda t: bytes([t, 0x10 | TYPE_FINAL, 2, 1, 2]),        # a final packet without its start
}
INJECTIONS = sorted(BAD_DELIVERIES) + ["undecodable", "wrong-tag"]

HERE = os.path.dirname(os.path.abspath(__file__))
# Beside the script in the build folder, in the proto folder in the tree.
DEFAULT_PROTO = next((p for p in (os.path.join(HERE, "yqa_protocol.proto"),
                                  os.path.join(HERE, "..", "proto", "yqa_protocol.proto")) if os.path.exists(p)),
                     os.path.join(HERE, "yqa_protocol.proto"))


def say(line):
    print(line, flush=True)


def load_messages(proto, protoc):
    """Compiles the .proto into a temporary folder and imports it."""
    # The folder goes as soon as the module is imported: the simulator is
    # usually ended by a signal, which no exit handler outlives.
    out = tempfile.mkdtemp(prefix="yqasim")
    try:
        folder, name = os.path.split(os.path.abspath(proto))
        subprocess.run([protoc, "-I", folder, "--python_out", out, name], check=True)
        sys.path.insert(0, out)
        try:
            return importlib.import_module(os.path.splitext(name)[0] + "_pb2")
        finally:
            sys.path.remove(out)
    finally:
        shutil.rmtree(out, True)


# ---- framing ---------------------------------------------------------------

def frame(stream, transaction, message, mtu, ack=False):
    """Cuts one message into transport packets of at most mtu bytes."""
    packets, sent, sequence = [], 0, 0
    total = len(message)
    while sent < total or (total == 0 and not packets):
        initial = sent == 0
        header = 6 if initial else 3
        length = min(total - sent, mtu - header)
        extended = length >= 256
        if extended:
            header += 1
            length = min(length, mtu - header)
        if initial:
            kind = TYPE_INITIAL
        else:
            kind = TYPE_FINAL if sent + length == total else TYPE_CONTINUATION
        first = bytes([stream << 4 | transaction,
                       (sequence << 4) | kind | (EXTENDED_BIT if extended else 0) | (ACK_BIT if ack else 0)])
        if initial:
            first += bytes([0]) + struct.pack(">H", total)
        first += struct.pack(">H", length) if extended else bytes([length])
        packets.append(first + message[sent:sent + length])
        sent += length
        sequence = (sequence + 1) % 16
    return packets


def control_packet(stream, transaction, success):
    return bytes([stream << 4 | transaction, 0x0E if success else 0x0C, 0, 2, CONTROL_ACK_COMMAND,
                  0 if success else 1])


class Receiver:
    """Joins the gateway's packets into whole messages."""

    def __init__(self):
        self.records = {}  # (stream, transaction) -> [total, expected sequence, ack, bytes]

    def deliver(self, data, on_message, on_ack, on_refused):
        at = 0
        while at < len(data):
            if len(data) - at < 2:
                return on_refused("short header")
            b0, b1 = data[at], data[at + 1]
            if b0 & 0x80:
                return on_refused("unknown stream")
            stream, transaction = b0 >> 4, b0 & 15
            sequence, kind = b1 >> 4, b1 & 12
            if kind == TYPE_CONTROL:
                if len(data) - at < 6:
                    return on_refused("short control packet")
                if data[at + 4] == CONTROL_ACK_COMMAND:
                    on_ack(stream, transaction, data[at + 5] == 0)
                at += 6
                continue
            at += 2
            key = (stream, transaction)
            if kind == TYPE_INITIAL:
                if len(data) - at < 3:
                    return on_refused("short initial packet")
                total = struct.unpack(">H", data[at + 1:at + 3])[0]
                self.records[key] = [total, 0, bool(b1 & ACK_BIT), bytearray()]
                at += 3
            elif key not in self.records:
                return on_refused("no transaction")
            record = self.records[key]
            width = 2 if b1 & EXTENDED_BIT else 1
            if len(data) - at < width:
                del self.records[key]
                return on_refused("short length")
            length = int.from_bytes(data[at:at + width], "big")
            at += width
            if len(data) - at < length:
                del self.records[key]
                return on_refused("short payload")
            if sequence != record[1] or len(record[3]) + length > record[0]:
                del self.records[key]
                return on_refused("sequence" if sequence != record[1] else "overflow")
            record[1] = (record[1] + 1) % 16
            record[3] += data[at:at + length]
            at += length
            if len(record[3]) == record[0]:
                del self.records[key]
                on_message(stream, transaction, bytes(record[3]), record[2])
        return None


# ---- the link ----------------------------------------------------------------

def write_packet(sock, packet):
    sock.sendall(struct.pack(">H", len(packet)) + packet)


def read_packet(sock):
    head = read_exactly(sock, 2)
    if head is None:
        return None
    return read_exactly(sock, struct.unpack(">H", head)[0])


def read_exactly(sock, count):
    data = bytearray()
    while len(data) < count:
        piece = sock.recv(count - len(data))
        if not piece:
            return None
        data += piece
    return bytes(data)


class Accessory:
    def __init__(self, options, messages):
        self.o = options
        self.pb = messages
        self.transactions = [0] * 8
        self.sent_packets = 0
        self.received_packets = 0
        self.image = bytearray()     # the component being received
        self.image_size = 0          # announced (fallback) or the preferences' size
        self.waiting = None          # (offset, size) of the segment or announcement to answer
        self.bulk_in = None          # the transfer from the gateway: [id, category, blocks, data]

    def send(self, sock, stream, message):
        transaction = self.transactions[stream]
        self.transactions[stream] = (transaction + 1) % 16
        packets = frame(stream, transaction, message, self.o.mtu, self.o.ask_ack)
        for index, packet in enumerate(packets):
            if self.o.wrong_sequence and index == 1:
                packet = bytes([packet[0], packet[1] ^ 0x10]) + packet[2:]
            write_packet(sock, packet)
            self.sent_packets += 1

    def version_packet(self):
        major, minor = (int(part) for part in self.o.version.split("."))
        return bytes([0xFE, 0x03, major, minor]) + struct.pack(">HH", self.o.mtu, self.o.limit) + bytes(12)

    def custom_command(self, sock, envelope):
        """A custom command gets no response; with --custom-echo the accessory
        sends the same command back."""
        command = envelope.issue_remote_command
        say("custom %d %s" % (command.category, command.command.hex() or "-"))
        if self.o.custom_echo:
            back = self.pb.ControlEnvelope()
            back.command = ISSUE_REMOTE_COMMAND
            back.issue_remote_command.category = command.category
            back.issue_remote_command.command = command.command
            self.send(sock, 0, back.SerializeToString())

    def cloud_pairing(self, sock, envelope):
        """A pairing message is answered with success; with --pairing-echo the
        accessory sends the same message back."""
        message = envelope.cloud_pairing_msg.message
        say("pairing %s" % (message.hex() or "-"))
        reply = self.pb.ControlEnvelope()
        reply.command = CLOUD_PAIRING_MSG
        reply.response.SetInParent()
        self.send(sock, 0, reply.SerializeToString())
        if self.o.pairing_echo:
            back = self.pb.ControlEnvelope()
            back.command = CLOUD_PAIRING_MSG
            back.cloud_pairing_msg.message = message
            self.send(sock, 0, back.SerializeToString())

    def respond(self, sock, command, error=0):
        reply = self.pb.ControlEnvelope()
        reply.command = command
        reply.response.SetInParent()
        reply.response.error_code = error
        self.send(sock, 0, reply.SerializeToString())

    def firmware(self, sock, envelope, payload):
        """The update: preferences (or, with --fw-fallback, none: the image
        comes as one announced component), segments and the apply."""
        if payload == "get_firmware_update_preferences":
            info = envelope.get_firmware_update_preferences.firmware_information
            say("preferences %d" % len(info.components))
            self.image = bytearray()
            self.image_size = sum(c.size for c in info.components)
            if self.o.fw_fallback:
                self.respond(sock, GET_FIRMWARE_UPDATE_PREFERENCES, UNSUPPORTED)
                return
            reply = self.pb.ControlEnvelope()
            reply.command = GET_FIRMWARE_UPDATE_PREFERENCES
            for component in info.components:
                reply.response.firmware_update_preferences.components.append(component.name)
            self.send(sock, 0, reply.SerializeToString())
        elif payload == "update_component_segment":
            segment = envelope.update_component_segment
            say("segment %s %d %d" % (segment.component_name, segment.offset, segment.size))
            if self.o.fw_fallback:
                self.image, self.image_size = bytearray(), segment.size
                self.waiting = (0, segment.size)
            else:
                self.waiting = (segment.offset, segment.size)
            self.firmware_progress(sock)
        else:
            say("apply %s" % envelope.apply_firmware.firmware_information.package_name)
            self.respond(sock, APPLY_FIRMWARE)

    def firmware_data(self, sock, message):
        self.image.extend(message)
        self.firmware_progress(sock)

    def firmware_progress(self, sock):
        """Answers the segment or announcement once its bytes are in, and
        checks a whole image: byte i is i mod 256."""
        if self.waiting is None:
            return
        offset, size = self.waiting
        if len(self.image) < offset + size:
            return
        self.waiting = None
        self.respond(sock, UPDATE_COMPONENT_SEGMENT)
        if self.image_size and len(self.image) >= self.image_size:
            intact = all(b == i % 256 for i, b in enumerate(self.image[:self.image_size]))
            say("image %d %s" % (len(self.image), "intact" if intact and len(self.image) == self.image_size else "bad"))

    def bulk_server(self, sock, envelope, payload):
        """As a bulk data client of the gateway: with --bulk-request a notice
        is answered with a request for that entry; announced blocks are
        taken, and once all are in the data is checked (byte k is k mod 256)
        and the transfer completed with a 2-byte checksum."""
        if payload == "notify_bulk_data_available":
            notify = envelope.notify_bulk_data_available
            say("command %d" % NOTIFY_AVAILABLE)
            self.respond(sock, NOTIFY_AVAILABLE)
            if self.o.peer_bulk is not None:
                self.ask_peer_bulk(sock, self.o.peer_bulk)
            if self.o.bulk_request:
                request = self.pb.ControlEnvelope()
                request.command = REQUEST_TRANSFER
                r = request.request_bulk_data_transfer
                r.value_1, r.value_2, r.value_3 = notify.value_1, notify.value_2, 0
                self.bulk_in = [bytes(notify.value_1), notify.value_2, 0, bytearray()]
                self.send(sock, 0, request.SerializeToString())
            return
        start = envelope.bulk_data_transfer_start
        if self.bulk_in is None and start.value_4 != 0:
            # A later block of a transfer this accessory stopped.
            self.respond(sock, TRANSFER_START, NOT_FOUND)
            return
        if self.bulk_in is None:
            self.bulk_in = [bytes(start.value_1), start.value_2, 0, bytearray()]
        self.bulk_in[2] = start.value_5
        self.respond(sock, TRANSFER_START)

    def ask_peer_bulk(self, sock, category):
        """--peer-bulk: the gateway's notice is also answered with a request
        for the gateway's manifest of another category and a notice that the
        accessory has data of it."""
        ask = self.pb.ControlEnvelope()
        ask.command = GET_MANIFEST
        ask.get_bulk_data_manifest.value_1 = category
        self.send(sock, 0, ask.SerializeToString())
        notice = self.pb.ControlEnvelope()
        notice.command = NOTIFY_AVAILABLE
        notice.notify_bulk_data_available.value_1 = bytes(range(16))
        notice.notify_bulk_data_available.value_2 = category
        self.send(sock, 0, notice.SerializeToString())

    def bulk_data(self, sock, message):
        if self.bulk_in is None:
            return
        identifier, category, blocks, data = self.bulk_in
        data.extend(message)
        self.received_blocks = getattr(self, "received_blocks", 0) + 1
        if self.o.bulk_stop is not None and self.received_blocks == self.o.bulk_stop:
            say("stop after %d" % self.received_blocks)
            stop = self.pb.ControlEnvelope()
            stop.command = STOP_TRANSFER  # without a payload, as the command allows
            self.send(sock, 0, stop.SerializeToString())
            self.bulk_in = None
            self.received_blocks = 0
            return
        if self.received_blocks < blocks:
            return
        intact = all(b == k % 256 for k, b in enumerate(data))
        say("bulk %d %s" % (len(data), "intact" if intact else "bad"))
        complete = self.pb.ControlEnvelope()
        complete.command = TRANSFER_COMPLETE
        c = complete.bulk_data_transfer_complete
        c.value_1, c.value_2, c.value_3 = identifier, category, bytes([sum(data) & 0xFF, len(data) & 0xFF])
        self.send(sock, 0, complete.SerializeToString())
        self.bulk_in = None
        self.received_blocks = 0

    def bulk_client(self, sock, envelope, payload):
        """As a bulk data server: the manifest of a category (--manifest
        entries, identifier bytes 0..15 with the entry's index last, each with
        two bytes of metadata) and the end of a transfer."""
        if payload == "get_bulk_data_manifest":
            category = envelope.get_bulk_data_manifest.value_1
            say("manifest %d" % category)
            self.respond(sock, GET_MANIFEST)
            for index in range(self.o.manifest):
                entry = self.pb.ControlEnvelope()
                entry.command = MANIFEST_ENTRY
                item = entry.bulk_data_manifest_entry
                item.value_1 = bytes(range(15)) + bytes([index])
                item.value_2 = category
                item.value_3 = index
                item.value_4 = self.o.manifest
                item.value_5 = bytes([0xAB, index])
                self.send(sock, 0, entry.SerializeToString())
        elif payload == "request_bulk_data_transfer":
            request = envelope.request_bulk_data_transfer
            say("transfer %d %d" % (request.value_2, request.value_3))
            self.respond(sock, REQUEST_TRANSFER)
            size, block = self.o.bulk_size, self.o.bulk_block
            count = (size + block - 1) // block
            start = self.pb.ControlEnvelope()
            start.command = TRANSFER_START
            s = start.bulk_data_transfer_start
            s.value_1, s.value_2, s.value_3 = request.value_1, request.value_2, size
            s.value_4, s.value_5, s.value_6 = request.value_3, count, bytes([0xCD])
            self.send(sock, 0, start.SerializeToString())
            data = bytes(k % 256 for k in range(size))
            last = count if self.o.bulk_hold is None else min(count, request.value_3 + self.o.bulk_hold)
            for index in range(request.value_3, last):
                self.send(sock, BULK_STREAM, data[index * block:(index + 1) * block])
        elif payload == "bulk_data_transfer_complete":
            say("complete %s" % (envelope.bulk_data_transfer_complete.value_3.hex() or "-"))
            self.respond(sock, TRANSFER_COMPLETE)
        else:
            say("stop transfer")
            self.respond(sock, STOP_TRANSFER)

    def answer(self, sock, envelope):
        command = envelope.command
        payload = envelope.WhichOneof("payload")
        if payload in ("notify_bulk_data_available", "bulk_data_transfer_start"):
            self.bulk_server(sock, envelope, payload)
            return
        # The gateway sends its stop without a payload.
        stop = payload is None and command == STOP_TRANSFER
        if stop or payload in ("get_bulk_data_manifest", "request_bulk_data_transfer", "bulk_data_transfer_complete",
                               "stop_bulk_data_transfer"):
            self.bulk_client(sock, envelope, payload)
            return
        if payload in ("get_firmware_update_preferences", "update_component_segment", "apply_firmware"):
            self.firmware(sock, envelope, payload)
            return
        if payload == "bulk_data_manifest_entry":
            item = envelope.bulk_data_manifest_entry
            say("manifest entry %d %s %d/%d" % (item.value_2, item.value_1.hex(), item.value_3, item.value_4))
            self.respond(sock, command)
            return
        if payload == "issue_remote_command":
            self.custom_command(sock, envelope)
            return
        if payload == "cloud_pairing_msg":
            self.cloud_pairing(sock, envelope)
            return
        say("command %d" % command)
        reply = self.pb.ControlEnvelope()
        reply.command = command
        response = reply.response
        if command == 20:
            info = response.device_information
            info.name = self.o.name
            info.serial_number = self.o.serial
            info.device_type = self.o.device_type
            info.supported_transports.append(KINDS[self.o.kind])
        elif command == 21 and not self.o.no_configuration:
            response.device_configuration.needs_setup = False
        elif command == 28 and not self.o.no_features:
            response.device_features.features = self.o.features
        elif command == GET_FIRMWARE_INFORMATION:
            info = response.firmware_information
            info.version = self.o.firmware_version
            info.package_name = "SIMFW"
            info.locale = "en_US"
            component = info.components.add()
            component.name = "MYFW"
            component.version = self.o.firmware_version
        else:
            response.error_code = UNSUPPORTED
        self.send(sock, 0, reply.SerializeToString())
        if command == 28:
            say("setup done")
            for name in self.o.inject:
                self.inject(sock, name)

    def inject(self, sock, name):
        """Sends one bad delivery, then asks for the gateway's features: the
        answer shows that the gateway lost nothing and still serves the link."""
        transaction = self.transactions[0]
        if name == "wrong-tag":
            envelope = self.pb.ControlEnvelope()
            envelope.command = 28
            envelope.get_device_information.SetInParent()
            self.send(sock, 0, envelope.SerializeToString())
        elif name == "undecodable":
            self.send(sock, 0, b"\xff\xff\xff")
        else:
            self.transactions[0] = (transaction + 1) % 16
            write_packet(sock, BAD_DELIVERIES[name](transaction))
        probe = self.pb.ControlEnvelope()
        probe.command = 28
        probe.get_device_features.SetInParent()
        self.send(sock, 0, probe.SerializeToString())

    def ask_commands(self, sock):
        """--ask: sends each command with its request message, then asks for
        the gateway's features: their answer comes after any answer to the
        others."""
        for command in self.o.ask:
            envelope = self.pb.ControlEnvelope()
            envelope.command = command
            getattr(envelope, envelope.DESCRIPTOR.fields_by_number[command].name).SetInParent()
            self.send(sock, 0, envelope.SerializeToString())
        probe = self.pb.ControlEnvelope()
        probe.command = 28
        probe.get_device_features.SetInParent()
        self.send(sock, 0, probe.SerializeToString())

    def serve(self, sock):
        receiver = Receiver()

        def on_message(stream, transaction, message, ack):
            if ack:
                write_packet(sock, control_packet(stream, transaction, True))
            if stream == FIRMWARE_STREAM:
                self.firmware_data(sock, message)
                return
            if stream == BULK_STREAM:
                self.bulk_data(sock, message)
                return
            if stream != 0:
                say("data %d %d" % (stream, len(message)))
                if self.o.ask:
                    self.ask_commands(sock)
                if self.o.echo:
                    self.send(sock, stream, message)
                return
            envelope = self.pb.ControlEnvelope()
            try:
                envelope.ParseFromString(message)
            except Exception:  # an undecodable envelope is dropped, as the gateway does
                say("refused envelope")
                return
            if envelope.WhichOneof("payload") == "response":
                say("response %d %d" % (envelope.command, envelope.response.error_code))
            else:
                self.answer(sock, envelope)

        def on_ack(stream, transaction, success):
            if not success:
                say("nak %d %d" % (stream, transaction))

        def on_refused(reason):
            say("refused %s" % reason)

        while True:
            packet = read_packet(sock)
            if packet is None:
                return
            self.received_packets += 1
            if self.o.disconnect_after and self.received_packets > self.o.disconnect_after:
                return
            if not packet:
                say("connected")
                write_packet(sock, self.version_packet())
                continue
            receiver.deliver(packet, on_message, on_ack, on_refused)

    def run(self, path):
        while True:
            sock = connect(path)
            address = bytes(int(b, 16) for b in self.o.address.split(":"))
            write_packet(sock, bytes([KINDS[self.o.kind]]) + address + struct.pack(">H", self.o.mtu))
            say("linked")
            try:
                self.serve(sock)
            except OSError:
                pass
            sock.close()
            say("left")
            if self.o.once:
                return
            self.transactions = [0] * 8
            self.received_packets = 0


def connect(path):
    """Waits for the host's links socket."""
    while True:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.connect(path)
            return sock
        except OSError:
            sock.close()
            time.sleep(RETRY_SECONDS)


def device_path(path):
    root = os.environ.get("PORT_ROOT", "")
    return root + path if root and path.startswith("/") else path


def parse_arguments(argv):
    p = argparse.ArgumentParser(prog="yqasim", description="An accessory on a loopback link of yqagw_host.")
    p.add_argument("--links", default="/dev/socket/yqagw_links", help="the host's links socket (under PORT_ROOT)")
    p.add_argument("--proto", default=DEFAULT_PROTO)
    p.add_argument("--protoc", default="protoc")
    p.add_argument("--kind", choices=sorted(KINDS), default="ble")
    p.add_argument("--address", default="02:00:00:00:00:01")
    p.add_argument("--mtu", type=int, default=247)
    p.add_argument("--limit", type=int, default=8000, help="the largest message the accessory accepts")
    p.add_argument("--version", default="3.0", help="major.minor of the version packet")
    p.add_argument("--name", default="Sim Buds")
    p.add_argument("--serial", default="SIM0001")
    p.add_argument("--device-type", default="SIMTYPE")
    p.add_argument("--features", type=int, default=0)
    p.add_argument("--no-configuration", action="store_true", help="answer command 21 with error 3")
    p.add_argument("--no-features", action="store_true", help="answer command 28 with error 3")
    p.add_argument("--echo", action="store_true", help="send every message of streams 1-7 back on its stream")
    p.add_argument("--manifest", type=int, default=2, help="the entries of its bulk data manifest")
    p.add_argument("--bulk-request", action="store_true", help="ask for the data of each entry it is told of")
    p.add_argument("--peer-bulk", type=int, help="on each bulk notice also ask for the manifest of this category and tell of data of it")
    p.add_argument("--bulk-size", type=int, default=8000, help="the bytes of a bulk transfer it serves")
    p.add_argument("--bulk-hold", type=int, help="send only this many blocks of a transfer it serves, the rest never")
    p.add_argument("--bulk-stop", type=int, help="stop each transfer from the gateway after this many blocks")
    p.add_argument("--bulk-block", type=int, default=1024, help="the block size of the transfers it serves")
    p.add_argument("--fw-fallback", action="store_true", help="answer the update preferences as unsupported")
    p.add_argument("--firmware-version", type=int, default=7, help="the version of its firmware and its component")
    p.add_argument("--custom-echo", action="store_true", help="send every custom command back")
    p.add_argument("--pairing-echo", action="store_true", help="send every cloud pairing message back")
    p.add_argument("--ask-ack", action="store_true", help="ask for an acknowledgement of every message")
    p.add_argument("--wrong-sequence", action="store_true", help="send the second packet of each message with a wrong sequence number")
    p.add_argument("--disconnect-after", type=int, default=0, help="leave after this many packets from the host")
    p.add_argument("--inject", action="append", default=[], choices=INJECTIONS,
                   help="after the set-up, send this bad delivery, then ask for the gateway's features")
    p.add_argument("--ask", type=int, action="append", default=[],
                   help="on each message of streams 1-7, first send this command (its request empty), then ask for the gateway's features")
    p.add_argument("--once", action="store_true", help="exit when the link ends instead of linking again")
    o = p.parse_args(argv)
    if not 20 <= o.mtu <= 0xFFFF or not 0 <= o.limit <= 0xFFFF:
        p.error("--mtu must be 20-65535 and --limit 0-65535")
    try:
        if len(bytes(int(b, 16) for b in o.address.split(":"))) != 6 or len(o.version.split(".")) != 2:
            raise ValueError
        if not all(0 <= int(part) <= 255 for part in o.version.split(".")):
            raise ValueError
    except ValueError:
        p.error("--address is aa:bb:cc:dd:ee:ff and --version major.minor")
    return o


def main(argv):
    options = parse_arguments(argv)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    messages = load_messages(options.proto, options.protoc)
    commands = messages.ControlEnvelope.DESCRIPTOR.fields_by_number
    for command in options.ask:
        if command in (1, 9) or command not in commands:
            sys.exit("yqasim: --ask %d is no command of the protocol" % command)
    say("yqasim waiting")
    Accessory(options, messages).run(device_path(options.links))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except KeyboardInterrupt:
        sys.exit(0)
