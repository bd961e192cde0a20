// meshnode: a simulated, already provisioned mesh node on the meshair radio.
//
//   meshnode --address 0x0100 --netkey HEX --devkey HEX [--iv HEX]
//            [--bdaddr aa:bb:cc:dd:ee:ff] [--profile switch|lpn|generic]
//            [--relay 0|1] [--state FILE] [--beacon-ms N]
//
// It relays (when asked), answers the configuration server's and the
// Generic OnOff server's messages, and advertises the secure network beacon
// and the proxy service's network ID. It prints "ready ADDRESS" once on the
// air and one line per state change ("appkey 0", "bind 4096 0", "onoff 1",
// "reset"); "quit" or the end of standard input stops it. State (sequence
// number, application keys, bindings, OnOff) persists in the state file.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "air_protocol.h"
#include "beacons.h"
#include "blemesh_btal.h"
#include "hex.h"
#include "mesh_engine.h"
#include "node_models.h"
#include "node_state.h"
#include "port/port_path.h"
#include "ujo_log.h"

namespace {

using namespace blemesh;

constexpr char kTag[] = "meshnode";
constexpr uint32_t kSeqMargin = 100;  // skipped after a restart, for sends not yet saved
constexpr int kTickMs = 200;

struct Options {
    uint16_t address = 0;
    Key netKey{};
    Key devKey{};
    uint32_t ivIndex = 0;
    std::string bdaddr;
    std::string profile = "generic";
    bool relay = false;
    std::string state;
    int beaconMs = 2000;
};

struct Node {
    std::mutex mutex;
    std::unique_ptr<MeshEngine> engine;
    std::unique_ptr<node::NodeModels> models;
    Options options;
    uint8_t nextInstance = 0;
};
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
    bool haveNet = false, haveDev = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char *value = argv[i + 1];
        if (name == "--address") o.address = uint16_t(std::strtoul(value, nullptr, 0));
        else if (name == "--netkey") haveNet = parseKey(value, o.netKey);
        else if (name == "--devkey") haveDev = parseKey(value, o.devKey);
        else if (name == "--iv") o.ivIndex = uint32_t(std::strtoul(value, nullptr, 16));
        else if (name == "--bdaddr") o.bdaddr = value;
        else if (name == "--profile") o.profile = value;
        else if (name == "--relay") o.relay = std::strcmp(value, "1") == 0;
        else if (name == "--state") o.state = value;
        else if (name == "--beacon-ms") o.beaconMs = std::atoi(value);
        else return false;
    }
    return (argc % 2) == 1 && haveNet && haveDev && isUnicast(o.address) && o.beaconMs > 0;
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

Bytes proxyAdvertisement(const Key &netKey) {
    Bytes out{0x02, 0x01, 0x06, 0x03, 0x03, uint8_t(kProxyService), uint8_t(kProxyService >> 8)};
    Bytes service{uint8_t(kProxyService), uint8_t(kProxyService >> 8)};
    const Bytes id = encodeNetworkIdServiceData(netKey);
    service.insert(service.end(), id.begin(), id.end());
    const Bytes ad = adStructure(0x16, service);
    out.insert(out.end(), ad.begin(), ad.end());
    return out;
}

void save(Node &n) {
    if (n.options.state.empty()) return;
    if (!node::saveState(n.options.state, n.engine->nextSeq(), *n.models))
        ujoLog_log(0, UJO_LOG_ERROR, kTag, "cannot save state to %s", n.options.state.c_str());
}

void onAccess(Node &n, const AccessMessage &m) {
    std::vector<std::string> events;
    const auto answer = n.models->handle(m, events);
    for (const auto &e : events) say(e);
    if (!events.empty()) save(n);
    if (answer) n.engine->sendAccess(m.dst, m.src, answer->opcode, answer->params, answer->appKeyIndex);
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
            theNode->engine->receive(d + at + 2, length - 1);
        }
        at += 1 + length;
    }
}

bool waitForQuit(int ms) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    std::string line;
    if (!std::getline(std::cin, line)) return true;
    return line == "quit";
}

}  // namespace

int main(int argc, char **argv) {
    Node n;
    node::Composition composition;
    if (!parseOptions(argc, argv, n.options) || !node::profileComposition(n.options.profile, composition)) {
        std::fprintf(stderr,
                     "usage: meshnode --address A --netkey HEX --devkey HEX [--iv HEX] [--bdaddr ADDR] "
                     "[--profile switch|lpn|generic] [--relay 0|1] [--state FILE] [--beacon-ms N]\n");
        return 2;
    }
    if (n.options.state.empty()) {
        char name[64];
        std::snprintf(name, sizeof name, "/data/misc/meshnode/node-%04x.state", n.options.address);
        n.options.state = port::path(name);
    }
    EngineConfig config;
    config.address = n.options.address;
    config.netKey = n.options.netKey;
    config.ivIndex = n.options.ivIndex;
    config.relay = n.options.relay;
    Node *self = &n;
    n.engine = std::make_unique<MeshEngine>(
        config, [self](const Bytes &pdu) { advertise(*self, adStructure(kAdTypeMeshMessage, pdu), false); },
        [self](const AccessMessage &m) { onAccess(*self, m); },
        [](const std::string &line) { ujoLog_log(0, UJO_LOG_INFO, kTag, "%s", line.c_str()); });
    n.engine->addDeviceKey(n.options.address, n.options.devKey);
    n.models = std::make_unique<node::NodeModels>(*n.engine, composition);
    uint32_t seq = 0;
    if (node::loadState(n.options.state, seq, *n.models)) {
        n.engine->setNextSeq(seq + kSeqMargin);
        say("restored " + std::to_string(seq));
    }
    theNode = &n;

    air::Address address{};
    if (!n.options.bdaddr.empty()) {
        if (!air::parseAddress(n.options.bdaddr, address)) return 2;
        blemeshBtal_setAddress(address.data());
    }
    blemeshBtal_callbacks_t callbacks{};
    callbacks.scanResult = onScan;
    if (blemeshBtal_init(&callbacks) != 0 || blemeshBtal_startScan() != 0) {
        std::fprintf(stderr, "meshnode: no radio\n");
        return 1;
    }
    char ready[32];
    std::snprintf(ready, sizeof ready, "ready 0x%04x", n.options.address);
    say(ready);

    int sinceBeacon = n.options.beaconMs;
    for (;;) {
        if (waitForQuit(kTickMs)) break;
        std::lock_guard<std::mutex> lock(n.mutex);
        n.engine->tick();
        if (n.models->resetRequested()) break;
        sinceBeacon += kTickMs;
        if (sinceBeacon >= n.options.beaconMs) {
            sinceBeacon = 0;
            advertise(n, adStructure(kAdTypeMeshBeacon, n.engine->secureBeacon()), false);
            advertise(n, proxyAdvertisement(n.options.netKey), true);
        }
    }
    {
        std::lock_guard<std::mutex> lock(n.mutex);
        if (n.models->resetRequested()) std::remove(n.options.state.c_str());  // back to unprovisioned
        else save(n);
    }
    blemeshBtal_deinit();
    theNode = nullptr;
    return 0;
}
