// meshnode: a simulated mesh node on the meshair radio.
//
//   meshnode [--address 0x0100 --netkey HEX --devkey HEX [--iv HEX]]
//            [--uuid HEX] [--bdaddr aa:bb:cc:dd:ee:ff]
//            [--profile switch|lpn|generic] [--relay 0|1] [--state FILE]
//            [--beacon-ms N] [--lose-chunks N] [--cdb FILE] [--static-oob HEX]
//            [--health-company HEX] [--replay-list file|memory]
//
// A provisioned node is also a remote provisioning server: it scans for
// unprovisioned devices and carries a PB-ADV link for a remote client.
// Given keys (or a state file that holds them, or a configuration database
// with its UUID: --cdb, IV index from --iv) it starts provisioned; otherwise it is an unprovisioned device that advertises its beacon and
// the provisioning service's data and is provisioned over PB-GATT or PB-ADV. Once
// provisioned it relays (when asked), serves proxy clients over GATT (with
// their filters), answers the configuration server's and the Generic OnOff
// server's messages, and advertises the secure network beacon and the proxy
// service's network ID (node identity for the first 60 s after it was
// provisioned here). It prints "ready" once
// on the air, "provisioned ADDRESS" and one line per state change
// ("appkey 0", "bind 4096 0", "onoff 1", "reset", "image SIZE" once a BLOB
// transfer is complete and stored beside the state file as STATE.image);
// "quit" or the end of standard input stops it. State persists in the state
// file. --lose-chunks N ignores every Nth BLOB chunk the first time it comes;
// --encoded-missing N sends every Nth report of missing chunks in the encoded
// form; --misreport-block N answers the start of block N with the status of
// block N + 1; --blob-limits LOG,CHUNK sets the smallest block (2^LOG bytes) and the
// largest chunk the BLOB server offers (256 by default, at most 375).
// --static-oob gives the 16-byte static OOB value an unprovisioned device
// offers for authentication. --health-company gives the company identifier
// the health server registers its faults under (by default the node's own).
// --replay-list memory keeps the replay protection list in memory only, for
// a run that never restarts the node: by default ("file") it is stored
// beside the state file before each new message is handled.
// Commands: "fault CODE" adds a fault the health server reports; "script
// mute" stops all answers (each message left unheard is said as "muted
// OPCODE", six hex digits), "script error" answers configuration requests
// with an error status, "script normal" ends either; "drop" disconnects
// every GATT link the node has heard of ("link H up" / "link H down" report
// them); restarting is stopping and starting again.
#include <poll.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "air_protocol.h"
#include "beacons.h"
#include "blemesh_btal.h"
#include "cdb_fixture.h"
#include "hex.h"
#include "mesh_engine.h"
#include "node_models.h"
#include "node_state.h"
#include "port/port_path.h"
#include "pb_adv.h"
#include "provisioning.h"
#include "proxy_pdu.h"
#include "replay_file.h"
#include "ujo_log.h"

namespace {

using namespace blemesh;

constexpr char kTag[] = "meshnode";
// Sequence numbers are taken in blocks: the state file holds a number of the
// block in use, stored before its first one goes out, and a restart resumes
// one block past it, beyond every number used before a kill.
constexpr uint32_t kSeqBlock = 100;
constexpr int kTickMs = 200;
constexpr int kIdentityAfterProvisioningS = 60;
constexpr uint16_t kProvisioningIn = 0x2adb, kProvisioningOut = 0x2adc;
constexpr uint16_t kProxyIn = 0x2add, kProxyOut = 0x2ade;
constexpr uint16_t kDefaultMtu = 23;

struct Options {
    bool haveKeys = false;
    node::Identity identity;
    Uuid uuid{};
    bool haveUuid = false;
    std::string bdaddr;
    std::string profile = "generic";
    bool relay = false;
    std::string state;
    int beaconMs = 2000;
    int loseChunks = 0;
    int encodedMissing = 0;
    int misreportBlock = -1;
    int blobBlockLog = node::kBlobOfferedBlockLog;
    int blobMaxChunk = node::kBlobMaxChunk;
    int healthCompany = -1;
    std::string cdb;
    bool haveStaticOob = false;
    Key staticOob{};
    bool replayInMemory = false;
};

// The provisioning link of an unprovisioned device (one at a time).
struct ProvisioningLink {
    uint16_t handle = 0;
    uint16_t mtu = kDefaultMtu;
    ProxyReassembler reassembler;
    std::unique_ptr<prov::Session> session;
};

// One proxy client on the proxy service, with its filter.
struct ProxyClient {
    uint16_t mtu = kDefaultMtu;
    ProxyReassembler reassembler;
    bool rejectList = false;  // an accept list by default, empty: nothing forwarded
    std::set<uint16_t> addresses;
    std::set<uint16_t> withheld;  // destinations kept back since the filter last changed

    bool passes(uint16_t dst) const { return rejectList != (addresses.count(dst) != 0); }
};

// The PB-ADV link of an unprovisioned device.
struct AdvProvisioning {
    std::unique_ptr<PbAdvLink> link;
    std::unique_ptr<prov::Session> session;
    bool complete = false;
};

// The remote provisioning server: scans for unprovisioned devices and
// carries one PB-ADV link for a remote client.
struct RemoteProvisioning {
    uint16_t client = 0;        // who asked
    int appKeyIndex = -1;       // device key: -1
    bool scanning = false;
    std::set<std::string> reported;  // device UUIDs already reported
    std::unique_ptr<PbAdvLink> link;
    bool linkReported = false;
    uint8_t inbound = 0;        // number of the next PDU report
    std::vector<uint8_t> outboundNumbers;  // PDUs sent, waiting for their acknowledgement
};

struct Node {
    std::mutex mutex;
    Options options;
    node::Composition composition;
    bool provisioned = false;
    node::Identity identity;
    std::unique_ptr<MeshEngine> engine;
    std::unique_ptr<node::NodeModels> models;
    ProvisioningLink link;
    AdvProvisioning adv;
    RemoteProvisioning remote;
    std::map<uint16_t, uint16_t> mtus;  // by connection handle
    std::map<uint16_t, ProxyClient> proxyClients;  // by connection handle
    uint8_t nextInstance = 0;
    // Just provisioned: the proxy advertises node identity until then, so
    // the provisioner can find the new node by its address.
    std::chrono::steady_clock::time_point identityUntil{};
};

// The static OOB value an unprovisioned device authenticates with, if any.
const Key *staticOob(const Node &n) { return n.options.haveStaticOob ? &n.options.staticOob : nullptr; }
Node *theNode = nullptr;
std::mutex outputMutex;

void say(const std::string &line) {
    std::lock_guard<std::mutex> lock(outputMutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool parseKey(const char *text, Key &out) {
    Bytes b;
    if (!fromHex(text, b) || b.size() != 16) return false;
    std::copy(b.begin(), b.end(), out.begin());
    return true;
}

bool parseOptions(int argc, char **argv, Options &o) {
    if (argc % 2 != 1) return false;
    int keys = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char *value = argv[i + 1];
        if (name == "--address") {
            o.identity.address = uint16_t(std::strtoul(value, nullptr, 0));
            keys |= isUnicast(o.identity.address) ? 1 : 0;
        } else if (name == "--netkey") {
            if (!parseKey(value, o.identity.netKey)) return false;
            keys |= 2;
        } else if (name == "--devkey") {
            if (!parseKey(value, o.identity.devKey)) return false;
            keys |= 4;
        } else if (name == "--iv") {
            o.identity.ivIndex = uint32_t(std::strtoul(value, nullptr, 16));
        } else if (name == "--static-oob") {
            if (!parseKey(value, o.staticOob)) return false;
            o.haveStaticOob = true;
        } else if (name == "--uuid") {
            Key k{};
            if (!parseKey(value, k)) return false;
            std::copy(k.begin(), k.end(), o.uuid.begin());
            o.haveUuid = true;
        } else if (name == "--bdaddr") {
            o.bdaddr = value;
        } else if (name == "--profile") {
            o.profile = value;
        } else if (name == "--relay") {
            o.relay = std::strcmp(value, "1") == 0;
        } else if (name == "--state") {
            o.state = value;
        } else if (name == "--beacon-ms") {
            o.beaconMs = std::atoi(value);
        } else if (name == "--cdb") {
            o.cdb = value;
        } else if (name == "--lose-chunks") {
            o.loseChunks = std::atoi(value);
        } else if (name == "--encoded-missing") {
            o.encodedMissing = std::atoi(value);
        } else if (name == "--misreport-block") {
            o.misreportBlock = std::atoi(value);
        } else if (name == "--blob-limits") {
            if (std::sscanf(value, "%d,%d", &o.blobBlockLog, &o.blobMaxChunk) != 2 ||
                o.blobBlockLog < node::kBlobMinBlockLog || o.blobBlockLog > node::kBlobMaxBlockLog ||
                o.blobMaxChunk < 1 || o.blobMaxChunk > node::kBlobMaxOfferedChunk)
                return false;
        } else if (name == "--replay-list") {
            if (std::strcmp(value, "file") != 0 && std::strcmp(value, "memory") != 0) return false;
            o.replayInMemory = std::strcmp(value, "memory") == 0;
        } else if (name == "--health-company") {
            char *end = nullptr;
            const unsigned long company = std::strtoul(value, &end, 16);
            if (!*value || *end || company > 0xffff) return false;
            o.healthCompany = int(company);
        } else {
            return false;
        }
    }
    if (keys != 0 && keys != 7) return false;  // all three or none
    o.haveKeys = keys == 7;
    return o.beaconMs > 0;
}

// Advertising instances are used in turn; the broker reports each done at once.
void advertise(Node &n, const Bytes &data, bool connectable) {
    const uint8_t instance = n.nextInstance;
    n.nextInstance = uint8_t((n.nextInstance + 1) % 4);
    const int result = connectable ? blemeshBtal_startConnectableAdv(instance, data.data(), uint8_t(data.size()))
                                   : blemeshBtal_startAdv(instance, 100, 1000, data.data(), uint8_t(data.size()));
    if (result != 0) ujoLog_log(0, UJO_LOG_WARNING, kTag, "advertising refused (%zu bytes)", data.size());
}

Bytes adStructure(uint8_t type, const Bytes &content) {
    Bytes out{uint8_t(content.size() + 1), type};
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Flags, the service's UUID and its service data.
Bytes serviceAdvertisement(uint16_t service, const Bytes &data) {
    Bytes out{0x02, 0x01, 0x06, 0x03, 0x03, uint8_t(service), uint8_t(service >> 8)};
    Bytes content{uint8_t(service), uint8_t(service >> 8)};
    content.insert(content.end(), data.begin(), data.end());
    const Bytes ad = adStructure(0x16, content);
    out.insert(out.end(), ad.begin(), ad.end());
    return out;
}

void save(Node &n) {
    if (!n.provisioned) return;
    if (!node::saveState(n.options.state, n.identity, n.engine->nextSeq(), *n.models))
        ujoLog_log(0, UJO_LOG_ERROR, kTag, "cannot save state to %s", n.options.state.c_str());
}

// The replay protection list lives beside the state file, stored before each
// new message is handled, so a restarted node takes no message twice.
std::string replayListPath(const Node &n) { return n.options.state + ".replay"; }

void saveReplay(Node &n) {
    if (!saveReplayList(replayListPath(n), k3(n.identity.netKey), n.engine->replayList().entries()))
        ujoLog_log(0, UJO_LOG_ERROR, kTag, "cannot save the replay protection list beside %s",
                   n.options.state.c_str());
}

bool onRemoteProvisioning(Node &n, const AccessMessage &m);

void onAccess(Node &n, const AccessMessage &m) {
    if (m.deviceKey && onRemoteProvisioning(n, m)) return;
    if (n.models->muted()) {
        // Said so that a test knows a message arrived and went unheard.
        char line[32];
        std::snprintf(line, sizeof line, "muted %06x", unsigned(m.opcode));
        say(line);
        return;
    }
    std::vector<std::string> events;
    const auto answer = n.models->handle(m, events);
    for (const auto &e : events) say(e);
    if (!events.empty()) save(n);
    // Answers come from the element addressed, or the primary element for
    // group and all-nodes messages.
    const uint16_t from = isUnicast(m.dst) ? m.dst : n.identity.address;
    if (answer) n.engine->sendAccess(from, m.src, answer->opcode, answer->params, answer->appKeyIndex);
}

void sendProxy(uint16_t handle, uint16_t mtu, ProxyType type, const Bytes &message) {
    for (const Bytes &segment : segmentProxy(type, message, mtu))
        blemeshBtal_notify(handle, kProxyService, kProxyOut, segment.data(), uint16_t(segment.size()));
}

// What the proxy forwards to its clients: network PDUs whose destination
// passes their filters. The first kept back for a destination since the
// filter changed is said, so that a test knows it arrived and went no
// further (once: a test reads only the lines it waits for).
void forwardToProxyClients(Node &n, const Bytes &pdu, uint16_t dst) {
    for (auto &entry : n.proxyClients) {
        ProxyClient &client = entry.second;
        if (client.passes(dst)) {
            sendProxy(entry.first, client.mtu, ProxyType::Network, pdu);
            continue;
        }
        if (!client.withheld.insert(dst).second) continue;
        char line[32];
        std::snprintf(line, sizeof line, "withheld 0x%04x", unsigned(dst));
        say(line);
    }
}

// Proxy configuration: filter type, add and remove addresses; each answered
// with the filter's status.
void onProxyConfiguration(Node &n, uint16_t handle, ProxyClient &client, const Bytes &pdu) {
    NetworkHeader header;
    Bytes message;
    if (!n.engine->openProxyConfiguration(pdu.data(), pdu.size(), header, message) || message.empty()) {
        ujoLog_log(0, UJO_LOG_WARNING, kTag, "dropped proxy configuration PDU on link %u", handle);
        return;
    }
    const uint8_t opcode = message[0];
    const Bytes params(message.begin() + 1, message.end());
    switch (opcode) {
    case 0x00:  // set filter type
        if (params.size() != 1 || params[0] > 1) return;
        client.rejectList = params[0] == 1;
        client.addresses.clear();
        break;
    case 0x01:  // add addresses
    case 0x02:  // remove addresses
        if (params.empty() || params.size() % 2) return;
        for (size_t i = 0; i < params.size(); i += 2) {
            const uint16_t address = uint16_t(params[i] << 8 | params[i + 1]);
            if (opcode == 0x01) client.addresses.insert(address);
            else client.addresses.erase(address);
        }
        break;
    default: return;
    }
    client.withheld.clear();
    const uint16_t size = uint16_t(client.addresses.size());
    const Bytes status = n.engine->sealProxyConfiguration(
        {0x03, uint8_t(client.rejectList ? 1 : 0), uint8_t(size >> 8), uint8_t(size)});
    if (!status.empty()) sendProxy(handle, client.mtu, ProxyType::Configuration, status);
}

void onProxyWritten(Node &n, uint16_t handle, const Bytes &pdu) {
    ProxyClient &client = n.proxyClients[handle];
    auto mtu = n.mtus.find(handle);
    if (mtu != n.mtus.end()) client.mtu = mtu->second;
    ProxyType type{};
    Bytes message;
    const auto result = client.reassembler.add(pdu, type, message);
    if (result == ProxyReassembler::Result::Invalid) {
        ujoLog_log(0, UJO_LOG_WARNING, kTag, "dropped malformed proxy PDU on link %u", handle);
        return;
    }
    if (result != ProxyReassembler::Result::Complete) return;
    if (type == ProxyType::Network) n.engine->receive(message.data(), message.size(), true);
    else if (type == ProxyType::Configuration) onProxyConfiguration(n, handle, client, message);
}

void setServices(bool provisioned) {
    static const blemeshBtal_characteristic_t provisioning[] = {{kProvisioningIn, 0}, {kProvisioningOut, 1}};
    static const blemeshBtal_characteristic_t proxy[] = {{kProxyIn, 0}, {kProxyOut, 1}};
    const blemeshBtal_service_t service = provisioned ? blemeshBtal_service_t{kProxyService, 2, proxy}
                                                      : blemeshBtal_service_t{kProvisioningService, 2, provisioning};
    blemeshBtal_setServices(&service, 1);
}

// Builds the provisioned node's layers from its identity.
void becomeProvisioned(Node &n, const node::Identity &identity, bool restore) {
    EngineConfig config;
    config.address = identity.address;
    config.netKey = identity.netKey;
    config.ivIndex = identity.ivIndex;
    config.relay = n.options.relay;
    config.elementCount = 1;
    Node *self = &n;
    n.identity = identity;
    n.engine = std::make_unique<MeshEngine>(
        config, [self](const Bytes &pdu) { advertise(*self, adStructure(kAdTypeMeshMessage, pdu), false); },
        [self](const AccessMessage &m) { onAccess(*self, m); },
        [](const std::string &line) { ujoLog_log(0, UJO_LOG_INFO, kTag, "%s", line.c_str()); });
    n.engine->addDeviceKey(identity.address, identity.devKey);
    n.engine->setTap([self](const Bytes &pdu, uint16_t dst) { forwardToProxyClients(*self, pdu, dst); });
    n.models = std::make_unique<node::NodeModels>(*n.engine, n.composition);
    if (n.options.healthCompany >= 0) n.models->setHealthCompany(uint16_t(n.options.healthCompany));
    const std::string imagePath = n.options.state + ".image";
    const node::Composition &c = n.composition;
    n.models->setFirmwareServer(std::make_unique<node::FirmwareServer>(
        Bytes{uint8_t(c.companyId), uint8_t(c.companyId >> 8), uint8_t(c.productId), uint8_t(c.productId >> 8),
              uint8_t(c.versionId), uint8_t(c.versionId >> 8)},
        [](const std::string &line) { say(line); }));
    node::NodeModels *models = n.models.get();
    n.models->setBlobServer(std::make_unique<node::BlobServer>(
        [imagePath, models](const Bytes &image) {
            FILE *f = std::fopen(imagePath.c_str(), "wb");
            const bool ok = f && std::fwrite(image.data(), 1, image.size(), f) == image.size();
            if (f) std::fclose(f);
            say(ok ? "image " + std::to_string(image.size()) : "image not stored");
            if (ok) models->firmwareServer()->imageReceived(image.size());
        },
        node::BlobServer::Options{uint8_t(n.options.blobBlockLog), uint16_t(n.options.blobMaxChunk),
                                  n.options.loseChunks, n.options.encodedMissing, n.options.misreportBlock}));
    uint32_t seq = 0;
    if (restore && node::loadState(n.options.state, seq, *n.models)) {
        n.engine->setNextSeq(seq + kSeqBlock);
        ReplayCache::Entries replay;
        if (loadReplayList(replayListPath(n), k3(identity.netKey), replay)) n.engine->replayList().restore(replay);
        say("restored " + std::to_string(seq));
    }
    n.engine->reserveSequenceBlocks(kSeqBlock, [self] { save(*self); });
    if (!n.options.replayInMemory) n.engine->setReplayAccepted([self] { saveReplay(*self); });
    n.provisioned = true;
    save(n);
}

// Takes the identity a completed provisioning session gave.
void adopt(Node &n, const prov::Session &session) {
    node::Identity identity;
    identity.netKey = session.data().netKey;
    identity.devKey = session.deviceKey();
    identity.address = session.data().address;
    identity.ivIndex = session.data().ivIndex;
    becomeProvisioned(n, identity, false);
    n.identityUntil = std::chrono::steady_clock::now() + std::chrono::seconds(kIdentityAfterProvisioningS);
    setServices(true);
    char line[32];
    std::snprintf(line, sizeof line, "provisioned 0x%04x", identity.address);
    say(line);
}

void sendPbAdv(Node &n, const std::vector<Bytes> &payloads) {
    for (const Bytes &p : payloads) advertise(n, adStructure(kAdTypePbAdv, p), false);
}

// Remote provisioning messages (device key) and their answers.
constexpr uint32_t kRpScanStart = 0x8052, kRpScanStatus = 0x8054, kRpScanReport = 0x8055;
constexpr uint32_t kRpLinkOpen = 0x8059, kRpLinkClose = 0x805a, kRpLinkStatus = 0x805b, kRpLinkReport = 0x805c;
constexpr uint32_t kRpPduSend = 0x805d, kRpPduOutboundReport = 0x805e, kRpPduReport = 0x805f;
constexpr uint8_t kRpIdle = 0, kRpLinkOpening = 1, kRpLinkActive = 2;  // the link states on the air

void remoteAnswer(Node &n, uint32_t opcode, const Bytes &params) {
    n.engine->sendAccess(n.identity.address, n.remote.client, opcode, params, -1);
}

bool onRemoteProvisioning(Node &n, const AccessMessage &m) {
    RemoteProvisioning &r = n.remote;
    const Bytes &p = m.params;
    switch (m.opcode) {
    case kRpScanStart:
        if (p.size() != 2) return true;
        r.client = m.src;
        r.scanning = true;
        r.reported.clear();
        remoteAnswer(n, kRpScanStatus, {0x00, 0x01, p[0], p[1]});
        say("remote scan");
        return true;
    case kRpLinkOpen: {
        if (p.size() != 16) return true;
        r.client = m.src;
        if (r.link) {
            remoteAnswer(n, kRpLinkStatus, {0x01, kRpLinkActive});  // one link at a time
            return true;
        }
        Uuid uuid{};
        std::copy(p.begin(), p.end(), uuid.begin());
        const Key random = prov::randomKey();
        const uint32_t linkId = uint32_t(random[0]) << 24 | uint32_t(random[1]) << 16 | random[2] << 8 | random[3];
        r.link = std::make_unique<PbAdvLink>(PbAdvLink::Role::Provisioner, uuid, linkId);
        r.linkReported = false;
        r.inbound = 0;
        r.outboundNumbers.clear();
        sendPbAdv(n, r.link->open());
        remoteAnswer(n, kRpLinkStatus, {0x00, kRpLinkOpening});
        return true;
    }
    case kRpLinkClose:
        if (p.size() != 1 || !r.link) return true;
        sendPbAdv(n, r.link->close(p[0]));
        r.link.reset();
        remoteAnswer(n, kRpLinkStatus, {0x00, kRpIdle});
        remoteAnswer(n, kRpLinkReport, {0x00, kRpIdle, p[0]});
        return true;
    case kRpPduSend:
        if (p.size() < 2 || !r.link || r.link->state() != PbAdvLink::State::Open) return true;
        r.outboundNumbers.push_back(p[0]);
        sendPbAdv(n, r.link->send(Bytes(p.begin() + 1, p.end())));
        return true;
    default: return false;
    }
}

// What the remote provisioning server hears over PB-ADV or in beacons.
void onRemoteAir(Node &n, uint8_t type, const Bytes &content, int8_t rssi) {
    RemoteProvisioning &r = n.remote;
    if (type == kAdTypeMeshBeacon && r.scanning) {
        UnprovisionedBeacon b;
        if (!parseUnprovisionedBeacon(content, b) || !r.reported.insert(toHex(b.uuid)).second) return;
        Bytes report{uint8_t(rssi)};
        report.insert(report.end(), b.uuid.begin(), b.uuid.end());
        report.push_back(uint8_t(b.oobInfo));
        report.push_back(uint8_t(b.oobInfo >> 8));
        remoteAnswer(n, kRpScanReport, report);
        return;
    }
    if (type != kAdTypePbAdv || !r.link) return;
    const bool wasOpen = r.link->state() == PbAdvLink::State::Open;
    const uint32_t acknowledged = r.link->acknowledged();
    std::vector<Bytes> pdus;
    sendPbAdv(n, r.link->receive(content, pdus));
    if (!wasOpen && r.link->state() == PbAdvLink::State::Open && !r.linkReported) {
        r.linkReported = true;
        remoteAnswer(n, kRpLinkReport, {0x00, kRpLinkActive});
    }
    // Each acknowledged transaction: its PDU went out.
    for (uint32_t i = acknowledged; i < r.link->acknowledged() && !r.outboundNumbers.empty(); ++i) {
        remoteAnswer(n, kRpPduOutboundReport, {r.outboundNumbers.front()});
        r.outboundNumbers.erase(r.outboundNumbers.begin());
    }
    for (const Bytes &pdu : pdus) {
        Bytes report{r.inbound++};
        report.insert(report.end(), pdu.begin(), pdu.end());
        remoteAnswer(n, kRpPduReport, report);
    }
    if (r.link->closedByPeer()) {
        remoteAnswer(n, kRpLinkReport, {0x00, kRpIdle, r.link->closeReason()});
        r.link.reset();
    }
}

// A PB-ADV payload for an unprovisioned device: link control and
// transactions; the identity is taken once the provisioner closes the link
// after completion.
void onPbAdv(Node &n, const Bytes &payload) {
    AdvProvisioning &a = n.adv;
    if (!a.link) a.link = std::make_unique<PbAdvLink>(PbAdvLink::Role::Device, n.options.uuid);
    std::vector<Bytes> pdus;
    const bool wasOpen = a.link->state() == PbAdvLink::State::Open;
    sendPbAdv(n, a.link->receive(payload, pdus));
    if (!wasOpen && a.link->state() == PbAdvLink::State::Open) a.session = prov::Session::device(1, staticOob(n));
    for (const Bytes &pdu : pdus) {
        if (!a.session) break;
        for (const Bytes &answer : a.session->receive(pdu)) sendPbAdv(n, a.link->send(answer));
        if (a.session->state() == prov::Session::State::Failed) {
            ujoLog_log(0, UJO_LOG_WARNING, kTag, "provisioning failed: reason %u", a.session->failReason());
            a.session.reset();
        }
    }
    if (a.link->closedByPeer()) {
        if (a.session && a.session->state() == prov::Session::State::Complete) adopt(n, *a.session);
        a = AdvProvisioning();
    }
}

// A provisioning PDU over PB-GATT: answer it, and on completion take the
// identity it gave (the link stays until the provisioner closes it).
void onProvisioningPdu(Node &n, const Bytes &pdu) {
    ProvisioningLink &link = n.link;
    if (!link.session) link.session = prov::Session::device(1, staticOob(n));
    for (const Bytes &answer : link.session->receive(pdu))
        for (const Bytes &segment : segmentProxy(ProxyType::Provisioning, answer, link.mtu))
            blemeshBtal_notify(link.handle, kProvisioningService, kProvisioningOut, segment.data(),
                               uint16_t(segment.size()));
    if (link.session->state() == prov::Session::State::Failed) {
        ujoLog_log(0, UJO_LOG_WARNING, kTag, "provisioning failed: reason %u", link.session->failReason());
        link.session.reset();
        return;
    }
    if (link.session->state() != prov::Session::State::Complete) return;
    adopt(n, *link.session);
    link.session.reset();
}

void onWritten(uint16_t handle, uint16_t service, uint16_t characteristic, const uint8_t *data, uint16_t length) {
    if (!theNode || !data) return;
    std::lock_guard<std::mutex> lock(theNode->mutex);
    Node &n = *theNode;
    if (n.provisioned && service == kProxyService && characteristic == kProxyIn) {
        onProxyWritten(n, handle, Bytes(data, data + length));
        return;
    }
    if (n.provisioned || service != kProvisioningService || characteristic != kProvisioningIn) return;
    if (n.link.handle != handle) {  // a new provisioning link
        n.link = ProvisioningLink();
        n.link.handle = handle;
        auto mtu = n.mtus.find(handle);
        n.link.mtu = mtu == n.mtus.end() ? kDefaultMtu : mtu->second;
    }
    ProxyType type{};
    Bytes message;
    const auto result = n.link.reassembler.add(Bytes(data, data + length), type, message);
    if (result == ProxyReassembler::Result::Invalid) {
        ujoLog_log(0, UJO_LOG_WARNING, kTag, "dropped malformed proxy PDU on link %u", handle);
        return;
    }
    if (result == ProxyReassembler::Result::Complete && type == ProxyType::Provisioning) onProvisioningPdu(n, message);
}

// Links are reported ("link H up", "link H down"): the node hears of a link
// a moment after the central does, and a "drop" before that finds nothing
// to close.
void onConnState(int, uint8_t state, uint16_t handle, const uint8_t *) {
    if (!theNode) return;
    std::lock_guard<std::mutex> lock(theNode->mutex);
    const std::string link = "link " + std::to_string(handle);
    if (state) {
        theNode->mtus.emplace(handle, kDefaultMtu);
        say(link + " up");
        return;
    }
    if (theNode->mtus.erase(handle)) say(link + " down");
    theNode->proxyClients.erase(handle);
    if (theNode->link.handle == handle) theNode->link = ProvisioningLink();  // an unfinished session is abandoned
}

void onMtu(int status, uint16_t handle, uint16_t mtu) {
    if (!theNode || status) return;
    std::lock_guard<std::mutex> lock(theNode->mutex);
    theNode->mtus[handle] = mtu;
    auto client = theNode->proxyClients.find(handle);
    if (client != theNode->proxyClients.end()) client->second.mtu = mtu;
    if (theNode->link.handle == handle) theNode->link.mtu = mtu;
}

// Mesh messages in a scan report go to the engine; everything else here is
// another device's business.
void onScan(const blemeshBtal_scanRecord_t *record, int marker) {
    if (!record || !marker || !theNode) return;
    const uint8_t *d = record->data;
    size_t at = 0;
    while (at < BLEMESH_BTAL_ADV_DATA_SIZE && d[at] != 0) {
        const size_t length = d[at];
        if (at + 1 + length > BLEMESH_BTAL_ADV_DATA_SIZE) break;
        if (d[at + 1] == kAdTypeMeshMessage) {
            std::lock_guard<std::mutex> lock(theNode->mutex);
            if (theNode->provisioned) theNode->engine->receive(d + at + 2, length - 1);
        } else if (d[at + 1] == kAdTypePbAdv || d[at + 1] == kAdTypeMeshBeacon) {
            std::lock_guard<std::mutex> lock(theNode->mutex);
            const Bytes content(d + at + 2, d + at + 1 + length);
            if (theNode->provisioned) onRemoteAir(*theNode, d[at + 1], content, int8_t(record->rssi));
            else if (d[at + 1] == kAdTypePbAdv) onPbAdv(*theNode, content);
        }
        at += 1 + length;
    }
}

std::array<uint8_t, 8> randomBytes() {
    std::array<uint8_t, 8> out{};
    const Key k = prov::randomKey();
    std::copy(k.begin(), k.begin() + 8, out.begin());
    return out;
}

void beacon(Node &n) {
    if (n.provisioned) {
        advertise(n, adStructure(kAdTypeMeshBeacon, n.engine->secureBeacon()), false);
        const bool identity =
            n.models->nodeIdentity() || std::chrono::steady_clock::now() < n.identityUntil;
        const Bytes data = identity
                               ? encodeNodeIdentityServiceData(n.identity.netKey, n.identity.address, randomBytes())
                               : encodeNetworkIdServiceData(n.identity.netKey);
        advertise(n, serviceAdvertisement(kProxyService, data), true);
        return;
    }
    UnprovisionedBeacon b;
    b.uuid = n.options.uuid;
    advertise(n, adStructure(kAdTypeMeshBeacon, encodeUnprovisionedBeacon(b)), false);
    advertise(n, serviceAdvertisement(kProvisioningService, encodeProvisioningServiceData(n.options.uuid, 0)), true);
}

// Reads one command if one comes within `ms`: "fault CODE" adds a health
// fault, "script mute|error|normal" sets a scripted fault, "drop" closes
// every GATT link; true for "quit" or the end of input.
// Starts provisioned and configured as the node with this UUID in a
// configuration database file.
bool startFromCdb(Node &n) {
    std::ifstream in(n.options.cdb);
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    node::CdbEntry entry;
    std::string error;
    if (!in || !node::findCdbNode(json, n.options.uuid, entry, error)) {
        std::fprintf(stderr, "meshnode: %s: %s\n", n.options.cdb.c_str(), in ? error.c_str() : "cannot read");
        return false;
    }
    entry.identity.ivIndex = n.options.identity.ivIndex;
    becomeProvisioned(n, entry.identity, false);
    for (const auto &k : entry.appKeys) n.models->restoreAppKey(k.first, k.second);
    for (const auto &b : entry.bindings) n.models->restoreBinding(b.first, b.second);
    for (const auto &s : entry.subscriptions) n.models->restoreSubscription(s.first, s.second);
    save(n);
    return true;
}

bool command(Node &n, int ms) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    std::string line;
    if (!std::getline(std::cin, line)) return true;
    if (line.compare(0, 6, "fault ") == 0) {
        const unsigned long code = std::strtoul(line.c_str() + 6, nullptr, 0);
        std::lock_guard<std::mutex> lock(n.mutex);
        if (!n.provisioned || code == 0 || code > 0xff) {
            say("error " + line);
            return false;
        }
        n.models->addFault(uint8_t(code));
        say("ok " + line);
        return false;
    }
    if (line.compare(0, 7, "script ") == 0) {
        const std::string mode = line.substr(7) == "normal" ? "" : line.substr(7);
        std::lock_guard<std::mutex> lock(n.mutex);
        say(n.provisioned && n.models->setFault(mode) ? "ok " + line : "error " + line);
        return false;
    }
    if (line == "drop") {
        std::lock_guard<std::mutex> lock(n.mutex);
        for (const auto &entry : n.mtus) blemeshBtal_disconnect(entry.first);
        say("ok drop");
        return false;
    }
    return line == "quit";
}

}  // namespace

int main(int argc, char **argv) {
    Node n;
    if (!parseOptions(argc, argv, n.options) || !node::profileComposition(n.options.profile, n.composition)) {
        std::fprintf(stderr,
                     "usage: meshnode [--address A --netkey HEX --devkey HEX [--iv HEX]] [--uuid HEX] "
                     "[--bdaddr ADDR] [--profile switch|lpn|generic] [--relay 0|1] [--state FILE] "
                     "[--beacon-ms N] [--lose-chunks N] [--encoded-missing N] [--misreport-block N] [--blob-limits LOG,CHUNK] [--cdb FILE] "
                     "[--static-oob HEX] [--health-company HEX] [--replay-list file|memory]\n");
        return 2;
    }
    air::Address address{};
    if (!n.options.bdaddr.empty()) {
        if (!air::parseAddress(n.options.bdaddr, address)) return 2;
        blemeshBtal_setAddress(address.data());
    }
    if (!n.options.haveUuid) std::copy(address.begin(), address.end(), n.options.uuid.begin() + 10);
    if (n.options.state.empty()) {
        const std::string name = "/data/misc/meshnode/node-" + toHex(n.options.uuid) + ".state";
        n.options.state = port::path(name);
    }
    node::Identity identity = n.options.identity;
    if (n.options.haveKeys || node::loadIdentity(n.options.state, identity)) {
        becomeProvisioned(n, identity, true);
    } else if (!n.options.cdb.empty() && !startFromCdb(n)) {
        return 2;
    }
    setServices(n.provisioned);
    theNode = &n;

    blemeshBtal_callbacks_t callbacks{};
    callbacks.scanResult = onScan;
    callbacks.connState = onConnState;
    callbacks.configMtu = onMtu;
    blemeshBtal_serverCallbacks_t server{};
    server.written = onWritten;
    blemeshBtal_setServerCallbacks(&server);
    if (blemeshBtal_init(&callbacks) != 0 || blemeshBtal_startScan() != 0) {
        std::fprintf(stderr, "meshnode: no radio\n");
        return 1;
    }
    say(n.provisioned ? "ready provisioned" : "ready unprovisioned");

    int sinceBeacon = n.options.beaconMs;
    for (;;) {
        if (command(n, kTickMs)) break;
        std::lock_guard<std::mutex> lock(n.mutex);
        if (n.provisioned) {
            n.engine->tick();
            if (n.models->resetRequested()) break;
            if (n.remote.link) sendPbAdv(n, n.remote.link->retransmit());
        } else if (n.adv.link && !n.adv.link->idle()) {
            sendPbAdv(n, n.adv.link->retransmit());
        }
        sinceBeacon += kTickMs;
        if (sinceBeacon >= n.options.beaconMs) {
            sinceBeacon = 0;
            beacon(n);
        }
    }
    {
        std::lock_guard<std::mutex> lock(n.mutex);
        if (n.provisioned && n.models->resetRequested()) {  // back to unprovisioned
            std::remove(n.options.state.c_str());
            std::remove(replayListPath(n).c_str());
        } else {
            save(n);
        }
    }
    blemeshBtal_deinit();
    theNode = nullptr;
    return 0;
}
