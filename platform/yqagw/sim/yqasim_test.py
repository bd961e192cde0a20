#!/usr/bin/python3
"""The simulator's own framing against the protocol's vectors, both ways."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import yqasim  # noqa: E402


class Framing(unittest.TestCase):
    def test_300_bytes_on_mtu_23(self):
        packets = yqasim.frame(0, 0, bytes(range(256)) + bytes(44), 23)
        self.assertEqual(len(packets), 16)
        self.assertEqual(packets[0][2:6], bytes([0x00, 0x01, 0x2C, 0x11]))
        self.assertEqual(len(packets[0]) - 6, 17)
        self.assertTrue(all(len(p) - 3 == 20 for p in packets[1:15]))
        self.assertEqual(packets[15][1] & 12, yqasim.TYPE_FINAL)
        self.assertEqual(packets[15][2], 3)
        self.assertEqual([p[1] >> 4 for p in packets], [i % 16 for i in range(16)])

    def test_two_byte_lengths(self):
        packets = yqasim.frame(1, 2, bytes(600), 300)
        self.assertEqual(packets[0][1] & yqasim.EXTENDED_BIT, 1)
        self.assertEqual(int.from_bytes(packets[0][5:7], "big"), 293)  # 300 - the 7-byte header

    def test_receiver_joins_several_packets_of_one_delivery_and_acknowledgements(self):
        got, acks = [], []
        message = bytes(range(100))
        delivery = b"".join(yqasim.frame(6, 3, message, 40, ack=True)) + yqasim.control_packet(0, 5, False)
        yqasim.Receiver().deliver(delivery, lambda *m: got.append(m), lambda *a: acks.append(a), self.fail)
        self.assertEqual(got, [(6, 3, message, True)])
        self.assertEqual(acks, [(0, 5, False)])

    def test_receiver_refusals(self):
        cases = {
            "short header": b"\x00",
            "unknown stream": b"\x80\x00",
            "short control packet": bytes([0, 12, 0, 2]),
            "short payload": bytes([0, 0, 0, 0, 10, 50, 1]),
            "no transaction": bytes([0, 0x18, 2, 1, 2]),
        }
        for reason, delivery in cases.items():
            refused = []
            yqasim.Receiver().deliver(delivery, self.fail, self.fail, refused.append)
            self.assertEqual(refused, [reason])

    def test_wrong_sequence_drops_the_message(self):
        packets = yqasim.frame(1, 0, bytes(50), 23)
        packets[1] = bytes([packets[1][0], packets[1][1] ^ 0x10]) + packets[1][2:]
        refused = []
        receiver = yqasim.Receiver()
        for p in packets:
            receiver.deliver(p, self.fail, self.fail, refused.append)
        self.assertEqual(refused[0], "sequence")


if __name__ == "__main__":
    unittest.main()
