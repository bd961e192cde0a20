// Provisioning sessions of both roles against each other, and the proxy
// PDUs that carry them over GATT.
#include "provisioning.h"

#include <gtest/gtest.h>

#include <functional>

#include "proxy_pdu.h"
#include "sample_data.h"

namespace blemesh {
namespace prov {
namespace {

using test::key;

// Plays a provisioner session and a device session against each other in memory, and separately
// drives the ECDH keys and the splitting and joining of proxy PDUs. exchange() carries the PDUs:
// what one side's receive() returns is fed to the other until neither has anything to send, and a
// hook may alter each PDU on the way. The tests then compare state, fail reason and derived values
// on both sides. A failed session stays failed, so each new scenario starts with fresh sessions.
// The values built here fill every field of the provisioning data, so a lost or swapped one shows
// up.
ProvisioningData sampleData() {
    ProvisioningData d;
    d.netKey = key("7dd7364cd842ad18c17c2b820c84c3d6");
    d.keyIndex = 0x0123;
    d.flags = 0x02;
    d.ivIndex = 0x12345678;
    d.address = 0x0b0c;
    return d;
}

// Runs the exchange; `tamper` may alter each PDU on its way (from the
// provisioner when `fromProvisioner`).
void exchange(Session &provisioner, Session &device,
              const std::function<void(Bytes &, bool fromProvisioner)> &tamper = nullptr) {
    std::vector<Bytes> toDevice = provisioner.start();
    // Ends as soon as the provisioner has nothing more to say. The limit of 20 rounds keeps two
    // sessions that go on answering each other from hanging the test.
    for (int round = 0; round < 20 && !toDevice.empty(); ++round) {
        std::vector<Bytes> toProvisioner;
        for (Bytes &pdu : toDevice) {
            if (tamper) tamper(pdu, true);
            for (auto &answer : device.receive(pdu)) toProvisioner.push_back(answer);
        }
        toDevice.clear();
        for (Bytes &pdu : toProvisioner) {
            if (tamper) tamper(pdu, false);
            for (auto &answer : provisioner.receive(pdu)) toDevice.push_back(answer);
        }
    }
}

TEST(MeshProvisioning, BothRolesAgreeOnTheDeviceKeyAndTheDataArrivesWhole) {
    auto provisioner = Session::provisioner(sampleData(), 5);
    auto device = Session::device(2);
    exchange(*provisioner, *device);
    ASSERT_EQ(device->state(), Session::State::Complete);
    ASSERT_EQ(provisioner->state(), Session::State::Complete);
    EXPECT_EQ(provisioner->elements(), 2);
    EXPECT_EQ(device->deviceKey(), provisioner->deviceKey());
    EXPECT_EQ(encodeProvisioningData(device->data()), encodeProvisioningData(sampleData()));
    EXPECT_EQ(device->data().address, 0x0b0c);
}

TEST(MeshProvisioning, TamperingFailsTheSessionWithTheRightReason) {
    struct Case {
        const char *what;
        uint8_t pduType;
        bool fromProvisioner;
        // Index into the whole PDU, where byte 0 is the type. Byte 40 of the public key PDU is
        // thus byte 39 of the 64-byte point, inside the second coordinate.
        size_t byte;
        uint8_t deviceReason;  // 0: the device does not fail
        uint8_t provisionerReason;
    } cases[] = {
        {"provisioner random", kRandom, true, 3, kConfirmationFailed, kConfirmationFailed},
        {"device random", kRandom, false, 3, 0, kConfirmationFailed},
        {"provisioning data", kData, true, 10, kDecryptionFailed, kDecryptionFailed},
        {"start asks for OOB", kStart, true, 3, kInvalidFormat, kInvalidFormat},
        {"public key off the curve", kPublicKey, true, 40, kInvalidFormat, kInvalidFormat},
    };
    for (const Case &c : cases) {
        auto provisioner = Session::provisioner(sampleData());
        auto device = Session::device(1);
        exchange(*provisioner, *device, [&](Bytes &pdu, bool fromProvisioner) {
            // Flips the lowest bit only. In the start PDU this turns the authentication method
            // from 0 to 1, which a device built without an OOB value refuses.
            if (pdu[0] == c.pduType && fromProvisioner == c.fromProvisioner) pdu[c.byte] ^= 0x01;
        });
        EXPECT_EQ(provisioner->state(), Session::State::Failed) << c.what;
        // Where the device finds the error, the provisioner learns the reason from the failure
        // PDU, so both sides end with the same code.
        EXPECT_EQ(provisioner->failReason(), c.provisionerReason) << c.what;
        if (c.deviceReason) {
            EXPECT_EQ(device->state(), Session::State::Failed) << c.what;
            EXPECT_EQ(device->failReason(), c.deviceReason) << c.what;
        }
    }
}

TEST(MeshProvisioning, UnexpectedMalformedAndReflectedPdusAreRefused) {
    auto device = Session::device(1);
    auto answer = device->receive({kData});
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0], (Bytes{kFailed, kUnexpectedPdu}));
    EXPECT_TRUE(device->receive({kInvite, 0}).empty());  // a failed session stays failed

    device = Session::device(1);
    // An empty PDU or an unknown type gives kInvalidPdu, while a known type of the wrong length,
    // such as the bare invite below, gives kInvalidFormat.
    EXPECT_EQ(device->receive({}), (std::vector<Bytes>{{kFailed, kInvalidPdu}}));
    device = Session::device(1);
    EXPECT_EQ(device->receive({0x0a}), (std::vector<Bytes>{{kFailed, kInvalidPdu}}));
    device = Session::device(1);
    EXPECT_EQ(device->receive({kInvite}), (std::vector<Bytes>{{kFailed, kInvalidFormat}}));

    // The provisioner's own public key sent back to it as the device's.
    auto provisioner = Session::provisioner(sampleData());
    provisioner->start();
    // One element, algorithms 0x0001 and no OOB abilities. The provisioner can go on without a
    // further choice and answers with two PDUs, the second being its public key.
    const auto sent = provisioner->receive({kCapabilities, 1, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[1][0], kPublicKey);
    // The provisioner fails without sending anything; unlike the device above, it does not answer
    // with a failure PDU.
    EXPECT_TRUE(provisioner->receive(sent[1]).empty());
    EXPECT_EQ(provisioner->state(), Session::State::Failed);
    EXPECT_EQ(provisioner->failReason(), kInvalidFormat);

    ProvisioningData data;
    Bytes bytes = encodeProvisioningData(sampleData());
    EXPECT_TRUE(parseProvisioningData(bytes, data));
    // The encoding is 25 bytes: key 16, key index 2, flags 1 and IV index 4 make 23, so the
    // address sits in bytes 23 and 24.
    bytes[23] = bytes[24] = 0;  // unassigned address
    EXPECT_FALSE(parseProvisioningData(bytes, data));
    bytes.pop_back();
    EXPECT_FALSE(parseProvisioningData(bytes, data));
}

TEST(MeshProvisioning, EcdhSecretsMatchAndPointsOffTheCurveAreRefused) {
    auto a = EcdhKey::generate();
    auto b = EcdhKey::generate();
    Bytes ab, ba;
    ASSERT_TRUE(a->derive(b->publicKey(), ab));
    ASSERT_TRUE(b->derive(a->publicKey(), ba));
    EXPECT_EQ(ab, ba);
    EXPECT_EQ(ab.size(), 32u);
    Bytes bad = b->publicKey();
    // Changes the last byte of the second coordinate while the first stays the same, so the point
    // no longer satisfies the curve equation.
    bad[63] ^= 1;
    EXPECT_FALSE(a->derive(bad, ab));
    EXPECT_FALSE(a->derive(Bytes(64, 0), ab));
    EXPECT_FALSE(a->derive(Bytes(63, 1), ab));
}

TEST(MeshProxyPdu, MessagesSplitToTheMtuAndReassemble) {
    Bytes message(100);
    for (size_t i = 0; i < message.size(); ++i) message[i] = uint8_t(i);
    // Of the MTU of 24, 3 bytes go to the ATT header and 1 to the proxy header, leaving 20; 100
    // bytes make 5 segments.
    const auto pdus = segmentProxy(ProxyType::Provisioning, message, 24);  // 20 bytes each
    ASSERT_EQ(pdus.size(), 5u);
    // The top two bits give the position (01 first, 10 continuation, 11 last, 00 complete) and the
    // low six the type, here 3.
    EXPECT_EQ(pdus[0][0], 0x43);  // first, provisioning
    EXPECT_EQ(pdus[1][0], 0x83);  // continuation
    EXPECT_EQ(pdus[4][0], 0xc3);  // last
    ProxyReassembler r;
    ProxyType type{};
    Bytes out;
    for (size_t i = 0; i + 1 < pdus.size(); ++i)
        EXPECT_EQ(r.add(pdus[i], type, out), ProxyReassembler::Result::Incomplete);
    ASSERT_EQ(r.add(pdus.back(), type, out), ProxyReassembler::Result::Complete);
    EXPECT_EQ(type, ProxyType::Provisioning);
    EXPECT_EQ(out, message);
    const auto single = segmentProxy(ProxyType::Network, Bytes(20, 1), 24);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0][0], 0x00);
    EXPECT_EQ(segmentProxy(ProxyType::Network, Bytes(20, 1), 23).size(), 2u);  // 19 bytes fit the default MTU
    // An MTU below 23 gives no segments at all, and neither does an empty message.
    EXPECT_TRUE(segmentProxy(ProxyType::Network, Bytes(5, 1), 22).empty());
    EXPECT_TRUE(segmentProxy(ProxyType::Network, Bytes(), 69).empty());
}

TEST(MeshProxyPdu, BrokenSequencesAreRefusedAndForgotten) {
    ProxyReassembler r;
    ProxyType type{};
    Bytes out;
    EXPECT_EQ(r.add({}, type, out), ProxyReassembler::Result::Invalid);
    EXPECT_EQ(r.add({0x83, 1}, type, out), ProxyReassembler::Result::Invalid);  // continuation first
    EXPECT_EQ(r.add({0x43, 1}, type, out), ProxyReassembler::Result::Incomplete);
    EXPECT_EQ(r.add({0xc0, 2}, type, out), ProxyReassembler::Result::Invalid);  // type changed
    EXPECT_EQ(r.add({0xc3, 2}, type, out), ProxyReassembler::Result::Invalid);  // its start was dropped
    EXPECT_EQ(r.add({0x43, 1}, type, out), ProxyReassembler::Result::Incomplete);
    // One header byte and 599 of payload. With the byte already held that makes 600, which is
    // accepted; a second helping would make 1199.
    Bytes big(600, 0);
    big[0] = 0x83;
    EXPECT_EQ(r.add(big, type, out), ProxyReassembler::Result::Incomplete);
    EXPECT_EQ(r.add(big, type, out), ProxyReassembler::Result::Invalid);  // above the limit
    // A complete message in the middle of another abandons the other.
    EXPECT_EQ(r.add({0x43, 1}, type, out), ProxyReassembler::Result::Incomplete);
    EXPECT_EQ(r.add({0x01, 9}, type, out), ProxyReassembler::Result::Complete);
    EXPECT_EQ(out, Bytes{9});
    EXPECT_EQ(r.add({0xc3, 2}, type, out), ProxyReassembler::Result::Invalid);
}

}  // namespace
}  // namespace prov
}  // namespace blemesh
