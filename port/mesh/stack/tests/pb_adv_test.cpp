// Provisioning over PB-ADV links of both roles, with lost packets.
#include "pb_adv.h"

#include <gtest/gtest.h>

#include "provisioning.h"
#include "sample_data.h"

namespace blemesh {
namespace {

// The subtraction from 0xff undoes the complement: pbAdvFcs has to return 0x2f here, as 0xff -
// 0x2f is 0xd0.
TEST(MeshPbAdv, FcsIsTheCrc8OfTheStandard) {
    // CRC-8/ROHC's catalogued check value over "123456789" is 0xd0; the FCS
    // is its complement.
    EXPECT_EQ(0xff - pbAdvFcs(toBytes("123456789")), 0xd0);
}

// Carries payloads between the two links, losing `lossPercent` of them
// (a fixed pseudo-random pattern).
struct Air {
    // Each provision() call makes a new Air, so the sequence restarts from this seed and a failing
    // run can be repeated exactly.
    uint32_t random = 7;
    int lossPercent = 0;
    std::vector<Bytes> toDevice, toProvisioner;
    void send(std::vector<Bytes> &to, const std::vector<Bytes> &payloads) {
        for (const Bytes &p : payloads) {
            // Unsigned arithmetic wraps modulo 2^32 by definition, which this generator relies on.
            // The low bits of such a sequence repeat quickly, so the draw below uses the high
            // half.
            random = random * 1103515245u + 12345u;
            // The draw is 0 to 99, so 0 percent loses nothing and 30 percent loses draws 0 to 29.
            // The first draw from seed 7 is 52332, remainder 32, so the first payload gets through
            // at 30 percent.
            if (int((random >> 16) % 100) >= lossPercent) to.push_back(p);
        }
    }
};

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this function, so
// the caller still goes on to the next loss rate.
void provision(int lossPercent) {
    Uuid uuid{};
    uuid[0] = 0x42;
    PbAdvLink provisionerLink(PbAdvLink::Role::Provisioner, uuid, 0x01020304);
    PbAdvLink deviceLink(PbAdvLink::Role::Device, uuid);
    prov::ProvisioningData data;
    data.netKey = test::key("7dd7364cd842ad18c17c2b820c84c3d6");
    data.address = 0x0a0b;
    auto provisioner = prov::Session::provisioner(data);
    auto device = prov::Session::device(1);
    Air air;
    air.lossPercent = lossPercent;
    air.send(air.toDevice, provisionerLink.open());
    // Nothing is delivered before the loop below, so send() runs here before the provisioner's
    // link has received any link ack.
    for (const Bytes &pdu : provisioner->start()) air.send(air.toDevice, provisionerLink.send(pdu));
    // The limit of 200 rounds turns a stalled exchange into a failed ASSERT instead of an endless
    // loop.
    for (int round = 0; round < 200 && provisioner->state() == prov::Session::State::Running; ++round) {
        // There is no clock: two empty queues mean that neither side has anything left to react
        // to. The repeats go through the lossy Air too, so several such rounds may follow one
        // another.
        if (air.toDevice.empty() && air.toProvisioner.empty()) {  // a time-out: both sides repeat
            air.send(air.toDevice, provisionerLink.retransmit());
            air.send(air.toProvisioner, deviceLink.retransmit());
        }
        std::vector<Bytes> in;
        in.swap(air.toDevice);
        for (const Bytes &p : in) {
            std::vector<Bytes> pdus;
            // Link-level replies such as acks go out first. Only PDUs the link has completed reach
            // the session, and its answers go back through the link's send().
            air.send(air.toProvisioner, deviceLink.receive(p, pdus));
            for (const Bytes &pdu : pdus)
                for (const Bytes &answer : device->receive(pdu)) air.send(air.toProvisioner, deviceLink.send(answer));
        }
        in.swap(air.toProvisioner);
        // After the swap this queue holds the batch the device has just consumed. Without the
        // clear, the provisioner would be handed its own payloads in the next round.
        air.toProvisioner.clear();
        for (const Bytes &p : in) {
            std::vector<Bytes> pdus;
            air.send(air.toDevice, provisionerLink.receive(p, pdus));
            for (const Bytes &pdu : pdus)
                for (const Bytes &answer : provisioner->receive(pdu))
                    air.send(air.toDevice, provisionerLink.send(answer));
        }
    }
    ASSERT_EQ(provisioner->state(), prov::Session::State::Complete) << lossPercent << "% lost";
    // The loop watches only the provisioner and delivers nothing after it finishes, so the device
    // must be complete by then too.
    ASSERT_EQ(device->state(), prov::Session::State::Complete);
    EXPECT_EQ(device->data().address, 0x0a0b);
    EXPECT_EQ(device->deviceKey(), provisioner->deviceKey());
    std::vector<Bytes> none;
    // Handed over directly instead of through Air, so the close message cannot be lost. The device
    // sends no reply to it.
    EXPECT_TRUE(deviceLink.receive(provisionerLink.close(0)[0], none).empty());
    EXPECT_TRUE(deviceLink.closedByPeer());
    EXPECT_EQ(deviceLink.state(), PbAdvLink::State::Closed);
}

TEST(MeshPbAdv, ProvisioningCompletesOverALinkAndSurvivesLostPackets) {
    for (int loss : {0, 10, 30}) provision(loss);
}

TEST(MeshPbAdv, ForeignAndMalformedPayloadsAreIgnored) {
    Uuid uuid{};
    PbAdvLink device(PbAdvLink::Role::Device, uuid);
    std::vector<Bytes> pdus;
    Uuid other{};
    other[0] = 1;
    PbAdvLink stranger(PbAdvLink::Role::Provisioner, other, 9);
    EXPECT_TRUE(device.receive(stranger.open()[0], pdus).empty());  // another device's UUID
    EXPECT_EQ(device.state(), PbAdvLink::State::Closed);
    PbAdvLink mine(PbAdvLink::Role::Provisioner, uuid, 5);
    ASSERT_EQ(device.receive(mine.open()[0], pdus).size(), 1u);  // link ack
    EXPECT_EQ(device.state(), PbAdvLink::State::Open);
    // An open link must ignore the stranger as well, not only a closed one.
    EXPECT_TRUE(device.receive(stranger.open()[0], pdus).empty());
    // A transaction with a wrong FCS is not acknowledged and not delivered.
    mine.receive(Bytes{0, 0, 0, 5, 0, 0x07}, pdus);  // link ack for the provisioner
    auto start = mine.send({0x00, 0x05});
    ASSERT_EQ(start.size(), 1u);
    Bytes bad = start[0];
    // Four bytes of link ID, the transaction number, the start byte, two length bytes and the FCS
    // come first, so byte 9 is the first data byte. The FCS at byte 8 stays as it was and no
    // longer fits.
    bad[9] ^= 1;
    EXPECT_TRUE(device.receive(bad, pdus).empty());
    EXPECT_TRUE(pdus.empty());
    // The intact copy is still accepted, so the corrupt one must not have used up the transaction.
    EXPECT_EQ(device.receive(start[0], pdus).size(), 1u);  // the ack
    ASSERT_EQ(pdus.size(), 1u);
    // In turn: nothing at all, a link ID alone, a continuation with no start before it, and a
    // start that announces 99 bytes in 64 segments but carries none.
    for (const Bytes &junk : {Bytes{}, Bytes{0, 0, 0, 5}, Bytes{0, 0, 0, 5, 1, 0x02}, Bytes{0, 0, 0, 5, 1, 0xfc, 0, 99, 0}})
        device.receive(junk, pdus);
    EXPECT_EQ(pdus.size(), 1u);
}

}  // namespace
}  // namespace blemesh
