// Captures of mesh traffic as tshark, an independent dissector, reads them.
#include "pcap_writer.h"

#include <gtest/gtest.h>

#include <sstream>

#include "beacons.h"
#include "hex.h"
#include "network_pdu.h"
#include "pb_adv.h"
#include "provisioning.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace blemesh {
namespace air {
namespace {

// Writes mesh packets to a capture file and checks that tshark reads back the values that went in.
// One test captures one packet of each kind, built from fixed inputs; the other lets two
// provisioning sessions talk to each other over PB-ADV links and captures both directions. Both go
// through the fixture: a PcapWriter fills capture(), then decode() runs tshark on the same path
// and returns rows of text to compare. The network key serves both the encoders and tshark's key
// table, so the two must stay in step.
const char kNetKeyHex[] = "7dd7364cd842ad18c17c2b820c84c3d6";
const char kAppKeyHex[] = "6351a8f2f6682d87a87fec9357e0a69f";

// Text that is not valid hex fails the test without stopping it, because EXPECT is non-fatal, and
// the message names the text.
Bytes bytesOf(const std::string &hexText) {
    Bytes out;
    EXPECT_TRUE(fromHex(hexText, out)) << hexText;
    return out;
}

// The text may hold no more bytes than a Key, since the copy is bounded by the text and not by the
// key. Fewer bytes leave the tail zero.
Key keyOf(const std::string &hexText) {
    const Bytes b = bytesOf(hexText);
    Key k{};
    std::copy(b.begin(), b.end(), k.begin());
    return k;
}

// The length byte counts the type and the content but not itself: three bytes of content give
// length 4 and five bytes in all.
Bytes ad(uint8_t type, const Bytes &content) {
    Bytes out{uint8_t(content.size() + 1), type};
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Joins three structures: flags, a list with the one 16-bit UUID, and the service data, which
// starts with that UUID again. UUIDs go low byte first, so 0x1828 becomes 28 18. Everything around
// the data takes 3 + 4 + 4 = 11 bytes.
Bytes serviceDataAd(uint16_t uuid, const Bytes &data) {
    Bytes flags{0x02, 0x01, 0x06};
    Bytes uuidList{0x03, 0x03, uint8_t(uuid), uint8_t(uuid >> 8)};
    Bytes content{uint8_t(uuid), uint8_t(uuid >> 8)};
    content.insert(content.end(), data.begin(), data.end());
    Bytes out = flags;
    out.insert(out.end(), uuidList.begin(), uuidList.end());
    const Bytes service = ad(0x16, content);
    out.insert(out.end(), service.begin(), service.end());
    return out;
}

// Empty text gives no lines and a final newline adds none, so a filter that matches no packet
// yields an empty vector. The CRC check relies on that.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// Gives each test its own capture path and the means to decode it. An empty filter becomes
// "frame", which matches every packet, so the rows then correspond one to one to the packets
// written.
class MeshCapture : public port::testing::PortRootTest {
protected:
    std::string capture() const { return root_ + "/air.pcap"; }

    // tshark's fields of every packet, one line each, with the test's
    // network key for decryption.
    std::vector<std::string> decode(const std::vector<std::string> &fields, const std::string &filter = "") const {
        // Two passes, so transactions split over several packets are reassembled.
        std::vector<std::string> args = {"-2", "-r", capture(), "-Y", filter.empty() ? "frame" : filter, "-o",
                                         std::string("uat:btmesh_nw_keys:\"0x") + kNetKeyHex + "\",\"0x" + kAppKeyHex +
                                             "\",\"0x12345678\"",
                                         "-T", "fields", "-E", "separator=|"};
        // tshark prints its columns in the order of the -e options, so the order of the fields is
        // also the order in which callers expect values between the bars.
        for (const auto &f : fields) {
            args.push_back("-e");
            args.push_back(f);
        }
        const auto result = port::testing::runProgram("/usr/bin/tshark", args, "", false);
        EXPECT_EQ(result.code, 0) << result.output;
        return lines(result.output);
    }
};

// Seven advertising packets and one ATT write go in, and the row numbers checked below follow the
// order of these calls.
TEST_F(MeshCapture, TsharkDecodesBeaconsPbAdvNetworkPdusAndServiceData) {
    const Key netKey = keyOf(kNetKeyHex);
    PcapWriter pcap;
    ASSERT_TRUE(pcap.open(capture()));
    const Address node{0xc0, 0x11, 0x22, 0x33, 0x44, 0x55};

    UnprovisionedBeacon unprovisioned;
    unprovisioned.uuid[0] = 0xab;
    unprovisioned.oobInfo = 0;
    pcap.advertising(node, false, ad(kAdTypeMeshBeacon, encodeUnprovisionedBeacon(unprovisioned)));
    pcap.advertising(node, false, ad(kAdTypeMeshBeacon, encodeSecureNetworkBeacon(netKey, 0, 0x12345678)));
    // PB-ADV: link 0x01020304, transaction 0, Link Open with the device UUID.
    Bytes linkOpen{0x01, 0x02, 0x03, 0x04, 0x00, 0x03};
    // The 0x03 before the UUID is the control byte: its low two bits mark bearer control, and the
    // upper six hold opcode 0, Link Open.
    linkOpen.insert(linkOpen.end(), unprovisioned.uuid.begin(), unprovisioned.uuid.end());
    pcap.advertising(node, false, ad(kAdTypePbAdv, linkOpen));
    // Message 1 of the sample data, and one of ours.
    pcap.advertising(node, false,
                     ad(kAdTypeMeshMessage, bytesOf("68eca487516765b5e5bfdacbaf6cb7fb6bff871f035444ce83a670df")));
    // Source, destination and sequence number come back from tshark in decimal: 0x0001 is 1,
    // 0xc000 is 49152 and 0x000102 is 258, hence "1|49152|258" below.
    NetworkHeader h;
    h.ctl = false;
    h.ttl = 5;
    h.seq = 0x000102;
    h.src = 0x0001;
    h.dst = 0xc000;
    // The IV index must be the 0x12345678 that decode() passes to tshark, because it enters the
    // nonce; with another one the packet would not decrypt.
    const Bytes ours = encodeNetworkPdu(k2(netKey, {0x00}), 0x12345678, h, bytesOf("66aabbccddeeff0011"));
    // Stops here if encoding failed, rather than capturing an advertisement without a PDU.
    ASSERT_FALSE(ours.empty());
    pcap.advertising(node, false, ad(kAdTypeMeshMessage, ours));
    pcap.advertising(node, true, serviceDataAd(kProxyService, encodeNetworkIdServiceData(netKey)));
    pcap.advertising(node, true, serviceDataAd(kProvisioningService, encodeProvisioningServiceData(unprovisioned.uuid, 0)));
    pcap.attWrite(0x50654c1a, 0x0012, bytesOf("00") );

    const auto rows = decode({"btle.advertising_address", "beacon.type", "pbadv.linkid",
                              "btmesh.src", "btmesh.dst", "btmesh.seq", "btcommon.eir_ad.entry.uuid_16",
                              "btcommon.eir_ad.entry.service_data"});
    // Fatal, because the checks below index the rows directly.
    ASSERT_EQ(rows.size(), 8u);
    // rfind with position 0 can match at the start of the row alone, so this is a test for a
    // prefix.
    EXPECT_EQ(rows[0].rfind("c0:11:22:33:44:55|0|", 0), 0u) << rows[0];  // unprovisioned device beacon
    EXPECT_EQ(rows[1].rfind("c0:11:22:33:44:55|1|", 0), 0u) << rows[1];  // secure network beacon
    EXPECT_NE(rows[2].find("|16909060|"), std::string::npos) << rows[2];  // link 0x01020304
    EXPECT_NE(rows[3].find("4609|65533|1"), std::string::npos) << rows[3];  // 0x1201 -> 0xfffd, SEQ 1
    EXPECT_NE(rows[4].find("1|49152|258"), std::string::npos) << rows[4];
    EXPECT_NE(rows[5].find("0x1828"), std::string::npos) << rows[5];
    // Nine bytes: the leading 00 is the identification type for a Network ID, and the other eight
    // are the ID derived from the network key.
    EXPECT_NE(rows[5].find("003ecaff672f673370"), std::string::npos) << rows[5];
    EXPECT_NE(rows[6].find("0x1827"), std::string::npos) << rows[6];
    // Every link-layer CRC is right, and the GATT write is an ATT PDU.
    EXPECT_TRUE(decode({"frame.number"}, "btle.crc.incorrect").empty());
    EXPECT_EQ(decode({"btatt.handle"}, "btatt").size(), 1u);
}

// Runs the whole exchange in memory, with no radio and no timers: packets move between two queues,
// and each is captured just before the other side receives it.
TEST_F(MeshCapture, TsharkReassemblesAProvisioningExchangeOverPbAdv) {
    PcapWriter pcap;
    ASSERT_TRUE(pcap.open(capture()));
    const Address provisionerAddress{0xc0, 0, 0, 0, 0, 1}, deviceAddress{0xc0, 0, 0, 0, 0, 2};
    Uuid uuid{};
    uuid[1] = 0x77;
    PbAdvLink provisionerLink(PbAdvLink::Role::Provisioner, uuid, 0x0a0b0c0d);
    PbAdvLink deviceLink(PbAdvLink::Role::Device, uuid);
    prov::ProvisioningData data;
    data.netKey = keyOf(kNetKeyHex);
    data.address = 0x0005;
    auto provisioner = prov::Session::provisioner(data);
    auto device = prov::Session::device(1);
    // Link Open is queued first, and the session's first PDU follows it at once, before any answer
    // from the device.
    std::vector<Bytes> toDevice = provisionerLink.open(), toProvisioner;
    for (const Bytes &pdu : provisioner->start())
        for (const Bytes &p : provisionerLink.send(pdu)) toDevice.push_back(p);
    // Each round delivers everything for the device, then everything for the provisioner. The loop
    // ends when neither side has more to say.
    while (!toDevice.empty() || !toProvisioner.empty()) {
        for (const Bytes &p : toDevice) {
            pcap.advertising(provisionerAddress, false, ad(kAdTypePbAdv, p));
            std::vector<Bytes> pdus;
            // receive() returns the link's own answers and fills pdus with the provisioning PDUs
            // that are now complete. The link's answers are queued ahead of the session's replies,
            // which have to be split into packets by send().
            for (const Bytes &answer : deviceLink.receive(p, pdus)) toProvisioner.push_back(answer);
            for (const Bytes &pdu : pdus)
                for (const Bytes &answer : device->receive(pdu))
                    for (const Bytes &q : deviceLink.send(answer)) toProvisioner.push_back(q);
        }
        // Cleared before the other half runs, because that half puts the next round's packets into
        // this queue.
        toDevice.clear();
        for (const Bytes &p : toProvisioner) {
            pcap.advertising(deviceAddress, false, ad(kAdTypePbAdv, p));
            std::vector<Bytes> pdus;
            for (const Bytes &answer : provisionerLink.receive(p, pdus)) toDevice.push_back(answer);
            for (const Bytes &pdu : pdus)
                for (const Bytes &answer : provisioner->receive(pdu))
                    for (const Bytes &q : provisionerLink.send(answer)) toDevice.push_back(q);
        }
        toProvisioner.clear();
    }
    ASSERT_EQ(device->state(), prov::Session::State::Complete);
    // Every provisioning PDU, reassembled from its transaction by tshark, in order.
    std::vector<std::string> types;
    // Rows with no PDU type are skipped, so what remains is one entry for each reassembled PDU.
    for (const auto &row : decode({"provisioning.pdu_type"}, "provisioning"))
        if (!row.empty()) types.push_back(row);
    // Invite, Capabilities, Start, then Public Key, Confirmation and Random once from each side,
    // then Data and Complete. Type 4, Input Complete, does not occur in this exchange.
    EXPECT_EQ(types, (std::vector<std::string>{"0", "1", "2", "3", "3", "5", "5", "6", "6", "7", "8"}));
    const auto links = decode({"pbadv.linkid"}, "pbadv.gen_prov.gpcf.bearer_opcode == 0");
    ASSERT_FALSE(links.empty());
    EXPECT_EQ(links[0], "168496141");  // 0x0a0b0c0d
}

}  // namespace
}  // namespace air
}  // namespace blemesh
