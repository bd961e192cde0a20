#include "commands.h"
#include "ujo_yqakit_integration.h"

#include "tokens.h"

#include "ujo_osal.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstdlib>

namespace yqakittest {
namespace {

constexpr int kUnknown = -1;
constexpr size_t kLineSize = 1024;
constexpr int kTransports = 4;
constexpr long kStressMin = 10, kStressMax = 3000000;
constexpr uint32_t kStressPauseMs = 100;
constexpr uint32_t kStressStream = 1;


uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

double seconds() {
    ujoTime_spec_t now{};
    ujoTime_clockTime(1, &now);
    return static_cast<double>(now.seconds) + static_cast<double>(now.nanoseconds) / 1e9;
}

bool toInt(const std::string &text, long low, long high, long &out) {
    char *end = nullptr;
    out = strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && out >= low && out <= high;
}

const std::vector<KitCommands::Command> &KitCommands::table() {
    static const std::vector<Command> commands = {
        {"help", &KitCommands::help, "Print this help"},
        {"reg", &KitCommands::reg, "Register YQA client"},
        {"setclient", &KitCommands::setClient, "Select the current client (setclient 0|1)"},
        {"getclient", &KitCommands::getClient, "Print the current client"},
        {"dereg", &KitCommands::dereg, "Deregister the current YQA client"},
        {"get_peer_count", &KitCommands::peerCount, "Print the number of peers"},
        {"get", &KitCommands::get, "List the peers"},
        {"get_prod", &KitCommands::getWithProduct, "List the peers of a product type (get_prod 0-5)"},
        {"avail", &KitCommands::avail, "Private: Device Available (avail 01:23:45:67:89:AB)"},
        {"connect", &KitCommands::connect, "Connect a peer (connect [slot])"},
        {"disconnect", &KitCommands::disconnect, "Disconnect a peer (disconnect [slot])"},
        {"send", &KitCommands::send, "Send text to the current peer (send stream text)"},
        {"select", &KitCommands::select, "Select the current peer (select slot)"},
        {"stresstest", &KitCommands::stressTest, "Send packets to the current peer (stresstest count length)"},
        {"fw_info", &KitCommands::firmwareInformation, "Ask a peer for its firmware (fw_info [slot])"},
        {"fw_update", &KitCommands::firmwareUpdate, "Update a peer's firmware (fw_update [slot] [image] [name] [signature])"},
        {"integ", &KitCommands::integrationTests, "Run the kit's integration tests (integ -t cases -a address)"},
        {"dsc_start", &KitCommands::startDiscovery, "Start YQA Accessory discovery"},
        {"dsc_stop", &KitCommands::stopDiscovery, "Stop YQA Accessory discovery"},
        {"dsc_get", &KitCommands::getDiscovered, "Get the peer of a discovered accessory (dsc_get hash)"},
        {"bds_addmnf", &KitCommands::addManifestEntry, "Add a bulk data manifest entry (bds_addmnf category [metadata])"},
        {"bds_rmmnf", &KitCommands::removeManifestEntry, "Remove a bulk data manifest entry (bds_rmmnf category)"},
        {"bds_start", &KitCommands::startBulkTransfer, "Send a peer the data it asked for (bds_start slot size [block])"},
        {"bds_timedsend", &KitCommands::timedSend,
         "Send a peer 16000-byte transfers for a time (bds_timedsend slot seconds category)", "bds_timed_send"},
        {"bds_notify", &KitCommands::notifyBulkData, "Tell a peer of the first manifest entry's data (bds_notify slot)"},
        {"bdc_getmnf", &KitCommands::getManifest, "Get a peer's bulk data manifest (bdc_getmnf slot category [id])"},
        {"bdc_request", &KitCommands::requestTransfer, "Ask for a manifest entry's data (bdc_request slot index)"},
        {"bdc_complete", &KitCommands::completeTransfer, "Complete a transfer from a peer (bdc_complete slot [checksum])"},
        {"bdc_stop", &KitCommands::stopTransfer, "Stop a bulk data transfer from a peer (bdc_stop slot)"},
        {"diag_get", &KitCommands::diagnostics, "Ask a peer for its diagnostics (diag_get slot [type])"},
        {"diag_stop", &KitCommands::diagnostics, "Stop a peer's diagnostics (diag_stop slot [type])"},
        {"getFitnessData", &KitCommands::getFitnessData, "Get a peer's fitness data (getFitnessData slot token)"},
        {"stopFitnessData", &KitCommands::stopFitnessData, "Stop a peer's fitness data (stopFitnessData slot)"},
        {"syncFitnessSession", &KitCommands::syncFitnessSession,
         "Sync a fitness session (syncFitnessSession slot session-id sequence-id workout-state)"},
        {"startLiveFitnessData", &KitCommands::liveFitnessData,
         "Start live fitness data (startLiveFitnessData slot category...)"},
        {"stopLiveFitnessData", &KitCommands::liveFitnessData,
         "Stop live fitness data (stopLiveFitnessData slot category...)"},
        {"sub", &KitCommands::subscribeCategory, "Subscribe to a custom command category (sub category)"},
        {"unsub", &KitCommands::subscribeCategory, "Unsubscribe from a custom command category (unsub category)"},
        {"ccsend", &KitCommands::sendCustomCommand, "Send a custom command (ccsend slot category length digits)"},
        {"sendCloudPairingMsg", &KitCommands::sendCloudPairingMsg,
         "Send a cloud pairing message (sendCloudPairingMsg 1 hex | 2 text)"},
    };
    return commands;
}

KitCommands::~KitCommands() {
    for (int i = 0; i < kMaxClients; ++i) release(i);
}

KitCommands::ClientHold::ClientHold(KitCommands *owner, int index)
    : owner_(owner), index_(index), client_(owner->clients_[index]) {
    std::lock_guard<std::mutex> lock(owner_->holdMutex_);
    ++owner_->holds_[index_];
}

KitCommands::ClientHold::ClientHold(ClientHold &&other) noexcept
    : owner_(other.owner_), index_(other.index_), client_(other.client_) {
    other.owner_ = nullptr;
    other.client_ = nullptr;
}

KitCommands::ClientHold &KitCommands::ClientHold::operator=(ClientHold &&other) noexcept {
    if (this == &other) return *this;
    reset();
    owner_ = other.owner_;
    index_ = other.index_;
    client_ = other.client_;
    other.owner_ = nullptr;
    other.client_ = nullptr;
    return *this;
}

void KitCommands::ClientHold::reset() {
    if (owner_ == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(owner_->holdMutex_);
        --owner_->holds_[index_];
    }
    owner_->holdReleased_.notify_all();
    owner_ = nullptr;
    client_ = nullptr;
}

KitCommands::ClientHold KitCommands::holdLocked(ujoYqaKitClient_t *client) {
    if (client == nullptr) return ClientHold();
    for (int i = 0; i < kMaxClients; ++i)
        if (clients_[i] == client) return ClientHold(this, i);
    return ClientHold();
}

void KitCommands::release(int index) {
    ujoYqaKitClient_t *client = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        client = clients_[index];
        clients_[index] = nullptr;
    }
    if (client == nullptr) return;
    {
        std::unique_lock<std::mutex> lock(holdMutex_);
        holdReleased_.wait(lock, [&] { return holds_[index] == 0; });
    }
    {
        // A later client may come at the same address: nothing under way keeps this one.
        std::lock_guard<std::mutex> lock(mutex_);
        if (stress_.client == client) stress_ = Stress();
        if (bulkSend_.client == client) bulkSend_ = BulkSend();
        if (update_.client == client) update_ = Update();
    }
    ujoYqaKit_client_deinit(client);  // its callbacks have ended when this returns
}

void KitCommands::print(const char *format, ...) {
    char line[kLineSize];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    output_(line);
}

void KitCommands::run(const std::vector<std::string> &tokens) {
    if (tokens.empty()) return;
    for (const Command &command : table()) {
        if (tokens[0] != command.name) continue;
        const int result = (this->*command.handler)(tokens);
        if (result == kUnknown) {
            print("Unknown command");
        } else {
            print("%s %s", command.resultName ? command.resultName : command.name, result == 0 ? "success" : "failure");
        }
        print("Done");
        return;
    }
    print("Unknown command");
    print("Done");
}

int KitCommands::help(const std::vector<std::string> &) {
    print("Usage: yqakit_client_cli <command> [args]");
    print("list_t of commands:");
    print("    <command>          Description");
    print("    ---------          -----------");
    for (const Command &command : table()) print("    %-18s %s", command.name, command.description);
    print("    exit               : exit yqakit_client_cli");
    return 0;
}

ujoYqaKitClient_t *KitCommands::current() { return clients_[currentClient_]; }

const ujoYqaKitCallbacks_t &KitCommands::callbacks() {
    static const ujoYqaKitCallbacks_t table = {
        onClientState, onPeerState, onDataReceived, onDataSent,
        onFirmwareInformation, onComponentUpdateSent, onComponentUpdateConfirmed, onCommitConfirmed,
        onUpdatePreferences,
        onPeerDiscovered, onCustomCommandSent, onCustomCommandReceived,
        // bulk data server
        onManifestRequested, onBulkDataRequested, onBulkChunkSent, onBulkTransferCompleted,
        // bulk data client
        onManifestReceived, onTransferState, onBulkDataReceived, onDataNotified,
        // diagnostics
        onDiagnosticsReceived, onDiagnosticsAvailable,
        onCloudPairingMsgReceived, onCloudPairingMsgSent,
        onMetricsPushed, onMetricsMapUpdated,
        // fitness
        onFitnessDataReceived, onFitnessDataNotified, onFitnessDataResponse, onFitnessStopResult, onFitnessSyncResult,
        onFitnessSyncReceived, onFitnessLiveDataReceived, onFitnessLiveStartResult, onFitnessLiveStopResult,
        onFitnessLiveStopReceived};
    return table;
}

int KitCommands::reg(const std::vector<std::string> &) {
    int free = -1;
    for (int i = kMaxClients - 1; i >= 0; --i)
        if (clients_[i] == nullptr) free = i;
    if (free < 0) {
        print("Exceeds max number of clients");
        return 1;
    }
    ujoYqaKitClient_t *client = ujoYqaKit_client_init(&callbacks(), this);
    if (client == nullptr) return 1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clients_[free] = client;
        currentClient_ = free;
    }
    print("Registered: Client[%d]=%p", free, static_cast<void *>(client));
    ujoYqaKitPeer_t *peers[kPeerSlots] = {};
    const int count = ujoYqaKit_getPeers(client, peers, kPeerSlots);
    for (int i = 0; i < count; ++i) assign(peers[i]);
    bindCloudPairing(currentSlot_);
    return 0;
}

int KitCommands::setClient(const std::vector<std::string> &tokens) {
    long index = 0;
    if (tokens.size() < 2 || !toInt(tokens[1], 0, kMaxClients - 1, index)) {
        print("Invalid client index");
        return 1;
    }
    if (clients_[index] == nullptr) {
        print("Client is not registered");
        return 1;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);  // the callbacks read it
        currentClient_ = static_cast<int>(index);
    }
    print("setclient %d", currentClient_);
    bindFitness(currentSlot_);
    return 0;
}

int KitCommands::getClient(const std::vector<std::string> &) {
    print("Current client %d", currentClient_);
    for (int i = 0; i < kMaxClients; ++i) {
        if (clients_[i] != nullptr)
            print("Client %d Registered %p", i, static_cast<void *>(clients_[i]));
        else
            print("Client %d Unregistered", i);
    }
    return 0;
}

int KitCommands::dereg(const std::vector<std::string> &) {
    bool any = false;
    for (ujoYqaKitClient_t *client : clients_) any = any || client != nullptr;
    if (!any) {
        print("No client registered.");
        return 1;
    }
    if (current() == nullptr) {
        print("Client %d is already deregistered", currentClient_);
        return 1;
    }
    release(currentClient_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_.fill(nullptr);
        metricsMaps_.clear();  // their peers went with the slots
    }
    print("Deregistered");
    return 0;
}

int KitCommands::peerCount(const std::vector<std::string> &) {
    const int count = ujoYqaKit_getPeerCount(current());
    if (count < 0) return 1;
    print("count of peers=%d", count);
    return 0;
}

void KitCommands::describe(int slot, ujoYqaKitPeer_t *peer) {
    ujoYqaKitClient_t *c = current();
    std::string line = "PeerIdx=" + std::to_string(slot) + ", ";
    char buffer[64];
    snprintf(buffer, sizeof buffer, "Peer=%p, ", static_cast<void *>(peer));
    line += buffer;
    int state = 0, assistant = 0, setup = 0;
    char name[16] = {}, serial[20] = {}, type[22] = {};
    uint16_t product = 0, limit = 0;
    uint32_t features = 0, attributes = 0;
    ujoYqaKitFeatureProperty_t properties[YQAKIT_FEATURE_PROPERTIES] = {};
    auto field = [&](const char *label, bool ok, const std::string &value) {
        line += label;
        line += "=";
        if (ok) line += value;
    };
    field("State", ujoYqaKit_getPeerstate(c, peer, &state) == 0, std::to_string(state));
    line += ", ";
    field("Name", ujoYqaKit_getPeerName(c, peer, name) == 0, name);
    line += ", ";
    field("Serial Number", ujoYqaKit_getPeerserialNumber(c, peer, serial) == 0, serial);
    line += ", ";
    field("Device Type", ujoYqaKit_getPeerType(c, peer, type) == 0, type);
    line += ", ";
    field("Product", ujoYqaKit_getPeerProduct(c, peer, &product) == 0, std::to_string(product));
    line += ", ";
    const bool haveAttributes = ujoYqaKit_getPeerAttributes(c, peer, &attributes) == 0;
    snprintf(buffer, sizeof buffer, "0x%02x", attributes);
    field("Attributes", haveAttributes, buffer);
    line += ", ";
    const bool haveFeatures = ujoYqaKit_getPeerFeatures(c, peer, &features) == 0;
    snprintf(buffer, sizeof buffer, "0x%02x", features);
    field("Features", haveFeatures, buffer);
    line += ", ";
    // One number on the line: the first pair's property.
    const bool haveProperties = ujoYqaKit_getPeerFeatureProperties(c, peer, properties) == 0;
    snprintf(buffer, sizeof buffer, "0x%x", properties[0].property);
    field("Feature Properties", haveProperties, buffer);
    line += ", ";
    field("Transaction Limit", ujoYqaKit_getPeerTransactionLimit(c, peer, &limit) == 0, std::to_string(limit));
    line += ", ";
    field("Needs assistand override", ujoYqaKit_isAssistantOverrideNeeded(c, peer, &assistant) == 0,
          std::to_string(assistant));
    line += ", ";
    field("Needs setup", ujoYqaKit_isSetupNeeded(c, peer, &setup) == 0, std::to_string(setup));
    output_(line);
    for (int transport = 0; transport < kTransports; ++transport) {
        int supported = 0;
        if (ujoYqaKit_isPeerTransport(c, peer, transport, &supported) == 0)
            print("Transport %d support is %d", transport, supported);
    }
}

int KitCommands::get(const std::vector<std::string> &) {
    ujoYqaKitPeer_t *peers[kPeerSlots] = {};
    const int count = ujoYqaKit_getPeers(current(), peers, kPeerSlots);
    if (count < 0) return 1;
    for (int i = 0; i < count; ++i) describe(assign(peers[i]), peers[i]);
    return 0;
}

int KitCommands::getWithProduct(const std::vector<std::string> &tokens) {
    if (tokens.size() < 2) {
        print("Missing prod_type argument.");
        return 1;
    }
    constexpr long kLastProductType = 5;
    constexpr uint16_t kGenericProduct = 255;
    long type = 0;
    const uint16_t product = toInt(tokens[1], 0, kLastProductType, type) ? static_cast<uint16_t>(type) : kGenericProduct;
    ujoYqaKitPeer_t *peers[kPeerSlots] = {};
    const int count = ujoYqaKit_getPeersWithProductType(current(), product, peers, kPeerSlots);
    if (count < 0) return 1;
    for (int i = 0; i < count; ++i) {
        const int slot = assign(peers[i]);
        print("Peer=%p, PeerIdx=%d", static_cast<void *>(peers[i]), slot);
        describe(slot, peers[i]);
    }
    return 0;
}

int KitCommands::slotOf(ujoYqaKitPeer_t *peer) {
    for (int i = 0; i < kPeerSlots; ++i)
        if (slots_[i] == peer) return i;
    return -1;
}

int KitCommands::assign(ujoYqaKitPeer_t *peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int known = slotOf(peer);
    if (known >= 0) return known;
    for (int i = 0; i < kPeerSlots; ++i) {
        if (slots_[i] != nullptr) continue;
        slots_[i] = peer;
        print("Assign peer=%p to slot=%d", static_cast<void *>(peer), i);
        return i;
    }
    print("No available slot for peer=%p", static_cast<void *>(peer));
    return -1;
}

int KitCommands::slotArgument(const std::vector<std::string> &tokens, size_t at) {
    long slot = currentSlot_;
    if (tokens.size() > at && !toInt(tokens[at], 0, kPeerSlots - 1, slot)) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_[slot] != nullptr ? static_cast<int>(slot) : -1;
}

int KitCommands::avail(const std::vector<std::string> &tokens) {
    if (tokens.size() < 2) {
        print("Missing MAC address argument.");
        return 1;
    }
    std::array<uint8_t, 6> address{};
    if (!parseAddress(tokens[1], address)) {
        print("Input Mismatch - Address Format xx:xx:xx:xx:xx:xx");
        return 1;
    }
    long transport = 0;
    if (tokens.size() > 2 && !toInt(tokens[2], 0, kTransports - 1, transport)) {
        print("Invalid transport argument");
        return 1;
    }
    return ujoYqaKit_peerAvailable(current(), static_cast<int>(transport), address.data(), 0, nullptr);
}

ujoYqaKitPeer_t *KitCommands::peerAt(int slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_[slot];
}

int KitCommands::integrationTests(const std::vector<std::string> &tokens) {
    print("Start integration test");
    std::vector<std::string> words(tokens);
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    return yqakit_integration_tests_main(static_cast<int>(words.size()), argv.data());
}

int KitCommands::firmwareInformation(const std::vector<std::string> &tokens) {
    const int slot = slotArgument(tokens, 1);
    return slot < 0 ? 1 : ujoYqaKit_getFirmwareInformation(current(), peerAt(slot));
}

void KitCommands::onFirmwareInformation(void *context, ujoYqaKitPeer_t *peer, const ujoYqaKitFwInfo_t *info) {
    auto *self = static_cast<KitCommands *>(context);
    int slot = 0;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        slot = self->slotOf(peer);
    }
    self->print("FirmwareInformationUpdated: PeerIdx=%d, Version=%u, Name=%s, Locale=%s", slot, info->version,
                info->name, info->locale);
    for (int i = 0; i < info->count && i < YQAKIT_FW_MAX_COMPONENTS; ++i)
        self->print("FirmwareInformationUpdated: Index=%d, Version=%u, Name=%s", i, info->components[i].version,
                    info->components[i].name);
}

int KitCommands::connect(const std::vector<std::string> &tokens) {
    const int slot = slotArgument(tokens, 1);
    return slot < 0 ? 1 : ujoYqaKit_connect(current(), peerAt(slot));
}

int KitCommands::disconnect(const std::vector<std::string> &tokens) {
    const int slot = slotArgument(tokens, 1);
    return slot < 0 ? 1 : ujoYqaKit_disconnect(current(), peerAt(slot));
}

int KitCommands::send(const std::vector<std::string> &tokens) {
    long stream = 0;
    if (tokens.size() < 3 || !toInt(tokens[1], 0, 0xFFFF, stream)) {
        print("Missing argument(s).");
        return 1;
    }
    const std::string &text = tokens[2];
    if (text.empty()) {
        print("Zero length; doing nothing.");
        return 0;
    }
    const int slot = slotArgument(tokens, tokens.size());
    const int status = slot < 0 ? 1
                                : ujoYqaKit_sendData(current(), peerAt(slot), static_cast<uint32_t>(stream),
                                                     reinterpret_cast<const uint8_t *>(text.data()),
                                                     static_cast<uint16_t>(text.size()), nullptr);
    print(status == 0 ? "Send Request Successfully" : "Send Request Failed");
    return status;
}

int KitCommands::select(const std::vector<std::string> &tokens) {
    if (tokens.size() < 2) {
        print("Specify peer index to select");
        return 1;
    }
    long slot = 0;
    const bool number = toInt(tokens[1], 0, 0xFFFF, slot);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!number || slot >= kPeerSlots || slots_[slot] == nullptr) {
        print("Peer is not valid at slot=%ld, Remain at slot=%d", number ? slot : -1L, currentSlot_);
        return 1;
    }
    currentSlot_ = static_cast<int>(slot);
    print("Select PeerIdx=%d", currentSlot_);
    lock.unlock();
    bindCloudPairing(static_cast<int>(slot));
    bindFitness(static_cast<int>(slot));
    return 0;
}

int KitCommands::stressTest(const std::vector<std::string> &tokens) {
    long count = 0, length = 0;
    if (tokens.size() < 3 || !toInt(tokens[1], 1, 0xFFFFFFFFL, count) || !toInt(tokens[2], 0, 0x7FFFFFFFL, length)) {
        print("Missing argument(s).");
        return 1;
    }
    if (length < kStressMin || length > kStressMax) {
        print("Invalid Arg: Length must be between %ld and %ld", kStressMin, kStressMax);
        return 1;
    }
    const int slot = slotArgument(tokens, tokens.size());
    ujoYqaKitPeer_t *peer = slot < 0 ? nullptr : peerAt(slot);
    uint16_t limit = 0;
    if (peer == nullptr || ujoYqaKit_getPeerTransactionLimit(current(), peer, &limit) != 0 || limit < 4) {
        print("Invalid peer");
        return 1;
    }
    uint32_t first = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Stress &s = stress_;
        s = Stress();
        s.data.assign(static_cast<size_t>(length), 0);
        s.client = current();
        s.peer = peer;
        s.limit = limit;
        s.packets = static_cast<uint32_t>((length + limit - 1) / limit);
        for (uint32_t i = 0; i < s.packets; ++i) {
            uint8_t *p = s.data.data() + static_cast<size_t>(i) * limit;
            for (int b = 0; b < 4; ++b) p[b] = static_cast<uint8_t>(i >> (8 * b));
        }
        s.sending = s.receiving = true;
        // All but the last at once (as many as the count allows); a single packet is the last.
        first = s.packets == 1 ? 1 : static_cast<uint32_t>(std::min<long>(count, s.packets - 1));
        // The burst's packets are taken before they go out: a sent report
        // that comes back meanwhile goes on after them.
        s.next = first;
    }
    for (uint32_t i = 0; i < first; ++i)
        if (!sendStressPacket(i)) return 1;
    return 0;
}

bool KitCommands::sendStressPacket(uint32_t index) {
    ClientHold client;
    ujoYqaKitPeer_t *peer = nullptr;
    const uint8_t *bytes = nullptr;
    uint16_t length = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Stress &s = stress_;
        if (!s.sending || index >= s.packets) return false;
        const size_t at = static_cast<size_t>(index) * s.limit;
        length = static_cast<uint16_t>(std::min<size_t>(s.limit, s.data.size() - at));
        bytes = s.data.data() + at;
        client = holdLocked(s.client);
        peer = s.peer;
    }
    const double start = seconds();
    const int status = ujoYqaKit_sendData(client.get(), peer, kStressStream, bytes, length, nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    stress_.sendSeconds += seconds() - start;
    if (status != 0) {
        stress_.sending = false;
        return false;
    }
    // Done when every packet went out, whichever thread sent the last one.
    if (++stress_.sent == stress_.packets) {
        print("Stress test: Packets Sent = %u, Transmission time = %f\n", stress_.packets, stress_.sendSeconds);
        stress_.sending = false;
    }
    return true;
}

// After each sent report: a pause, then the next packet.
void KitCommands::stressSent() {
    uint32_t next = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stress_.sending || stress_.next >= stress_.packets) return;
        next = stress_.next++;
    }
    ujoThread_delay(kStressPauseMs);
    sendStressPacket(next);
}

bool KitCommands::stressReceived(const uint8_t *data, uint16_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    Stress &s = stress_;
    if (!s.receiving || length < 4) return false;
    const uint32_t index = le32(data);
    for (uint32_t lost = s.expected; lost < index; ++lost) print("Stress test: Packet %u Lost", lost);
    s.expected = index + 1;
    ++s.received;
    if (index + 1 >= s.packets) {
        print("Stress test: Last Packet Received, Total Received Packets = %u", s.received);
        s.receiving = false;
    }
    return true;
}

// ---- kit callbacks (the kit's thread) ------------------------------------------

void KitCommands::onClientState(void *context, int state) {
    auto *self = static_cast<KitCommands *>(context);
    self->print("ClientStateChanged: new state=%d", state);
    if (state != YQAKIT_CLIENT_CONNECTED) self->stopStress();
}

void KitCommands::stopStress() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stress_.sending && !stress_.receiving) return;
    print("Stress test: Stopping test");
    stress_.sending = stress_.receiving = false;
}

// A peer that (re)connects or leaves ends the transfers and the update
// under way with it.
void KitCommands::clearPeerContext(ujoYqaKitPeer_t *peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bulkSend_.peer == peer) bulkSend_ = BulkSend();
    if (timed_.peer == peer) timed_ = Timed();
    if (update_.peer == peer) update_ = Update();
}

void KitCommands::onPeerState(void *context, ujoYqaKitPeer_t *peer, int state) {
    auto *self = static_cast<KitCommands *>(context);
    int slot = self->assign(peer);
    switch (state) {
    case YQAKIT_PEER_INVALID: {
        self->print("PeerStateChanged: new state=INVALID, PeerIdx=%d", slot);
        std::lock_guard<std::mutex> lock(self->mutex_);
        if (slot >= 0) {
            self->slots_[slot] = nullptr;
            self->metricsMaps_.erase(peer);
            self->print("Remove peer=%p at slot=%d", static_cast<void *>(peer), slot);
        } else {
            self->print("Peer=%p not assigned, unable to remove.", static_cast<void *>(peer));
        }
        break;
    }
    case YQAKIT_PEER_AVAILABLE:
    {
        self->print("PeerStateChanged: new state=AVAILABLE, PeerIdx=%d", slot);
        std::array<ClientHold, kMaxClients> clients;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            for (int i = 0; i < kMaxClients; ++i) clients[i] = self->holdLocked(self->clients_[i]);
        }
        for (const ClientHold &client : clients)
            if (client.get() != nullptr) ujoYqaKit_connect(client.get(), peer);
        break;
    }
    case YQAKIT_PEER_DISCONNECTED:
        self->print("PeerStateChanged: new state=DISCONNECTED, PeerIdx=%d", slot);
        self->clearPeerContext(peer);
        self->stopStress();
        break;
    case YQAKIT_PEER_CONNECTED:
        self->print("PeerStateChanged: new state=CONNECTED, PeerIdx=%d", slot);
        self->clearPeerContext(peer);
        {
            ClientHold client;
            {
                std::lock_guard<std::mutex> lock(self->mutex_);
                client = self->holdLocked(self->current());
            }
            if (client.get() != nullptr) ujoYqaKit_fitnessSetClient(client.get(), peer);
        }
        break;
    default:
        break;
    }
}

void KitCommands::onDataReceived(void *context, ujoYqaKitPeer_t *peer, uint32_t stream, const uint8_t *data,
                                 uint16_t length) {
    auto *self = static_cast<KitCommands *>(context);
    int slot = 0;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        slot = self->slotOf(peer);
    }
    if (self->stressReceived(data, length)) return;
    const std::string text(reinterpret_cast<const char *>(data), length);
    self->print("DataReceived: Length=%d, PeerIdx=%d, Stream=%u Data=%s", length, slot, stream, text.c_str());
}

void KitCommands::onDataSent(void *context, ujoYqaKitPeer_t *, int status, void *sendContext) {
    auto *self = static_cast<KitCommands *>(context);
    bool stressing = false;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        stressing = self->stress_.sending;
    }
    if (stressing) {
        self->stressSent();
        return;
    }
    self->print("DataSent: Status=%d, Context = %p", status, sendContext);
}

}  // namespace yqakittest
