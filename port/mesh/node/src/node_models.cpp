/*
 * Answers the access messages sent to one simulated mesh node. The public entry is handle, which
 * picks a handler by the key that protected the message and then by opcode; the handler checks
 * length and values, changes state and builds the answer. Key, binding and model tables are
 * shared: config fills the keys and bindings, and the application handlers stay silent until their
 * model is bound to the key the message came with. Relay state, group subscriptions and
 * application keys are also passed to the engine, so both sides have to be updated together.
 */
#include "node_models.h"

#include <algorithm>

namespace blemesh {
namespace node {
namespace {

// Configuration messages and their status answers.
constexpr uint32_t kAppKeyAdd = 0x00, kAppKeyStatus = 0x8003;
// Opcodes below 0x80 travel as one byte and those from 0x8000 as two, which is why the values here
// have such different sizes.
constexpr uint32_t kCompositionGet = 0x8008, kCompositionStatus = 0x02;
constexpr uint32_t kModelAppBind = 0x803d, kModelAppStatus = 0x803e;
constexpr uint32_t kModelSubAdd = 0x801b, kModelSubStatus = 0x801f;
constexpr uint32_t kModelPubSet = 0x03, kModelPubStatus = 0x8019;
constexpr uint32_t kRelayGet = 0x8026, kRelaySet = 0x8027, kRelayStatus = 0x8028;
constexpr uint32_t kBeaconGet = 0x800a, kBeaconSet = 0x800b, kBeaconStatus = 0x800c;
constexpr uint32_t kGattProxyGet = 0x8012, kGattProxySet = 0x8013, kGattProxyStatus = 0x8014;
constexpr uint32_t kNodeIdentityGet = 0x8046, kNodeIdentitySet = 0x8047, kNodeIdentityStatus = 0x8048;
constexpr uint32_t kNodeReset = 0x8049, kNodeResetStatus = 0x804a;
constexpr uint32_t kHealthFaultStatus = 0x05, kHealthFaultClear = 0x802f, kHealthFaultClearUnack = 0x8030,
                   kHealthFaultTest = 0x8032, kHealthFaultTestUnack = 0x8033;
constexpr uint32_t kOnOffGet = 0x8201, kOnOffSet = 0x8202, kOnOffSetUnack = 0x8203, kOnOffStatus = 0x8204;

// Status codes of the configuration server.
constexpr uint8_t kSuccess = 0x00, kInvalidAddress = 0x01, kInvalidModel = 0x02, kInvalidAppKey = 0x03,
                  kInvalidNetKey = 0x04, kKeyIndexStored = 0x06, kCannotSet = 0x0f;

// Mesh parameters are little endian: bytes 34 12 read as 0x1234. There is no bounds check, so
// callers test the length first.
uint16_t le16(const Bytes &p, size_t at) { return uint16_t(p[at] | p[at + 1] << 8); }
void putLe16(Bytes &out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// A model identifier of 2 (SIG) or 4 (company, model) bytes at `at`, to the
// end of the message. Vendor models keep the company in the high half.
bool modelId(const Bytes &p, size_t at, uint32_t &out) {
    // The remaining length alone tells the two forms apart, so the identifier has to be the last
    // field and trailing bytes make the message malformed.
    if (p.size() == at + 2) {
        out = le16(p, at);
        return true;
    }
    if (p.size() == at + 4) {
        // With the default platform company, bytes fe ff 00 fe give 0xfffe in the high half and
        // 0xfe00 in the low half: 0xfffefe00. The same packing is used by hasModel, the bindings
        // and vendor.
        out = uint32_t(le16(p, at)) << 16 | le16(p, at + 2);
        return true;
    }
    return false;
}

// Configuration status answers share one shape: the code first, then the request fields repeated
// so the sender can match them. Index -1 sends the answer under the device key.
Answer status(uint32_t opcode, uint8_t code, const Bytes &echo) {
    Bytes params{code};
    params.insert(params.end(), echo.begin(), echo.end());
    return {opcode, params, -1};
}

}  // namespace

// Builds into a local copy, so an unknown name leaves the caller's composition untouched. The
// vendor models are added after the branches and so belong to all three profiles.
bool profileComposition(const std::string &name, Composition &out) {
    Composition c;
    c.sigModels = {kModelConfigServer, kModelHealthServer, kModelOnOffServer, 0x1300, 0x1303, 0x1307};
    if (name == "switch") {
        c.companyId = 0x0211;
        c.productId = 0x0503;
    } else if (name == "lpn") {
        c.companyId = kPlatformCompanyId;
        c.productId = 0x0101;
        c.features = 0x0008;  // low power
        // Replaces the default list. Without the OnOff model, hasModel fails and onOffServer never
        // answers on this profile.
        c.sigModels = {kModelConfigServer, kModelHealthServer};
    } else if (name == "generic") {
        c.companyId = kPlatformCompanyId;
        c.productId = 0x0001;
    } else {
        return false;
    }
    c.vendorModels = {{kPlatformCompanyId, kVendorFirmwareUpdate}, {kPlatformCompanyId, kVendorBlobTransfer}};
    out = c;
    return true;
}

// Five 16-bit header fields, then the element: location, the two model counts and the models. The
// generic profile takes 10 + 2 + 2 + 6 * 2 + 2 * 4 = 34 bytes. Each count is a single byte, so
// neither list may exceed 255 entries.
Bytes encodeCompositionPage0(const Composition &c) {
    Bytes out;
    for (uint16_t v : {c.companyId, c.productId, c.versionId, c.replayListSize, c.features}) putLe16(out, v);
    putLe16(out, 0);  // location of the single element
    out.push_back(uint8_t(c.sigModels.size()));
    out.push_back(uint8_t(c.vendorModels.size()));
    for (uint16_t m : c.sigModels) putLe16(out, m);
    for (const auto &v : c.vendorModels) {
        putLe16(out, v.first);
        putLe16(out, v.second);
    }
    return out;
}

NodeModels::NodeModels(MeshEngine &engine, Composition composition)
    : engine_(engine), composition_(std::move(composition)) {}

// Used both when a key arrives by message and when saved state is loaded. The map serves the
// checks in config and the saved state, the engine gets its own registration; updating just one
// would let them disagree.
void NodeModels::restoreAppKey(uint16_t index, const Key &key) {
    appKeys_[index] = key;
    engine_.addAppKey(index, key);
}

// Values up to 0xffff are looked up as SIG models, larger ones as company and model packed into 32
// bits.
bool NodeModels::hasModel(uint32_t model) const {
    if (model <= 0xffff) {
        for (uint16_t m : composition_.sigModels)
            if (m == model) return true;
        return false;
    }
    for (const auto &v : composition_.vendorModels)
        if ((uint32_t(v.first) << 16 | v.second) == model) return true;
    return false;
}

// An unknown mode is refused and the current one stays in force.
bool NodeModels::setFault(const std::string &mode) {
    if (mode != "" && mode != "mute" && mode != "error") return false;
    scripted_ = mode;
    return true;
}

// The order of the tests matters. A reset or muted node says nothing at all, scripted errors come
// before any state change, and device key messages go to config whatever their opcode. What is
// left was sent under an application key.
std::optional<Answer> NodeModels::handle(const AccessMessage &m, std::vector<std::string> &events) {
    if (reset_ || scripted_ == "mute") return std::nullopt;
    // A configuration request with a status answer gets "cannot set".
    static const std::map<uint32_t, uint32_t> kStatusOf = {
        {kAppKeyAdd, kAppKeyStatus}, {kModelAppBind, kModelAppStatus}, {kModelSubAdd, kModelSubStatus},
        {kModelPubSet, kModelPubStatus}};
    // Just these four opcodes are diverted by the error mode; other device key requests are still
    // carried out normally.
    auto failing = kStatusOf.find(m.opcode);
    if (scripted_ == "error" && m.deviceKey && failing != kStatusOf.end())
        return status(failing->second, kCannotSet, m.params);
    if (m.deviceKey) return config(m, events);
    // Three-byte opcodes are vendor opcodes, and they are the only ones above 0xffff.
    if (m.opcode > 0xffff) return vendor(m);
    // The range also takes in 0x8031, which has no constant here: health changes nothing for it
    // and answers with the current faults.
    if (m.opcode >= kHealthFaultClear && m.opcode <= kHealthFaultTestUnack) return health(m, events);
    return onOffServer(m, events);
}

// Two kinds of refusal are kept apart. A malformed message, by length or by a value out of range,
// gets no answer, while a well-formed request that names an unknown address, model or key gets a
// status with the matching code. Get and Set pairs share a case, so a Set is answered with the
// state it has just stored.
std::optional<Answer> NodeModels::config(const AccessMessage &m, std::vector<std::string> &events) {
    const Bytes &p = m.params;
    const uint16_t element = engine_.config().address;
    switch (m.opcode) {
    case kAppKeyAdd: {
        // Three bytes of packed indexes and a 16-byte key.
        if (p.size() != 19) return std::nullopt;
        const Bytes indexes(p.begin(), p.begin() + 3);
        // Two 12-bit indexes share three bytes. For 23 61 45 the network index takes 0x23 and the
        // low nibble 1, giving 0x123; the application index takes the high nibble 6 and 0x45,
        // giving 0x456.
        const uint16_t netIndex = uint16_t(p[0] | (p[1] & 0x0f) << 8);
        const uint16_t appIndex = uint16_t(p[1] >> 4 | p[2] << 4);
        Key key{};
        std::copy(p.begin() + 3, p.end(), key.begin());
        if (netIndex != engine_.config().netKeyIndex) return status(kAppKeyStatus, kInvalidNetKey, indexes);
        auto it = appKeys_.find(appIndex);
        // Sending the same key again succeeds, so a repeated request does no harm. A different key
        // under a used index is refused and the stored one stays.
        if (it != appKeys_.end() && it->second != key) return status(kAppKeyStatus, kKeyIndexStored, indexes);
        restoreAppKey(appIndex, key);
        events.push_back("appkey " + std::to_string(appIndex));
        return status(kAppKeyStatus, kSuccess, indexes);
    }
    case kModelAppBind: {
        uint32_t model = 0;
        // Element address, key index, then the model at offset 4: only 6 or 8 bytes get through.
        if (p.size() < 6 || !modelId(p, 4, model)) return std::nullopt;
        const uint16_t address = le16(p, 0), appIndex = le16(p, 2);
        const Bytes echo(p.begin(), p.end());
        // The first failing check decides the code: address, then model, then key.
        if (address != element) return status(kModelAppStatus, kInvalidAddress, echo);
        if (!hasModel(model)) return status(kModelAppStatus, kInvalidModel, echo);
        if (!appKeys_.count(appIndex)) return status(kModelAppStatus, kInvalidAppKey, echo);
        bindings_.insert({model, appIndex});
        events.push_back("bind " + std::to_string(model) + " " + std::to_string(appIndex));
        return status(kModelAppStatus, kSuccess, echo);
    }
    case kModelSubAdd: {
        uint32_t model = 0;
        if (p.size() < 6 || !modelId(p, 4, model)) return std::nullopt;
        const uint16_t address = le16(p, 0), group = le16(p, 2);
        const Bytes echo(p.begin(), p.end());
        // 0xffff addresses all nodes and cannot be subscribed to, so it is refused together with
        // addresses that are not groups.
        if (address != element || !isGroup(group) || group == 0xffff) return status(kModelSubStatus, kInvalidAddress, echo);
        if (!hasModel(model)) return status(kModelSubStatus, kInvalidModel, echo);
        // The set keeps which model asked, while the engine is told just the group address.
        subscriptions_.insert({model, group});
        engine_.subscribe(group);
        events.push_back("subscribe " + std::to_string(model) + " " + std::to_string(group));
        return status(kModelSubStatus, kSuccess, echo);
    }
    case kModelPubSet: {
        uint32_t model = 0;
        // The model follows nine bytes of settings, so the valid lengths are 11 and 13.
        if (p.size() < 11 || !modelId(p, 9, model)) return std::nullopt;
        const Bytes echo(p.begin(), p.end());
        if (le16(p, 0) != element) return status(kModelPubStatus, kInvalidAddress, echo);
        if (!hasModel(model)) return status(kModelPubStatus, kInvalidModel, echo);
        // The key index is the low 12 bits of the field; the bits above it hold flags. A field of
        // 0x1001 refers to key 1.
        if (!appKeys_.count(uint16_t(le16(p, 4) & 0x0fff))) return status(kModelPubStatus, kInvalidAppKey, echo);
        // Keeps the seven bytes between the element address and the model, starting with the
        // publish address, and replaces an earlier publication of that model.
        publications_[model] = Bytes(p.begin() + 2, p.begin() + 9);
        events.push_back("publish " + std::to_string(model) + " " + std::to_string(le16(p, 2)));
        return status(kModelPubStatus, kSuccess, echo);
    }
    case kCompositionGet: {
        // The byte is the requested page. Its value is not looked at, because page 0 is the answer
        // to any request.
        if (p.size() != 1) return std::nullopt;
        Bytes data{0x00};  // only page 0 exists
        const Bytes page = encodeCompositionPage0(composition_);
        data.insert(data.end(), page.begin(), page.end());
        return Answer{kCompositionStatus, data, -1};
    }
    case kRelayGet:
    case kRelaySet: {
        if (m.opcode == kRelaySet) {
            if (p.size() != 2 || p[0] > 1) return std::nullopt;
            engine_.setRelay(p[0] == 1);
            relayRetransmit_ = p[1];
            events.push_back(std::string("relay ") + (p[0] ? "1" : "0"));
        } else if (!p.empty()) {
            return std::nullopt;
        }
        // The on/off state is read back from the engine, which owns it; the retransmit byte is
        // kept here and merely reported.
        return Answer{kRelayStatus, {uint8_t(engine_.relay() ? 1 : 0), relayRetransmit_}, -1};
    }
    case kBeaconGet:
    case kBeaconSet:
        if (m.opcode == kBeaconSet) {
            if (p.size() != 1 || p[0] > 1) return std::nullopt;
            beacon_ = p[0];
        } else if (!p.empty()) {
            return std::nullopt;
        }
        return Answer{kBeaconStatus, {beacon_}, -1};
    case kGattProxyGet:
    case kGattProxySet:
        if (m.opcode == kGattProxySet) {
            if (p.size() != 1 || p[0] > 1) return std::nullopt;
            gattProxy_ = p[0];
        } else if (!p.empty()) {
            return std::nullopt;
        }
        return Answer{kGattProxyStatus, {gattProxy_}, -1};
    case kNodeIdentityGet:
    case kNodeIdentitySet: {
        // A network key index of two bytes, plus the new state for a Set.
        const size_t want = m.opcode == kNodeIdentitySet ? 3 : 2;
        if (p.size() != want) return std::nullopt;
        const uint16_t netIndex = uint16_t(le16(p, 0) & 0x0fff);
        if (netIndex != engine_.config().netKeyIndex)
            return status(kNodeIdentityStatus, kInvalidNetKey, {p[0], p[1], 0x00});
        if (m.opcode == kNodeIdentitySet) {
            if (p[2] > 1) return std::nullopt;
            nodeIdentity_ = p[2];
            events.push_back(std::string("identity ") + (p[2] ? "1" : "0"));
        }
        return status(kNodeIdentityStatus, kSuccess, {p[0], p[1], nodeIdentity_});
    }
    case kNodeReset:
        if (!p.empty()) return std::nullopt;
        // Only the flag is set; keys and bindings stay in their tables. As handle tests the flag
        // on entry, this reset still gets its answer and later messages get none. The owner learns
        // of it through resetRequested.
        reset_ = true;
        events.push_back("reset");
        return Answer{kNodeResetStatus, {}, -1};
    default: return std::nullopt;
    }
}

void NodeModels::addFault(uint8_t code) {
    // Zero means no fault and is dropped, as is a code already listed, so each fault is reported
    // once, in order of arrival.
    if (code != 0 && std::find(faults_.begin(), faults_.end(), code) == faults_.end()) faults_.push_back(code);
}

// Clear and test requests take effect before the unacknowledged forms leave without an answer.
// Both forms therefore change the same state and differ only in the reply.
std::optional<Answer> NodeModels::health(const AccessMessage &m, std::vector<std::string> &events) {
    if (!hasModel(kModelHealthServer) || !bound(kModelHealthServer, m.appKeyIndex)) return std::nullopt;
    const Bytes &p = m.params;
    const bool isTest = m.opcode == kHealthFaultTest || m.opcode == kHealthFaultTestUnack;
    // A test request has the test number in front of the company identifier, which moves the
    // latter from offset 0 to 1.
    const size_t companyAt = isTest ? 1 : 0;
    // A negative value means no override was set; the field is an int so that all 16-bit
    // identifiers remain usable.
    const uint16_t company = healthCompany_ >= 0 ? uint16_t(healthCompany_) : composition_.companyId;
    if (p.size() != companyAt + 2 || le16(p, companyAt) != company) return std::nullopt;
    if (m.opcode == kHealthFaultClear || m.opcode == kHealthFaultClearUnack) {
        // The event is raised only if there was something to clear.
        if (!faults_.empty()) events.push_back("faults cleared");
        faults_.clear();
    } else if (isTest) {
        if (p[0] != 0) return std::nullopt;  // only the standard test exists
        testId_ = p[0];
    }
    if (m.opcode == kHealthFaultClearUnack || m.opcode == kHealthFaultTestUnack) return std::nullopt;
    // Test number, company, then one byte per fault: test 0, company 0x0211 and fault 1 give 00 11
    // 02 01.
    Bytes status{testId_};
    putLe16(status, company);
    status.insert(status.end(), faults_.begin(), faults_.end());
    return Answer{kHealthFaultStatus, status, int(m.appKeyIndex)};
}

std::optional<Answer> NodeModels::vendor(const AccessMessage &m) {
    // The opcode byte is on top and the company follows with its low byte first. For 0xd0feff the
    // company is 0xfffe, and the low six bits of 0xd0 give operation 0x10.
    const uint16_t company = uint16_t((m.opcode & 0xff) << 8 | (m.opcode >> 8 & 0xff));
    if (company != kPlatformCompanyId) return std::nullopt;
    const uint8_t op = uint8_t(m.opcode >> 16 & 0x3f);
    // The two models share the company's opcode space: firmware update from 0x10.
    const bool firmware = op >= kFwInfoGet;
    const uint32_t model = uint32_t(kPlatformCompanyId) << 16 | (firmware ? kVendorFirmwareUpdate : kVendorBlobTransfer);
    // The server must be installed, the model listed in the composition and bound to this key;
    // otherwise the message is ignored.
    if ((firmware ? !firmware_ : !blob_) || !hasModel(model) || !bound(model, m.appKeyIndex)) return std::nullopt;
    const auto answer = firmware ? firmware_->handle(op, m.params) : blob_->handle(op, m.params);
    if (!answer) return std::nullopt;
    // The reply goes out under the application key the request used.
    return Answer{vendorOpcode(answer->first, company), answer->second, int(m.appKeyIndex)};
}

std::optional<Answer> NodeModels::onOffServer(const AccessMessage &m, std::vector<std::string> &events) {
    if (!hasModel(kModelOnOffServer) || !bound(kModelOnOffServer, m.appKeyIndex)) return std::nullopt;
    const Bytes &p = m.params;
    switch (m.opcode) {
    case kOnOffGet:
        if (!p.empty()) return std::nullopt;
        break;
    case kOnOffSet:
    case kOnOffSetUnack:
        // OnOff, TID, and optionally transition time and delay together.
        if ((p.size() != 2 && p.size() != 4) || p[0] > 1) return std::nullopt;
        // Compared before the assignment below, so setting the present state again raises no
        // event.
        if (onOff_ != (p[0] == 1)) events.push_back(std::string("onoff ") + (p[0] ? "1" : "0"));
        onOff_ = p[0] == 1;
        // Leaves only after the state has changed; the acknowledged form goes on to the status
        // shared with Get.
        if (m.opcode == kOnOffSetUnack) return std::nullopt;
        break;
    default: return std::nullopt;
    }
    return Answer{kOnOffStatus, {uint8_t(onOff_ ? 1 : 0)}, int(m.appKeyIndex)};
}

}  // namespace node
}  // namespace blemesh
