// Every parser of received mesh data: the first byte picks which one.
#include <cstddef>
#include <cstdint>

#include "beacons.h"
#include "network_pdu.h"
#include "pb_adv.h"
#include "provisioning.h"
#include "proxy_pdu.h"
#include "transport_pdu.h"

namespace {

using namespace blemesh;

// One fixed key serves the credentials, the beacon check and the identity matches.
const Key kNetKey = {0x7d, 0xd7, 0x36, 0x4c, 0xd8, 0x42, 0xad, 0x18, 0xc1, 0x7c, 0x2b, 0x82, 0x0c, 0x84, 0xc3, 0xd6};

// Parses a lower transport PDU and passes segments on to a reassembler that lives across inputs,
// so segments from separate inputs can meet in it.
void lowerAndReassembly(bool ctl, const Bytes &data) {
    static Reassembler reassembler;
    LowerPdu lower;
    if (!parseLowerPdu(ctl, data, lower)) return;
    if (ctl && !lower.segmented && lower.opcode == kOpSegmentAck) {
        SegmentAck ack;
        parseSegmentAck(lower.payload, ack);
    }
    if (!lower.segmented) return;
    Bytes upper;
    uint32_t seqAuth = 0, blockAck = 0;
    // Builds a sequence number from the input itself: a fifth byte of 0x12 and a last byte of 0x34
    // give 0x1234. Inputs of four bytes or fewer use 0.
    const uint32_t seq = data.size() > 4 ? uint32_t(data[4]) << 8 | data[data.size() - 1] : 0;
    reassembler.add(uint16_t(data[0]), seq, lower, ctl, upper, seqAuth, blockAck);
    // Starts afresh above 64 pending entries, so a long run does not pile up memory.
    if (reassembler.pending() > 64) reassembler = Reassembler();
}

}  // namespace

// The first byte modulo 8 picks the parser, so 8 acts like 0, and 5 falls to the default case. An
// empty input has no such byte and is skipped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const Bytes body(data + 1, data + size);
    // Derived on the first call and kept for later ones.
    static const NetworkCredentials cred = k2(kNetKey, {0x00});
    switch (data[0] % 8) {
    case 0: {
        NetworkPdu pdu;
        if (decodeNetworkPdu(cred, 0x12345678, body.data(), body.size(), pdu) == NetworkDecode::Ok)
            lowerAndReassembly(pdu.header.ctl, pdu.transport);
        break;
    }
    // Feeds the lower transport parser directly, because few inputs get through the network
    // decoding in case 0.
    case 1: lowerAndReassembly(false, body); break;
    case 2: lowerAndReassembly(true, body); break;
    case 3: {
        SecureNetworkBeacon beacon;
        if (parseSecureNetworkBeacon(body, beacon)) verifySecureNetworkBeacon(kNetKey, beacon);
        UnprovisionedBeacon unprovisioned;
        parseUnprovisionedBeacon(body, unprovisioned);
        break;
    }
    case 4: {
        matchNetworkId(kNetKey, body);
        matchNodeIdentity(kNetKey, 0x1201, body);
        Uuid uuid{};
        uint16_t oob = 0;
        parseProvisioningServiceData(body, uuid, oob);
        break;
    }
    case 6: {
        // A device session fed the input as consecutive PDUs split at 0xff.
        auto session = prov::Session::device(1);
        Bytes pdu;
        // 0xff only separates and is never part of a PDU: 01 02 ff 03 gives 01 02 and then 03, and
        // two separators in a row give an empty PDU.
        for (uint8_t b : body) {
            if (b != 0xff) {
                pdu.push_back(b);
                continue;
            }
            session->receive(pdu);
            pdu.clear();
        }
        session->receive(pdu);
        // The same bytes as PB-ADV payloads on a device link opened to them.
        PbAdvLink link(PbAdvLink::Role::Device, Uuid{});
        // Link ID 0 0 0 1, transaction number 0 and a link open control byte. Growing to 22 bytes
        // adds 16 zeros, the all-zero UUID the link was made with.
        Bytes open{0, 0, 0, 1, 0, 0x03};
        open.resize(22, 0);
        std::vector<Bytes> received;
        link.receive(open, received);
        // Each payload repeats the link ID of the open message, so that it belongs to the open
        // link.
        Bytes payload{0, 0, 0, 1};
        for (uint8_t b : body) {
            if (b != 0xff) {
                payload.push_back(b);
                continue;
            }
            link.receive(payload, received);
            payload.assign({0, 0, 0, 1});
        }
        prov::ProvisioningData data;
        prov::parseProvisioningData(body, data);
        break;
    }
    case 7: {
        // Kept across inputs, so a message begun by one input can be continued by another.
        static ProxyReassembler reassembler;
        ProxyType type{};
        Bytes message;
        Bytes pdu;
        for (uint8_t b : body) {
            if (b != 0xff) {
                pdu.push_back(b);
                continue;
            }
            reassembler.add(pdu, type, message);
            pdu.clear();
        }
        break;
    }
    default: {
        uint32_t opcode = 0;
        size_t opSize = 0;
        parseOpcode(body, opcode, opSize);
        break;
    }
    }
    return 0;
}
