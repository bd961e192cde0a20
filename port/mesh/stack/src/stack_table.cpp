// The stack's interface and gateway tables: glue between the manager's
// calls (on its one thread) and the protocol engine. Messages leave through
// the adapter's bearers as the transmit user context chooses; everything
// the engine delivers is decoded and reported through the gateway callbacks
// while the call that fed it is still running.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>

#include "beacons.h"
#include "blob_client.h"
#include "firmware_client.h"
#include "blemesh_stack.h"
#include "config_messages.h"
#include "mesh_engine.h"
#include "provisioning.h"
#include "port/port_path.h"
#include "proxy_pdu.h"
#include "replay_file.h"
#include "ujo_log.h"

namespace blemesh {
namespace {

const char kTag[] = "blemesh_stack";
constexpr uint32_t kRetransmitMs = 200;
constexpr uint32_t kBeaconMs = 10000;
// Assumed for a link until a larger MTU is reported; segmentProxy yields nothing for a smaller
// one.
constexpr uint16_t kDefaultMtu = 23;
constexpr uint8_t kKeyTypeApp = 1, kKeyTypeNet = 2, kKeyTypeDevice = 3;
constexpr uint32_t kConfigMarker = 500;
// Counts the whole AD structure with its length and type bytes, so a payload may have at most 29
// bytes.
constexpr size_t kAdvertisingMax = 31;
// Where the replay protection list outlives the process (a setting).
constexpr char kReplayListPath[] = "/data/misc/blemesh/stack_replay_list";

uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
// The top byte is widened before the shift: as a plain int, a value of 0x80 or more shifted by 24
// would run into the sign bit.
uint32_t le32(const uint8_t *p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }
void putLe16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// An application key and the index of the network key it is bound to. The map that holds it is
// keyed by the application key's own index.
struct AppKey {
    uint16_t netKeyIndex;
    Key key;
};

// State of one GATT bearer, kept in a map under the bearer's handle. Erasing the entry on
// disconnect also discards a half-received message, so a new connection with the same handle
// starts clean.
struct Link {
    uint16_t mtu = kDefaultMtu;
    ProxyReassembler reassembler;
    uint16_t filterMessagesPending = 0;  // add-address messages not yet answered
};

// One provisioning session over a PB-GATT link. The device's capabilities
// are reported and the session's answer held until the manager chooses the
// authentication.
struct Provisioning {
    // Chooses the path of outgoing PDUs: true wraps them in access messages to `server`, false
    // sends them over the GATT link `handle`.
    bool remote = false;
    uint16_t server = 0;  // remote: the server node, and the GATT proxy reaching it (0: advertising)
    uint16_t proxyHandle = 0;
    // Number put in front of the next PDU to a remote server; it starts at 0 for each session and
    // wraps after 255.
    uint8_t outbound = 0;
    uint16_t handle = 0;
    uint16_t address = 0;
    std::unique_ptr<prov::Session> session;
    // Set from the choice of static OOB until its value arrives, so that the choice cannot be made
    // twice.
    bool waitingForOob = false;
};

// All state of the running stack, in one instance from pxInit to pxDeinit. The engine stays null
// until a network configuration is accepted, so entry points that need it test for it as well. The
// adapter and callback tables are borrowed pointers: their owner must keep them alive while they
// are set here.
struct Stack {
    const adapter_cb *adapter = nullptr;
    const gateway_cb *callbacks = nullptr;
    std::unique_ptr<MeshEngine> engine;
    // The accepted configuration without its key list; the keys live in the members below.
    blemesh_config_t config{};
    Key netKey{};
    uint16_t netKeyIndex = 0;
    uint8_t keyRefreshPhase = 0;
    std::map<uint16_t, AppKey> appKeys;
    std::map<uint16_t, Key> deviceKeys;
    std::map<uint16_t, Link> links;
    uint8_t route[BLEMESH_USER_CTX_SIZE]{};  // the transmit context of the message being sent
    const uint8_t *rxCtx = nullptr;           // the receive context of the packet being handled
    void *retransmitTimer = nullptr;
    void *beaconTimer = nullptr;
    bool beaconOn = false;
    // The counters as last reported to the manager; reportCounters compares the engine's values
    // with these to find a change.
    uint32_t reportedSeq = 0;
    uint32_t reportedIv = 0;
    std::unique_ptr<Provisioning> provisioning;
    blob::Client blob;
    // BLOB messages wait here while a segmented message is unacknowledged:
    // a receiver reassembles one segmented message per source at a time.
    struct Queued {
        // Carries its own copy of the transmit context, because the shared `route` may have been
        // overwritten by other messages before this one leaves.
        uint16_t dst;
        uint32_t opcode;
        Bytes params;
        uint16_t appKeyIndex;
        uint8_t route[BLEMESH_USER_CTX_SIZE];
    };
    std::deque<Queued> blobQueue;
    std::string replayListPath;
    NetworkId networkId{};
    bool replayListUnsaved = false;  // the last store failed (said once)
};

// Timer callbacks and the C tables reach the state through this pointer; it is null before pxInit
// and after pxDeinit.
Stack *stack = nullptr;

// Gives a table of null pointers when the manager has registered none, so callers test just the
// one callback they want. `stack` itself must not be null.
const gateway_cb &callbacks() {
    static const gateway_cb none{};
    return stack->callbacks ? *stack->callbacks : none;
}

void logLine(int level, const char *text) { ujoLog_log(0, level, kTag, "%s", text); }

// Stores the replay protection list; a failure is said once until a store
// works again (the list still protects this process).
void storeReplayList() {
    // The engine calls this through its replay hook, and finishProvisioning after it has removed a
    // node's entries. The full list is written each time.
    const bool stored =
        saveReplayList(stack->replayListPath, stack->networkId, stack->engine->replayList().entries());
    if (!stored && !stack->replayListUnsaved)
        ujoLog_log(0, UJO_LOG_ERROR, kTag, "cannot store the replay protection list in %s",
                   stack->replayListPath.c_str());
    stack->replayListUnsaved = !stored;
}

// The list stored for this network, kept up to date from here on.
void restoreReplayList() {
    stack->replayListPath = port::path(kReplayListPath);
    // Derived from the network key, which must be in place before this function runs. The ID ties
    // the file to the key: after a change of network the old list does not match and is left
    // unread.
    stack->networkId = k3(stack->netKey);
    ReplayCache::Entries stored;
    if (loadReplayList(stack->replayListPath, stack->networkId, stored)) stack->engine->replayList().restore(stored);
    // Hooked up after the load, so that no store can overwrite the file before its list has been
    // read.
    stack->engine->setReplayAccepted(storeReplayList);
}

// --- bearers ---

void sendAdvertising(const Bytes &payload, uint8_t adType) {
    if (!stack->adapter || !stack->adapter->adv_send_cb) return;
    // The length byte counts the type byte but not itself: 20 bytes of payload give a length of 21
    // and 22 bytes in all. A payload above 254 bytes would wrap it, but the size check below drops
    // that long before.
    Bytes ad{uint8_t(payload.size() + 1), adType};
    ad.insert(ad.end(), payload.begin(), payload.end());
    if (ad.size() > kAdvertisingMax) {
        logLine(UJO_LOG_WARNING, "network PDU too long for advertising; dropped");
        return;
    }
    stack->adapter->adv_send_cb(ad.data(), uint16_t(ad.size()), stack->route, nullptr, nullptr);
}

void sendGatt(uint16_t handle, ProxyType type, const Bytes &message) {
    if (!stack->adapter || !stack->adapter->gatt_send_data_cb) return;
    auto link = stack->links.find(handle);
    if (link == stack->links.end()) {
        ujoLog_log(0, UJO_LOG_WARNING, kTag, "no GATT bearer %u; PDU dropped", handle);
        return;
    }
    // An empty message yields no segments, so nothing is sent for it.
    for (const Bytes &segment : segmentProxy(type, message, link->second.mtu))
        stack->adapter->gatt_send_data_cb(handle, segment.data(), uint16_t(segment.size()), stack->route);
}

// The engine's output hook. It gets the PDU alone, so the bearer must come from `route`: the
// bearer number in the first four bytes and, for GATT, the handle in the next two. Whoever makes
// the engine send has to set the route first. Any bearer that is not one of the two GATT kinds
// goes out as advertising.
void sendNetworkPdu(const Bytes &pdu) {
    const uint32_t bearer = le32(stack->route);
    if (bearer == BLEMESH_BEARER_GATT || bearer == BLEMESH_BEARER_GATT_RETRANSMIT)
        sendGatt(le16(stack->route + 4), ProxyType::Network, pdu);
    else
        sendAdvertising(pdu, kAdTypeMeshMessage);
}

// Makes the caller's context the current route. Without one the message goes by advertising, with
// the remaining bytes zeroed so that nothing of the previous route is left.
void setRoute(const uint8_t *txCtx) {
    if (txCtx) {
        memcpy(stack->route, txCtx, BLEMESH_USER_CTX_SIZE);
        return;
    }
    memset(stack->route, 0, sizeof stack->route);
    stack->route[0] = BLEMESH_BEARER_ADV;
}

// --- timers and counters ---

void armRetransmit() {
    // The timer is needed just while a segmented message is unacknowledged. onRetransmitTimer ends
    // by calling this again, so the ticks go on until nothing is pending and then stop by
    // themselves.
    if (!stack->retransmitTimer || !stack->engine || stack->engine->pendingSegmented() == 0) return;
    stack->adapter->start_timer_cb(stack->retransmitTimer, kRetransmitMs);
}

void reportSequence() {
    // Recorded before the callback, so that a call the manager makes from inside it does not find
    // the same move and report it again.
    stack->reportedSeq = stack->engine->nextSeq();
    if (callbacks().bt_mesh_config_sequence_cb) callbacks().bt_mesh_config_sequence_cb();
}

// The manager backs up the counters when the stack reports them and, after
// a restart, hands back the stored sequence number plus the configuration's
// reserve (`reserved500`). With a reserve the stack reports once per block
// of that many numbers, before it uses the block's first one (the engine's
// reservation); without one it reports every move once the call that made
// it is done. Either way a restart never reuses a sequence number.
void reportCounters() {
    if (!stack->engine) return;
    // With no reserve, a call that moves the number from 10 to 13 causes one report, not three.
    // With a reserve this is skipped, as the engine calls reportSequence itself.
    if (stack->config.reserved500 == 0 && stack->engine->nextSeq() != stack->reportedSeq) reportSequence();
    // The IV index has no reserve; a change is reported whichever way the sequence numbers are
    // handled.
    if (stack->engine->config().ivIndex != stack->reportedIv) {
        stack->reportedIv = stack->engine->config().ivIndex;
        if (callbacks().bt_mesh_config_IV_cb) callbacks().bt_mesh_config_IV_cb();
    }
}

// Sends waiting messages until one leaves a segmented transfer pending. With a short, a long and
// another short message queued, the first two go out and the third waits for the long one to be
// acknowledged or given up. Call it after whatever may have ended a transfer: a tick, a received
// packet or a new entry.
void sendQueued() {
    while (!stack->blobQueue.empty() && stack->engine->pendingSegmented() == 0) {
        const Stack::Queued q = std::move(stack->blobQueue.front());
        // Taken off the queue before it is sent, so a message the engine refuses is logged and
        // dropped and cannot block those behind it.
        stack->blobQueue.pop_front();
        memcpy(stack->route, q.route, sizeof stack->route);
        if (!stack->engine->sendAccess(stack->config.sourceAddress, q.dst, q.opcode, q.params, q.appKeyIndex))
            ujoLog_log(0, UJO_LOG_WARNING, kTag, "BLOB message 0x%06x to 0x%04x not sent", q.opcode, q.dst);
    }
}

void onRetransmitTimer(void *) {
    // The timer can fire before a network is configured or after pxDeinit.
    if (!stack || !stack->engine) return;
    stack->engine->tick();
    // After the tick, so that a transfer it ends lets the queue move on in the same run. The
    // counters follow once all sending is done, and the timer is armed last because the queue may
    // have started a new transfer.
    sendQueued();
    reportCounters();
    armRetransmit();
}

void sendBeacon() {
    if (!stack->engine) return;
    // Beacons go by advertising; without this the adapter would get the context of whatever was
    // sent last.
    setRoute(nullptr);
    sendAdvertising(stack->engine->secureBeacon(), kAdTypeMeshBeacon);
}

void onBeaconTimer(void *) {
    // A timer that was already due when the beacon was switched off ends here without starting
    // again. pxSecureBeaconEnable also calls this function directly to send the first beacon at
    // once.
    if (!stack || !stack->beaconOn) return;
    sendBeacon();
    stack->adapter->start_timer_cb(stack->beaconTimer, kBeaconMs);
}

// --- received messages ---

bool remoteProvisioning(const AccessMessage &m);
// The status has a one-byte opcode, the other three have two-byte ones.
constexpr uint32_t kHealthFaultStatus = 0x05, kHealthFaultClear = 0x802f, kHealthFaultGet = 0x8031,
                   kHealthFaultTest = 0x8032;

// The engine's delivery hook for decrypted messages. The key used splits them: application key
// messages are offered to the BLOB client, the firmware client and the health status, device key
// messages to remote provisioning and the configuration client. The first to claim a message ends
// the search, and what nobody claims goes raw to a general callback. The parameter pointers handed
// on are borrowed from `m`, so they hold only during the callback.
void deliver(const AccessMessage &m) {
    const Bytes &p = m.params;
    if (!m.deviceKey) {
        if (stack->blob.report(m.src, m.opcode, p, callbacks())) return;
        if (firmware::report(stack->netKeyIndex, m.src, m.opcode, p, callbacks())) return;
        if (m.opcode == kHealthFaultStatus) {
            // Test ID, company ID (low byte first), then one byte per fault: 5 bytes carry two
            // faults, 3 bytes none. A shorter status is dropped without a report.
            if (p.size() >= 3 && callbacks().mesh_health_fault_status_cb)
                callbacks().mesh_health_fault_status_cb(m.src, p[0], uint16_t(p[1] | p[2] << 8), p.data() + 3,
                                                        uint16_t(p.size() - 3), stack->rxCtx);
            return;
        }
        if (callbacks().mesh_model_status_cb)
            callbacks().mesh_model_status_cb(m.src, m.dst, uint8_t(stack->netKeyIndex), uint8_t(m.appKeyIndex),
                                             p.data(), uint16_t(p.size()), m.opcode, stack->rxCtx);
        return;
    }
    if (remoteProvisioning(m)) return;
    if (cfg::report(m.src, stack->netKeyIndex, m.opcode, p, callbacks())) return;
    if (callbacks().mesh_node_cfg_client_status_cb)
        callbacks().mesh_node_cfg_client_status_cb(uint8_t(stack->netKeyIndex), m.src, m.opcode, uint16_t(p.size()),
                                                   p.data(), stack->rxCtx);
}

void receiveProxyConfiguration(uint16_t handle, const Bytes &pdu) {
    NetworkHeader header;
    Bytes message;
    if (!stack->engine->openProxyConfiguration(pdu.data(), pdu.size(), header, message)) {
        ujoLog_log(0, UJO_LOG_WARNING, kTag, "dropped proxy configuration PDU on GATT bearer %u", handle);
        return;
    }
    constexpr uint8_t kFilterStatus = 0x03;
    if (message.size() != 4 || message[0] != kFilterStatus) return;
    // High byte first, unlike the fields of access messages.
    const uint16_t listSize = uint16_t(message[2] << 8 | message[3]);
    auto link = stack->links.find(handle);
    // For 12 addresses three messages were sent, so the count is 3: the first two statuses bring
    // it to 2 and 1 and end here, the third brings it to 0 and is reported. A status that arrives
    // with nothing pending is reported as well.
    if (link != stack->links.end() && link->second.filterMessagesPending > 0 &&
        --link->second.filterMessagesPending > 0)
        return;
    // The form with the source address is preferred; one status leads to one callback even if the
    // manager has set both.
    if (callbacks().mesh_proxy_filter_status_src_cb)
        callbacks().mesh_proxy_filter_status_src_cb(stack->netKeyIndex, header.src, handle, message[1], listSize);
    else if (callbacks().mesh_proxy_filter_status_cb)
        callbacks().mesh_proxy_filter_status_cb(handle, message[1], listSize);
}

// --- provisioning client ---

constexpr uint32_t kRpScanStart = 0x8052, kRpScanStatus = 0x8054, kRpScanReport = 0x8055;
constexpr uint32_t kRpLinkOpen = 0x8059, kRpLinkClose = 0x805a, kRpLinkStatus = 0x805b, kRpLinkReport = 0x805c;
constexpr uint32_t kRpPduSend = 0x805d, kRpPduOutboundReport = 0x805e, kRpPduReport = 0x805f;

// Builds a transmit context in the layout sendNetworkPdu reads: bearer in the first byte, handle
// at offset 4. Storing a single byte relies on the bearer numbers being below 256.
void routeTo(uint32_t bearer, uint16_t handle) {
    memset(stack->route, 0, sizeof stack->route);
    stack->route[0] = uint8_t(bearer);
    putLe16(stack->route + 4, handle);
}

// Sends the PDUs a session has produced, in order, over the bearer of the current session.
// `stack->provisioning` must be set, even for an empty list.
void sendProvisioning(const std::vector<Bytes> &pdus) {
    Provisioning &p = *stack->provisioning;
    for (const Bytes &pdu : pdus) {
        if (!p.remote) {
            sendGatt(p.handle, ProxyType::Provisioning, pdu);
            continue;
        }
        // The number is taken before it is increased, so the first PDU of a session carries 0.
        Bytes params{p.outbound++};
        params.insert(params.end(), pdu.begin(), pdu.end());
        routeTo(p.proxyHandle ? BLEMESH_BEARER_GATT : BLEMESH_BEARER_ADV, p.proxyHandle);
        // The index -1 stands for the device key of the destination instead of an application key.
        if (!stack->engine->sendAccess(stack->config.sourceAddress, p.server, kRpPduSend, params, -1))
            ujoLog_log(0, UJO_LOG_WARNING, kTag, "provisioning PDU to server 0x%04x not sent", p.server);
    }
}

// Provisioning fields travel high byte first. There is no bounds check, so the caller must know
// that both bytes exist.
uint16_t be16(const Bytes &b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }

// Hands the capabilities to the manager, which answers through pxProvCliSetAuth. The reads reach
// byte 10, so all 11 bytes of the capabilities must be present. Without a callback nobody could
// make the choice and the session would hang, so it goes on without OOB.
void reportCapabilities(const Bytes &caps) {
    // elements, algorithms, public key type, static OOB type, output OOB
    // size and action, input OOB size and action
    if (!callbacks().mesh_remote_cap_cb) {
        sendProvisioning(stack->provisioning->session->authenticate(0, Key{}));
        return;
    }
    callbacks().mesh_remote_cap_cb(caps[0], be16(caps, 1), caps[3], caps[4], caps[5], be16(caps, 6), caps[8],
                                   be16(caps, 9));
}

void finishProvisioning() {
    // Taken out of the stack first, so that the manager can start the next session from inside the
    // status callback. The local pointer keeps this session alive until the end.
    std::unique_ptr<Provisioning> done = std::move(stack->provisioning);
    const prov::Session &s = *done->session;
    // Address in the low half, network key index in the high half: address 0x0102 under key index
    // 1 gives 0x00010102.
    const uint32_t word = uint32_t(done->address) | uint32_t(stack->netKeyIndex) << 16;
    if (s.state() == prov::Session::State::Complete) {
        // Stored twice: the map feeds the key list of pxGetNetworkConfig, the engine needs the key
        // to talk to the node.
        stack->deviceKeys[done->address] = s.deviceKey();
        stack->engine->addDeviceKey(done->address, s.deviceKey());
        // A new node there starts its sequence numbers afresh.
        stack->engine->replayList().forget(done->address, uint16_t(s.elements()));
        // Written at once, or the forgotten entries would come back from the file after a restart
        // and the new node's first messages would be taken for replays.
        storeReplayList();
        if (callbacks().mesh_prov_status_cb) callbacks().mesh_prov_status_cb(0, word, s.elements(), s.deviceKey().data());
        return;
    }
    ujoLog_log(0, UJO_LOG_WARNING, kTag, "provisioning of 0x%04x failed: reason %u", done->address, s.failReason());
    // Status 0 means success, so a failure without a reason is reported as 0xff.
    if (callbacks().mesh_prov_status_cb)
        callbacks().mesh_prov_status_cb(s.failReason() ? s.failReason() : 0xff, word, 0, nullptr);
}

// One step of the exchange, the same for both bearers: feed the PDU to the session, send its
// answers, ask for the authentication if the session has stopped for it, and finish once it is no
// longer running.
void provisioningPdu(Provisioning *p, const Bytes &pdu) {
    sendProvisioning(p->session->receive(pdu));
    if (p->session->waitingForAuthentication())
        reportCapabilities(p->session->capabilities());  // may choose the authentication at once
    // Tested through the stack and not through `p`: the capabilities callback may have made the
    // manager reset the session, and `p` would then dangle.
    if (stack->provisioning && stack->provisioning->session->state() != prov::Session::State::Running)
        finishProvisioning();
}

void receiveProvisioning(uint16_t handle, const Bytes &pdu) {
    Provisioning *p = stack->provisioning.get();
    // A GATT PDU must belong to the session's own link; a remote session gets its PDUs through
    // access messages instead.
    if (!p || p->remote || p->handle != handle || pdu.empty()) {
        ujoLog_log(0, UJO_LOG_WARNING, kTag, "provisioning PDU on GATT bearer %u without a session dropped", handle);
        return;
    }
    provisioningPdu(p, pdu);
}

// Answers of remote provisioning servers; false for other messages.
bool remoteProvisioning(const AccessMessage &m) {
    // An opcode that belongs here is claimed with true even if its parameters are malformed or no
    // callback is set, so that it does not go on to the configuration client.
    const Bytes &b = m.params;
    const uint16_t net = stack->netKeyIndex;
    const gateway_cb &cb = callbacks();
    switch (m.opcode) {
    case kRpScanStatus:
        if (b.size() == 4 && cb.mesh_remote_prov_cli_scan_status_cb)
            cb.mesh_remote_prov_cli_scan_status_cb(net, m.src, b[0], b[1], b[2], b[3]);
        return true;
    case kRpScanReport:
        // One byte, a 16-byte UUID and, optionally, two bytes of OOB information: 17 bytes without
        // it, 19 with it. If it is missing, 0 is reported.
        if (b.size() >= 17 && cb.mesh_remote_prov_cli_scan_report_cb)
            cb.mesh_remote_prov_cli_scan_report_cb(net, m.src, b[0], b.data() + 1,
                                                   b.size() >= 19 ? uint16_t(b[17] | b[18] << 8) : 0);
        return true;
    case kRpLinkStatus:
        if (b.size() == 2 && cb.mesh_remote_prov_cli_link_status_cb)
            cb.mesh_remote_prov_cli_link_status_cb(net, m.src, b[0], b[1]);
        return true;
    case kRpLinkReport:
        // The reason byte is optional; 0 is passed on when it is absent.
        if ((b.size() == 2 || b.size() == 3) && cb.mesh_remote_prov_cli_link_report_cb)
            cb.mesh_remote_prov_cli_link_report_cb(net, m.src, b[0], b[1], b.size() == 3 ? b[2] : 0);
        return true;
    // Nothing waits for the confirmation of a sent PDU, so it is claimed and dropped.
    case kRpPduOutboundReport:
        return true;
    case kRpPduReport: {
        Provisioning *p = stack->provisioning.get();
        // Two bytes are the least that hold the number and one byte of PDU, so the session is not
        // given an empty one.
        if (b.size() < 2 || !p || !p->remote || p->server != m.src) {
            ujoLog_log(0, UJO_LOG_WARNING, kTag, "provisioning PDU report from 0x%04x without a session dropped", m.src);
            return true;
        }
        // The leading number is skipped, not compared with earlier ones.
        provisioningPdu(p, Bytes(b.begin() + 1, b.end()));
        return true;
    }
    default:
        return false;
    }
}

int receiveGatt(const uint8_t *rxCtx, const uint8_t *data, uint16_t length) {
    // Receive contexts keep the handle at offset 4, as transmit contexts do.
    const uint16_t handle = le16(rxCtx + 4);
    auto link = stack->links.find(handle);
    if (link == stack->links.end()) {
        ujoLog_log(0, UJO_LOG_WARNING, kTag, "data on unknown GATT bearer %u dropped", handle);
        return BLEMESH_STACK_ERR_PARAM;
    }
    ProxyType type{};
    Bytes message;
    switch (link->second.reassembler.add(Bytes(data, data + length), type, message)) {
    case ProxyReassembler::Result::Incomplete:
        // A segment that leaves the message unfinished is a success for the caller.
        return 0;
    case ProxyReassembler::Result::Invalid:
        ujoLog_log(0, UJO_LOG_WARNING, kTag, "malformed proxy PDU on GATT bearer %u dropped", handle);
        return BLEMESH_STACK_ERR_PARAM;
    case ProxyReassembler::Result::Complete:
        break;
    }
    // `type` is set once a message is complete, so it is read just here. A beacon matches none of
    // the three tests: it is accepted and ignored.
    if (type == ProxyType::Provisioning) receiveProvisioning(handle, message);
    if (type == ProxyType::Network) stack->engine->receive(message.data(), message.size());
    if (type == ProxyType::Configuration) receiveProxyConfiguration(handle, message);
    return 0;
}

// Walks the AD structures of an advertisement: a length byte, a type byte, then the data, with the
// length covering type and data. A length of 2 at offset 0 puts the next structure at offset 3. A
// zero length ends the walk early, as padding does.
int receiveAdvertising(const uint8_t *data, uint16_t length) {
    for (size_t at = 0; at < length && data[at] != 0; at += 1 + data[at]) {
        // Tested before the type is read: with a length of at least 1, a structure that fits has
        // its type byte inside the buffer too.
        if (at + 1 + data[at] > length) {
            logLine(UJO_LOG_WARNING, "advertising data overruns its record; rest dropped");
            return BLEMESH_STACK_ERR_PARAM;
        }
        // The PDU begins after the length and type bytes and is one byte shorter than the length
        // says. Several mesh messages in one advertisement are handed over in turn.
        if (data[at + 1] == kAdTypeMeshMessage) stack->engine->receive(data + at + 2, data[at] - 1);
    }
    return 0;
}

// --- network configuration ---

bool loadKeyList(const blemesh_config_t &c, Stack &s, bool &haveNetKey) {
    for (uint16_t i = 0; i < c.keyCount; ++i) {
        // Entries have one fixed size whatever their type; the first byte tells which of the
        // layouts below applies. encodeKeyList writes the same offsets, so the two must change
        // together.
        const uint8_t *e = c.keyList + size_t(i) * BLEMESH_KEY_ENTRY_SIZE;
        Key key{};
        switch (e[0]) {
        case kKeyTypeApp:
            std::copy(e + 7, e + 23, key.begin());
            // A repeated index overwrites the earlier entry, so the last key given for it counts.
            s.appKeys[le16(e + 2)] = AppKey{le16(e + 4), key};
            break;
        case kKeyTypeNet:
            if (haveNetKey) {
                logLine(UJO_LOG_WARNING, "only the first network key is used");
                break;
            }
            std::copy(e + 4, e + 20, s.netKey.begin());
            s.keyRefreshPhase = e[3];
            s.netKeyIndex = le16(e + 36);
            haveNetKey = true;
            break;
        case kKeyTypeDevice:
            std::copy(e + 2, e + 18, key.begin());
            s.deviceKeys[le16(e + 18)] = key;
            break;
        default:
            ujoLog_log(0, UJO_LOG_ERROR, kTag, "key list entry %u has unknown type %u", i, e[0]);
            // One unknown entry refuses the whole list. The caller passes a scratch Stack, so the
            // entries read before it have no effect.
            return false;
        }
    }
    return true;
}

// Writes the keys in the layout loadKeyList reads, the network key first. The list comes from
// calloc, so its owner releases it with free, and the bytes no field covers are zero. Null means
// that memory ran out.
uint8_t *encodeKeyList(uint16_t &count) {
    count = uint16_t(1 + stack->appKeys.size() + stack->deviceKeys.size());
    auto *list = static_cast<uint8_t *>(calloc(count, BLEMESH_KEY_ENTRY_SIZE));
    if (!list) return nullptr;
    uint8_t *e = list;
    e[0] = kKeyTypeNet;
    e[3] = stack->keyRefreshPhase;
    std::copy(stack->netKey.begin(), stack->netKey.end(), e + 4);
    putLe16(e + 36, stack->netKeyIndex);
    for (const auto &app : stack->appKeys) {
        e += BLEMESH_KEY_ENTRY_SIZE;
        e[0] = kKeyTypeApp;
        putLe16(e + 2, app.first);
        putLe16(e + 4, app.second.netKeyIndex);
        std::copy(app.second.key.begin(), app.second.key.end(), e + 7);
    }
    for (const auto &dev : stack->deviceKeys) {
        e += BLEMESH_KEY_ENTRY_SIZE;
        e[0] = kKeyTypeDevice;
        std::copy(dev.second.begin(), dev.second.end(), e + 2);
        putLe16(e + 18, dev.first);
    }
    return list;
}

// --- interface table ---

int pxInit(const adapter_cb *adapter) {
    // The adapter functions used without a further test, such as the timer calls, are required
    // here once for the life of the stack.
    if (!adapter || !adapter->adv_send_cb || !adapter->gatt_send_data_cb || !adapter->create_timer_cb ||
        !adapter->start_timer_cb || !adapter->stop_timer_cb)
        return BLEMESH_STACK_ERR_PARAM;
    if (stack) return BLEMESH_STACK_ERR_STATE;
    // Held locally until both timers exist, so a failure leaves `stack` null and pxInit can be
    // called again.
    auto fresh = std::make_unique<Stack>();
    fresh->adapter = adapter;
    if (adapter->create_timer_cb(&fresh->retransmitTimer, onRetransmitTimer, nullptr) != 0 ||
        adapter->create_timer_cb(&fresh->beaconTimer, onBeaconTimer, nullptr) != 0) {
        logLine(UJO_LOG_ERROR, "cannot create the stack's timers");
        return BLEMESH_STACK_ERR_STATE;
    }
    stack = fresh.release();
    return 0;
}

int pxDeinit() {
    if (!stack) return BLEMESH_STACK_ERR_STATE;
    // Stopped before the state goes away, because their callbacks work on it.
    stack->adapter->stop_timer_cb(stack->retransmitTimer);
    stack->adapter->stop_timer_cb(stack->beaconTimer);
    delete stack;
    stack = nullptr;
    return 0;
}

int pxRecvData(const uint8_t *rxCtx, const uint8_t *data, uint16_t length) {
    if (!stack || !stack->engine) return BLEMESH_STACK_ERR_STATE;
    if (!rxCtx || !data || length == 0) return BLEMESH_STACK_ERR_PARAM;
    // The context belongs to the caller and is valid during this call; callbacks that run inside
    // it get this pointer, and it is cleared before the function returns.
    stack->rxCtx = rxCtx;
    const uint32_t bearer = le32(rxCtx);
    // Stands for a bearer that neither test below recognises.
    int result = BLEMESH_STACK_ERR_PARAM;
    if (bearer == BLEMESH_BEARER_ADV) result = receiveAdvertising(data, length);
    if (bearer == BLEMESH_BEARER_GATT) result = receiveGatt(rxCtx, data, length);
    stack->rxCtx = nullptr;
    // Done even for a rejected packet. An acknowledgement in the packet may have freed the queue,
    // what the queue sends moves the counters, and the timer is judged last on what is then
    // pending.
    sendQueued();
    reportCounters();
    armRetransmit();
    return result;
}

// --- gateway: setup ---

int pxRegisterCallbacks(const gateway_cb *cb) {
    if (!stack) return BLEMESH_STACK_ERR_STATE;
    // The pointer is kept, not the table's contents. Null is accepted and has the effect of
    // pxGatewayDeinit.
    stack->callbacks = cb;
    return 0;
}

int pxGatewayDeinit() {
    if (!stack) return BLEMESH_STACK_ERR_STATE;
    // Only the callbacks are detached; the engine, the keys and the links stay, and received
    // messages then go unreported.
    stack->callbacks = nullptr;
    return 0;
}

int pxSetNetworkConfig(const blemesh_config_t *c) {
    if (!stack) return BLEMESH_STACK_ERR_STATE;
    if (!c || !isUnicast(c->sourceAddress) || c->addressCount == 0 || (c->keyCount && !c->keyList))
        return BLEMESH_STACK_ERR_PARAM;
    // The list is read into a scratch object, so a refused configuration leaves a running network
    // as it was.
    Stack loaded;
    bool haveNetKey = false;
    if (!loadKeyList(*c, loaded, haveNetKey)) return BLEMESH_STACK_ERR_PARAM;
    if (!haveNetKey) {
        logLine(UJO_LOG_ERROR, "network configuration without a network key refused");
        return BLEMESH_STACK_ERR_PARAM;
    }
    EngineConfig ec;
    ec.address = c->sourceAddress;
    ec.elementCount = c->addressCount;
    ec.netKey = loaded.netKey;
    ec.netKeyIndex = loaded.netKeyIndex;
    ec.ivIndex = c->ivIndex;
    ec.seq = c->sequenceNumber;
    // A TTL of 0 counts as not set and becomes 7.
    ec.defaultTtl = c->defaultTtl ? c->defaultTtl : 7;
    // Replaces the previous engine together with its state. The new one sends through
    // sendNetworkPdu, delivers through deliver and logs its lines as warnings.
    stack->engine = std::make_unique<MeshEngine>(ec, sendNetworkPdu, deliver, [](const std::string &line) {
        logLine(UJO_LOG_WARNING, line.c_str());
    });
    // Must come before restoreReplayList, which derives the network ID from this key.
    stack->netKey = loaded.netKey;
    stack->netKeyIndex = loaded.netKeyIndex;
    restoreReplayList();
    stack->keyRefreshPhase = loaded.keyRefreshPhase;
    stack->appKeys = loaded.appKeys;
    stack->deviceKeys = loaded.deviceKeys;
    // A new engine starts without these keys, so each one is handed over again.
    for (const auto &app : stack->appKeys) stack->engine->addAppKey(app.first, app.second.key);
    for (const auto &dev : stack->deviceKeys) stack->engine->addDeviceKey(dev.first, dev.second);
    stack->config = *c;
    // The list belongs to the caller and may be gone after this call, so the stored copy must not
    // point at it.
    stack->config.keyList = nullptr;
    stack->config.keyCount = 0;
    // The values just received are what the manager already has, so they count as reported.
    stack->reportedSeq = c->sequenceNumber;
    stack->reportedIv = c->ivIndex;
    // Set up last: a report may lead the manager to read the configuration back, and by now the
    // keys and the stored copy are complete.
    if (c->reserved500 != 0) stack->engine->reserveSequenceBlocks(c->reserved500, reportSequence);
    return 0;
}

// Returns the accepted configuration with the present counters and a freshly built key list. The
// caller owns that list and has to free it. If it cannot be allocated, `c` is left untouched.
int pxGetNetworkConfig(blemesh_config_t *c) {
    if (!stack || !stack->engine) return BLEMESH_STACK_ERR_STATE;
    if (!c) return BLEMESH_STACK_ERR_PARAM;
    uint16_t count = 0;
    uint8_t *list = encodeKeyList(count);
    if (!list) return BLEMESH_STACK_ERR_STATE;
    *c = stack->config;
    c->keyList = list;
    c->keyCount = count;
    // The stored copy still has the counters from when the network was set; the engine has the
    // current ones.
    c->sequenceNumber = stack->engine->nextSeq();
    c->ivIndex = stack->engine->config().ivIndex;
    // Replaces the reserve copied from the stored configuration, whatever value that had.
    c->reserved500 = kConfigMarker;
    return 0;
}

int pxSecureBeaconEnable(uint8_t enable) {
    if (!stack || !stack->engine) return BLEMESH_STACK_ERR_STATE;
    if (enable > 1) return BLEMESH_STACK_ERR_PARAM;
    const bool was = stack->beaconOn;
    stack->beaconOn = enable == 1;
    if (!stack->beaconOn) return stack->adapter->stop_timer_cb(stack->beaconTimer) == 0 ? 0 : BLEMESH_STACK_ERR_STATE;
    // Only on the change from off to on: the call sends a beacon at once and starts the timer, so
    // enabling twice does not send an extra one.
    if (!was) onBeaconTimer(nullptr);
    return 0;
}

// --- gateway: messages ---

int send(uint16_t dst, uint32_t opcode, const Bytes &params, int appKeyIndex, const uint8_t *txCtx) {
    if (!stack || !stack->engine) return BLEMESH_STACK_ERR_STATE;
    // Group and virtual addresses are allowed here; functions that talk to a single node check for
    // a unicast address themselves.
    if (dst == kUnassigned) return BLEMESH_STACK_ERR_PARAM;
    // Set before sendAccess, since the engine may hand out its PDUs during that call.
    setRoute(txCtx);
    const bool sent = stack->engine->sendAccess(stack->config.sourceAddress, dst, opcode, params, appKeyIndex);
    // Also after a failed send, so a counter that moved anyway does not go unreported.
    reportCounters();
    armRetransmit();
    return sent ? 0 : BLEMESH_STACK_ERR_SEND;
}

int pxSendModelMessage(uint16_t dst, uint8_t netKeyIndex, uint16_t appKeyIndex, uint32_t opcode,
                       const uint8_t *payload, uint16_t length, const uint8_t *txCtx) {
    if (length && !payload) return BLEMESH_STACK_ERR_PARAM;
    // This call has just 8 bits for the index, so it is compared with the low byte of the stack's:
    // index 0x101 is matched by 1.
    if (stack && netKeyIndex != uint8_t(stack->netKeyIndex)) return BLEMESH_STACK_ERR_PARAM;
    // With a length of 0 the payload may be null; the range is then empty.
    return send(dst, opcode, Bytes(payload, payload + length), appKeyIndex, txCtx);
}

int pxCfgCliSendMessage(uint16_t netKeyIndex, uint16_t dst, uint32_t opcode, uint16_t length, const uint8_t *payload,
                        const uint8_t *txCtx) {
    if (length && !payload) return BLEMESH_STACK_ERR_PARAM;
    // Compared in full, as this call carries all 16 bits. The -1 below selects the node's device
    // key.
    if (stack && netKeyIndex != stack->netKeyIndex) return BLEMESH_STACK_ERR_PARAM;
    return send(dst, opcode, Bytes(payload, payload + length), -1, txCtx);
}

// Configuration client requests go with the node's device key.
int sendConfig(uint16_t netKeyIndex, uint16_t node, const cfg::Request &request, const uint8_t *txCtx) {
    // The cfg builders mark a request whose arguments they cannot encode; it is refused here
    // before anything is sent.
    if (!request.valid) return BLEMESH_STACK_ERR_PARAM;
    if (!isUnicast(node)) return BLEMESH_STACK_ERR_PARAM;
    return pxCfgCliSendMessage(netKeyIndex, node, request.opcode, uint16_t(request.params.size()),
                               request.params.data(), txCtx);
}

// This and the following wrappers share one path: a cfg builder turns the arguments into a
// request, and sendConfig checks the request and the node and sends it. `net` is the network key
// the message travels under.
int pxCfgCliCompDataGet(uint16_t net, uint16_t node, uint8_t page, const uint8_t *ctx) {
    return sendConfig(net, node, cfg::compositionGet(page), ctx);
}
int pxCfgCliBeaconSet(uint16_t net, uint16_t node, uint8_t beacon, const uint8_t *ctx) {
    return sendConfig(net, node, cfg::beaconSet(beacon), ctx);
}
int pxCfgCliGattProxySet(uint16_t net, uint16_t node, uint8_t proxy, const uint8_t *ctx) {
    return sendConfig(net, node, cfg::gattProxySet(proxy), ctx);
}
int pxCfgCliRelaySet(uint16_t net, uint16_t node, uint8_t relay, uint8_t count, uint8_t interval, const uint8_t *ctx) {
    return sendConfig(net, node, cfg::relaySet(relay, count, interval), ctx);
}
int pxCfgCliNetTransmitSet(uint16_t net, uint16_t node, uint8_t count, uint8_t steps, const uint8_t *ctx) {
    return sendConfig(net, node, cfg::netTransmitSet(count, steps), ctx);
}
int pxCfgCliAppKeyAdd(uint16_t net, uint16_t node, uint16_t boundNet, uint16_t app, const uint8_t key[16],
                      const uint8_t *ctx) {
    // The builder gets the bare pointer and cannot report a missing key, so null is stopped here.
    // `boundNet` is the network key the new application key belongs to, which is separate from
    // `net`.
    if (!key) return BLEMESH_STACK_ERR_PARAM;
    return sendConfig(net, node, cfg::appKeyAdd(boundNet, app, key), ctx);
}
int pxCfgCliModelAppBind(uint16_t net, uint16_t node, uint16_t element, uint16_t app, uint16_t model,
                         uint16_t company, const uint8_t *ctx) {
    return sendConfig(net, node, cfg::modelAppBind(element, app, model, company), ctx);
}
// `identityNet` names the subnet whose node identity is switched; `net` just carries the message.
int pxCfgCliNodeIdentitySet(uint16_t net, uint16_t node, uint16_t identityNet, uint8_t identity, const uint8_t *ctx) {
    return sendConfig(net, node, cfg::nodeIdentitySet(identityNet, identity), ctx);
}
int pxCfgCliModelPubSet(uint16_t net, uint16_t node, uint16_t element, uint16_t model,
                        const blemesh_pub_params_t *params, const uint8_t *ctx) {
    if (!params) return BLEMESH_STACK_ERR_PARAM;
    return sendConfig(net, node, cfg::modelPubSet(element, model, *params), ctx);
}
int pxCfgCliModelSubAdd(uint16_t net, uint16_t node, uint16_t element, uint16_t subscription, uint16_t model,
                        const uint8_t *ctx) {
    return sendConfig(net, node, cfg::modelSubAdd(element, subscription, model), ctx);
}

// --- gateway: proxy and GATT ---

int pxGattBearerStatus(uint16_t handle, uint16_t mtu, uint8_t connected) {
    if (!stack) return BLEMESH_STACK_ERR_STATE;
    if (handle == 0 || connected > 1) return BLEMESH_STACK_ERR_PARAM;
    if (!connected) {
        // Erasing an unknown handle does nothing, so a repeated disconnect is accepted.
        stack->links.erase(handle);
        return 0;
    }
    // The first report creates the link. A later one changes the MTU alone and keeps a message in
    // reassembly. Values below 23 are raised, since segmentProxy would otherwise send nothing on
    // this link.
    stack->links[handle].mtu = std::max(mtu, kDefaultMtu);
    return 0;
}

// Returns 0 for a match, -1 for another network and an error code for a call that could not be
// judged.
int pxNetworkIdMatch(const uint8_t networkId[8]) {
    if (!stack || !stack->engine) return BLEMESH_STACK_ERR_STATE;
    if (!networkId) return BLEMESH_STACK_ERR_PARAM;
    const NetworkId ours = k3(stack->netKey);
    return std::equal(ours.begin(), ours.end(), networkId) ? 0 : -1;
}

int pxNodeIdentityMatch(const uint8_t hash[8], const uint8_t random[8], uint16_t address) {
    if (!stack || !stack->engine) return BLEMESH_STACK_ERR_STATE;
    if (!hash || !random || !isUnicast(address)) return BLEMESH_STACK_ERR_PARAM;
    std::array<uint8_t, 8> r{};
    // The hash covers the random value and the node's address under a key derived from the network
    // key. It cannot be turned back into an address, so the caller tries the addresses it knows
    // one by one.
    std::copy(random, random + 8, r.begin());
    const auto expected = nodeIdentityHash(identityKey(stack->netKey), r, address);
    return std::equal(expected.begin(), expected.end(), hash) ? 0 : -1;
}

int pxProxyFilterAddAddr(uint16_t handle, uint16_t netKeyIndex, const uint16_t *addresses, uint16_t count) {
    if (!stack || !stack->engine) return BLEMESH_STACK_ERR_STATE;
    if (!addresses || count == 0 || netKeyIndex != stack->netKeyIndex) return BLEMESH_STACK_ERR_PARAM;
    // Required up front: sendGatt would drop the messages for an unknown link, and the indexing
    // below would create one.
    if (!stack->links.count(handle)) return BLEMESH_STACK_ERR_PARAM;
    // A proxy configuration message travels in one network PDU, which holds
    // five addresses; a longer list goes out in several messages and only
    // the status of the last one is reported.
    constexpr uint8_t kAddAddresses = 0x01;
    constexpr uint16_t kAddressesPerMessage = 5;
    memset(stack->route, 0, sizeof stack->route);
    stack->route[0] = BLEMESH_BEARER_GATT;
    putLe16(stack->route + 4, handle);
    // Twelve addresses go out as messages of 5, 5 and 2.
    for (uint16_t first = 0; first < count; first = uint16_t(first + kAddressesPerMessage)) {
        Bytes message{kAddAddresses};
        for (uint16_t i = first; i < count && i < first + kAddressesPerMessage; ++i) {
            message.push_back(uint8_t(addresses[i] >> 8));
            message.push_back(uint8_t(addresses[i]));
        }
        // Counted before sending, so that the answer cannot find the count too low.
        ++stack->links[handle].filterMessagesPending;
        sendGatt(handle, ProxyType::Configuration, stack->engine->sealProxyConfiguration(message));
    }
    // Each sealed message takes a sequence number, which the manager has to hear about.
    reportCounters();
    return 0;
}

// The stack hands each advertisement over whole and keeps nothing waiting
// for its completion, so both reports are only acknowledged.
int pxAdvSendStarted(void *, void *) { return stack ? 0 : BLEMESH_STACK_ERR_STATE; }
int pxAdvSendEnd(void *, void *) { return stack ? 0 : BLEMESH_STACK_ERR_STATE; }

// --- gateway: provisioning ---

int pxProvCliReset() {
    if (!stack) return BLEMESH_STACK_ERR_STATE;
    // Drops the session without telling the device and without a status callback; PDUs that still
    // arrive for it are logged and dropped.
    stack->provisioning.reset();
    return 0;
}

// Starts provisioning a device over a GATT link or through a remote server. `link` is packed by
// bearer: for GATT it is the handle with a zero upper half, for a remote server the upper half is
// the server's address and the lower half the network key index. Thus 0x00050000 means server 5
// under key index 0. `proxyHandle` matters for remote sessions, where 0 reaches the server by
// advertising.
int pxProvCliStart(uint8_t bearer, uint32_t link, uint8_t attention, uint16_t proxyHandle, uint16_t address) {
    constexpr uint8_t kBearerGatt = 1, kBearerRemote = 3;
    if (!stack || !stack->engine) return BLEMESH_STACK_ERR_STATE;
    const bool remote = bearer == kBearerRemote;
    const uint16_t handle = remote ? 0 : uint16_t(link);
    const uint16_t server = remote ? uint16_t(link >> 16) : 0;
    if (bearer != kBearerGatt && !remote) return BLEMESH_STACK_ERR_PARAM;
    if (!isUnicast(address) || (remote ? !isUnicast(server) || uint16_t(link) != stack->netKeyIndex
                                       : handle == 0 || (link >> 16) != 0))
        return BLEMESH_STACK_ERR_PARAM;
    // PDUs to the server are encrypted with its device key, so without one not even the invitation
    // could be sent.
    if (remote && !stack->deviceKeys.count(server)) return BLEMESH_STACK_ERR_SEND;
    if (stack->provisioning) return BLEMESH_STACK_ERR_STATE;
    // A link that has not been reported yet gets the smallest MTU; a later pxGattBearerStatus
    // raises it.
    if (!remote && !stack->links.count(handle)) stack->links[handle].mtu = kDefaultMtu;
    prov::ProvisioningData data;
    data.netKey = stack->netKey;
    data.keyIndex = stack->netKeyIndex;
    data.ivIndex = stack->engine->config().ivIndex;
    data.address = address;
    stack->provisioning = std::make_unique<Provisioning>();
    stack->provisioning->remote = remote;
    stack->provisioning->server = server;
    stack->provisioning->proxyHandle = proxyHandle;
    stack->provisioning->handle = handle;
    stack->provisioning->address = address;
    stack->provisioning->session = prov::Session::provisioner(data, attention);
    // Must precede the exchange: without it the session would answer the capabilities at once,
    // with no chance to choose static OOB.
    stack->provisioning->session->waitForAuthentication();
    // Serves the GATT case, where the route goes to the adapter with each segment; for a remote
    // session sendProvisioning sets its own.
    routeTo(BLEMESH_BEARER_GATT, handle);
    sendProvisioning(stack->provisioning->session->start());
    reportCounters();
    armRetransmit();
    return 0;
}

int remoteRequest(uint16_t net, uint16_t server, uint32_t opcode, const Bytes &params, const uint8_t *txCtx) {
    if (!stack || !stack->engine) return BLEMESH_STACK_ERR_STATE;
    if (!isUnicast(server)) return BLEMESH_STACK_ERR_PARAM;
    // Remote provisioning messages use the server's device key, so they take the configuration
    // path, which also checks the network key index.
    return pxCfgCliSendMessage(net, server, opcode, uint16_t(params.size()), params.data(), txCtx);
}

int pxRemoteProvCliScanStart(uint16_t net, uint16_t server, uint8_t limit, uint8_t timeout, const uint8_t *uuid,
                             const uint8_t *txCtx) {
    Bytes params{limit, timeout};
    // With a UUID the server is asked to look for that one device; without it the message ends
    // after the two leading bytes.
    if (uuid) params.insert(params.end(), uuid, uuid + 16);
    return remoteRequest(net, server, kRpScanStart, params, txCtx);
}

// The server's link timer is its own; the client's provisioning timer
// covers a link that never opens.
int pxRemoteProvCliLinkOpen(uint16_t net, uint16_t server, const uint8_t uuid[16], uint8_t, const uint8_t *txCtx) {
    if (!uuid) return BLEMESH_STACK_ERR_PARAM;
    return remoteRequest(net, server, kRpLinkOpen, Bytes(uuid, uuid + 16), txCtx);
}

int pxRemoteProvCliLinkClose(uint16_t net, uint16_t server, uint8_t reason, const uint8_t *txCtx) {
    return remoteRequest(net, server, kRpLinkClose, {reason}, txCtx);
}

int pxRemoteProvCliLinkReset(uint16_t net, uint16_t server) {
    if (!stack) return BLEMESH_STACK_ERR_STATE;
    if (net != stack->netKeyIndex) return BLEMESH_STACK_ERR_PARAM;
    // Forgets a session that runs through this server and sends nothing. A session over GATT or
    // through another server is left alone, and the call still succeeds.
    if (stack->provisioning && stack->provisioning->remote && stack->provisioning->server == server)
        stack->provisioning.reset();
    return 0;
}

int pxProvCliSetAuth(uint8_t algorithm, uint8_t publicKeyType, uint8_t method, uint8_t action, uint8_t size) {
    constexpr uint8_t kNoOob = 0, kStaticOob = 1;
    // Valid once per session: after the capabilities have come and before a method is chosen.
    // While a static value is awaited, a second choice is refused.
    if (!stack || !stack->provisioning || !stack->provisioning->session->waitingForAuthentication() ||
        stack->provisioning->waitingForOob)
        return BLEMESH_STACK_ERR_STATE;
    if (algorithm != 0 || publicKeyType != 0 || (method != kNoOob && method != kStaticOob) || action != 0 ||
        size != 0)
        return BLEMESH_STACK_ERR_UNSUPPORTED;
    Provisioning &p = *stack->provisioning;
    if (method == kStaticOob) {
        constexpr size_t kStaticOobTypeAt = 4;
        // Bit 0 of this byte says that the device has static OOB information. The session stays
        // open after the refusal, so the manager can still choose no OOB.
        if (!(p.session->capabilities()[kStaticOobTypeAt] & 0x01)) return BLEMESH_STACK_ERR_UNSUPPORTED;
        // Set before the callback, because the manager may call pxProvCliSetOobValue from inside
        // it.
        p.waitingForOob = true;
        if (callbacks().mesh_oob_val_cb) callbacks().mesh_oob_val_cb(method, action, size);
        return 0;
    }
    sendProvisioning(p.session->authenticate(kNoOob, Key{}));
    return 0;
}

int pxProvCliSetOobValue(const uint8_t *value, uint8_t length) {
    constexpr uint8_t kStaticOob = 1;
    if (!stack || !stack->provisioning || !stack->provisioning->waitingForOob) return BLEMESH_STACK_ERR_STATE;
    // The value has to fit the 16-byte key it is copied into.
    if (!value || length == 0 || length > 16) return BLEMESH_STACK_ERR_PARAM;
    Key oob{};  // a shorter value is padded with zeros
    std::copy(value, value + length, oob.begin());
    Provisioning &p = *stack->provisioning;
    // Cleared first, so that the value is taken once; a second call gets a state error.
    p.waitingForOob = false;
    sendProvisioning(p.session->authenticate(kStaticOob, oob));
    return 0;
}

// --- gateway: BLOB transfer client ---

int sendBlob(uint16_t net, uint16_t app, uint16_t node, const blob::Request &request, const uint8_t *txCtx) {
    // The callers have already tested `stack`, most of them because they need its BLOB client to
    // build the request.
    if (!stack->engine) return BLEMESH_STACK_ERR_STATE;
    if (net != stack->netKeyIndex || !isUnicast(node)) return BLEMESH_STACK_ERR_PARAM;
    // Found out now, while the caller can still be told; a failure after queueing would end up in
    // the log alone.
    if (!stack->engine->hasAppKey(app)) return BLEMESH_STACK_ERR_SEND;
    Stack::Queued q{node, request.opcode, request.params, app, {}};
    // Resolves a null context to the advertising route; the result is then copied, as the message
    // may leave much later.
    setRoute(txCtx);
    memcpy(q.route, stack->route, sizeof q.route);
    stack->blobQueue.push_back(std::move(q));
    // Sends the message at once if no segmented transfer is pending and nothing stands before it.
    // The result 0 therefore means queued, not sent.
    sendQueued();
    reportCounters();
    armRetransmit();
    return 0;
}

int pxBlobCliXferGet(uint16_t net, uint16_t app, uint16_t node, const uint8_t *ctx) {
    if (!stack) return BLEMESH_STACK_ERR_STATE;
    return sendBlob(net, app, node, stack->blob.transferGet(), ctx);
}
int pxBlobCliInfoGet(uint16_t net, uint16_t app, uint16_t node, const uint8_t *ctx) {
    if (!stack) return BLEMESH_STACK_ERR_STATE;
    return sendBlob(net, app, node, stack->blob.infoGet(), ctx);
}
int pxBlobCliXferStart(uint16_t net, uint16_t app, uint16_t node, uint8_t, uint64_t blobId, uint32_t size,
                       uint8_t blockSizeLog, uint16_t chunkSize, const uint8_t *ctx) {
    if (!stack) return BLEMESH_STACK_ERR_STATE;
    // Refused before the transfer is recorded in the BLOB client, as neither size can describe
    // one.
    if (size == 0 || chunkSize == 0) return BLEMESH_STACK_ERR_PARAM;
    return sendBlob(net, app, node, stack->blob.start(blobId, size, blockSizeLog, chunkSize), ctx);
}
int pxBlobCliXferCancel(uint16_t net, uint16_t app, uint16_t node, uint64_t blobId, const uint8_t *ctx) {
    if (!stack) return BLEMESH_STACK_ERR_STATE;
    return sendBlob(net, app, node, stack->blob.cancel(blobId), ctx);
}
int pxBlobCliBlockStart(uint16_t net, uint16_t app, uint16_t node, uint16_t block, uint16_t, const uint8_t *ctx) {
    if (!stack) return BLEMESH_STACK_ERR_STATE;
    // sendBlob tests the node too, but only after blockStart has been called with it.
    if (!isUnicast(node)) return BLEMESH_STACK_ERR_PARAM;
    return sendBlob(net, app, node, stack->blob.blockStart(node, block), ctx);
}
int pxBlobCliChunkSend(uint16_t net, uint16_t app, uint16_t node, uint16_t chunk, uint16_t length,
                       const uint8_t *data, const uint8_t *ctx) {
    if (!stack) return BLEMESH_STACK_ERR_STATE;
    // A chunk without data is refused. The data goes into the request, so it need not outlive this
    // call.
    if (!data || length == 0) return BLEMESH_STACK_ERR_PARAM;
    return sendBlob(net, app, node, stack->blob.chunk(chunk, data, length), ctx);
}
int pxBlobCliBlockGet(uint16_t net, uint16_t app, uint16_t node, const uint8_t *ctx) {
    if (!stack) return BLEMESH_STACK_ERR_STATE;
    return sendBlob(net, app, node, stack->blob.blockGet(node), ctx);
}

// --- gateway: firmware update client ---

int pxFwUpdateCliGet(uint16_t net, uint16_t app, uint16_t node, uint8_t first, uint8_t limit, const uint8_t *ctx) {
    if (!stack) return BLEMESH_STACK_ERR_STATE;
    // Firmware messages share the BLOB queue, so they keep their order with the BLOB messages and
    // respect the same limit of one segmented transfer.
    return sendBlob(net, app, node, firmware::infoGet(first, limit), ctx);
}
int pxFwUpdateCliMetadataCheck(uint16_t net, uint16_t app, uint16_t node, uint8_t index, const uint8_t *metadata,
                               uint8_t length, const uint8_t *ctx) {
    if (!stack) return BLEMESH_STACK_ERR_STATE;
    // Metadata is optional: null is accepted with a length of 0.
    if (length && !metadata) return BLEMESH_STACK_ERR_PARAM;
    return sendBlob(net, app, node, firmware::metadataCheck(index, metadata, length), ctx);
}
int pxFwUpdateCliStart(uint16_t net, uint16_t app, uint16_t node, uint8_t ttl, uint16_t timeoutBase,
                       const uint8_t blobId[8], uint8_t index, const uint8_t *metadata, uint8_t length,
                       const uint8_t *ctx) {
    if (!stack) return BLEMESH_STACK_ERR_STATE;
    // The BLOB ID is required, as it links the update to the transfer that brings the image.
    if (!blobId || (length && !metadata)) return BLEMESH_STACK_ERR_PARAM;
    return sendBlob(net, app, node, firmware::start(ttl, timeoutBase, blobId, index, metadata, length), ctx);
}
int pxFwUpdateCliUpdateGet(uint16_t net, uint16_t app, uint16_t node, const uint8_t *ctx) {
    if (!stack) return BLEMESH_STACK_ERR_STATE;
    return sendBlob(net, app, node, firmware::updateGet(), ctx);
}
int pxFwUpdateCliApply(uint16_t net, uint16_t app, uint16_t node, const uint8_t *ctx) {
    if (!stack) return BLEMESH_STACK_ERR_STATE;
    return sendBlob(net, app, node, firmware::apply(), ctx);
}
int pxFwUpdateCliCancel(uint16_t net, uint16_t app, uint16_t node, const uint8_t *ctx) {
    if (!stack) return BLEMESH_STACK_ERR_STATE;
    return sendBlob(net, app, node, firmware::cancel(), ctx);
}

// --- gateway: health client ---

int sendHealth(uint16_t net, uint16_t dst, uint16_t app, uint32_t opcode, const Bytes &params, const uint8_t *ctx) {
    if (!stack) return BLEMESH_STACK_ERR_STATE;
    if (net != stack->netKeyIndex) return BLEMESH_STACK_ERR_PARAM;
    // Health requests skip the BLOB queue and go out at once. The destination may be a group,
    // since just the unassigned address is refused.
    return send(dst, opcode, params, app, ctx);
}
int pxHealthCliFaultGet(uint16_t net, uint16_t dst, uint16_t app, uint16_t company, const uint8_t *ctx) {
    // The company ID goes low byte first: 0x1234 is sent as 34 12.
    return sendHealth(net, dst, app, kHealthFaultGet, {uint8_t(company), uint8_t(company >> 8)}, ctx);
}
int pxHealthCliFaultClear(uint16_t net, uint16_t dst, uint16_t app, uint16_t company, const uint8_t *ctx) {
    return sendHealth(net, dst, app, kHealthFaultClear, {uint8_t(company), uint8_t(company >> 8)}, ctx);
}
int pxHealthCliFaultTest(uint16_t net, uint16_t dst, uint16_t app, uint16_t company, uint8_t testId,
                         const uint8_t *ctx) {
    // The test ID comes before the company ID, in the order the status brings them back.
    return sendHealth(net, dst, app, kHealthFaultTest, {testId, uint8_t(company), uint8_t(company >> 8)}, ctx);
}

// Fills gateway slots that have no implementation, so a caller gets an error code instead of
// jumping through a null pointer.
int notBuilt() { return BLEMESH_STACK_ERR_UNSUPPORTED; }

// Declared early because the interface table needs its address, while its body needs the gateway
// table that comes after.
const BLEMesh_Gateway *pxGetGateway();

const BLEMesh_Interface kInterface = {pxInit, pxGetGateway, pxRecvData, pxDeinit};

// The entries are matched to the table's fields by position alone. Many share a signature, such as
// the firmware apply and cancel calls, so the compiler does not notice two that are swapped.
const BLEMesh_Gateway kGateway = {
    pxRegisterCallbacks, pxGatewayDeinit, pxGetNetworkConfig, pxSetNetworkConfig, pxSecureBeaconEnable,
    pxProvCliReset, notBuilt, notBuilt, pxProvCliStart, pxProvCliSetAuth, pxProvCliSetOobValue,
    pxRemoteProvCliScanStart, pxRemoteProvCliLinkOpen, pxRemoteProvCliLinkClose, pxRemoteProvCliLinkReset,
    pxSendModelMessage, pxCfgCliSendMessage,
    pxCfgCliCompDataGet, pxCfgCliBeaconSet, pxCfgCliGattProxySet, pxCfgCliRelaySet, pxCfgCliNetTransmitSet,
    notBuilt, pxCfgCliAppKeyAdd, pxCfgCliModelAppBind, pxCfgCliNodeIdentitySet, pxCfgCliModelPubSet,
    pxCfgCliModelSubAdd,
    pxGattBearerStatus, pxNetworkIdMatch, pxNodeIdentityMatch, pxProxyFilterAddAddr,
    pxAdvSendStarted, pxAdvSendEnd,
    pxHealthCliFaultGet, pxHealthCliFaultClear, pxHealthCliFaultTest,
    pxFwUpdateCliGet, pxFwUpdateCliMetadataCheck, pxFwUpdateCliStart, pxFwUpdateCliUpdateGet, pxFwUpdateCliApply,
    pxFwUpdateCliCancel,
    pxBlobCliXferGet, pxBlobCliInfoGet, pxBlobCliXferStart, pxBlobCliXferCancel, pxBlobCliBlockStart,
    pxBlobCliChunkSend, pxBlobCliBlockGet,
};

// Null until pxInit has succeeded and again after pxDeinit. The table itself is constant and holds
// no state.
const BLEMesh_Gateway *pxGetGateway() { return stack ? &kGateway : nullptr; }

}  // namespace
}  // namespace blemesh

// The library's entry point, with C linkage so that it can be found under its plain name. The
// table is static: it can be fetched before pxInit, and the caller must not free it.
extern "C" const BLEMesh_Interface *BLEMesh_GetMeshInterface(void) { return &blemesh::kInterface; }
