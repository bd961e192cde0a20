// The models of a simulated node: configuration server (keys, bindings,
// subscriptions, publication, relay, beacon, proxy, composition, reset) and
// a Generic OnOff server. Each access message in, at most one answer out.
#ifndef BLEMESH_NODE_MODELS_H
#define BLEMESH_NODE_MODELS_H

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <memory>

#include "blob_server.h"
#include "firmware_server.h"
#include "mesh_engine.h"

namespace blemesh {
namespace node {

// The company of the platform's own vendor models and low-power node; the
// device maker sets its Bluetooth SIG company identifier here.
#ifndef BLEMESH_PLATFORM_COMPANY_ID
#define BLEMESH_PLATFORM_COMPANY_ID 0xfffe  // not 0xffff, which marks SIG models
#endif
constexpr uint16_t kPlatformCompanyId = BLEMESH_PLATFORM_COMPANY_ID;

// SIG models and the platform's vendor models.
constexpr uint16_t kModelConfigServer = 0x0000;
constexpr uint16_t kModelHealthServer = 0x0002;
constexpr uint16_t kModelOnOffServer = 0x1000;
constexpr uint16_t kVendorFirmwareUpdate = 0xfe00;
constexpr uint16_t kVendorBlobTransfer = 0xff00;

struct Composition {
    uint16_t companyId = 0;
    uint16_t productId = 0;
    uint16_t versionId = 1;
    uint16_t replayListSize = 32;
    uint16_t features = 0x0003;  // relay and proxy
    std::vector<uint16_t> sigModels;
    std::vector<std::pair<uint16_t, uint16_t>> vendorModels;  // (company, model)
};

// "switch" (company 0x0211, product 0x0503), "lpn" (the platform's
// low-power node, product 0x0101) or "generic"; false for another name.
bool profileComposition(const std::string &name, Composition &out);
Bytes encodeCompositionPage0(const Composition &c);

struct Answer {
    uint32_t opcode;
    Bytes params;
    int appKeyIndex;  // -1: device key
};

class NodeModels {
public:
    NodeModels(MeshEngine &engine, Composition composition);

    // The answer to `message`, if it gets one. `events` receives a line per
    // state change ("appkey 0", "onoff 1", "reset", ...).
    std::optional<Answer> handle(const AccessMessage &message, std::vector<std::string> &events);

    bool onOff() const { return onOff_; }
    // Whether the proxy advertises node identity instead of the network ID.
    bool nodeIdentity() const { return nodeIdentity_ == 1; }
    // Scripted faults: "mute" answers nothing, "error" answers every
    // configuration request with status 0x0F (cannot set); "" is normal.
    bool setFault(const std::string &mode);
    bool resetRequested() const { return reset_; }
    bool muted() const { return scripted_ == "mute"; }
    const std::map<uint16_t, Key> &appKeys() const { return appKeys_; }
    bool bound(uint32_t model, uint16_t appKeyIndex) const { return bindings_.count({model, appKeyIndex}) != 0; }
    void restoreAppKey(uint16_t index, const Key &key);
    void restoreBinding(uint32_t model, uint16_t appKeyIndex) { bindings_.insert({model, appKeyIndex}); }
    void restoreOnOff(bool on) { onOff_ = on; }
    void restoreSubscription(uint32_t model, uint16_t group) {
        subscriptions_.insert({model, group});
        engine_.subscribe(group);
    }
    const std::set<std::pair<uint32_t, uint16_t>> &bindings() const { return bindings_; }
    // Health server: faults that Fault Get reports until cleared.
    void addFault(uint8_t code);
    // The company identifier the health server answers for (by default the
    // node's own, from its composition).
    void setHealthCompany(uint16_t company) { healthCompany_ = company; }
    const std::vector<uint8_t> &faults() const { return faults_; }
    // The BLOB transfer server behind vendor model 0xFF00 (none: not served).
    void setBlobServer(std::unique_ptr<BlobServer> server) { blob_ = std::move(server); }
    // The firmware update server behind vendor model 0xFE00 (none: not served).
    void setFirmwareServer(std::unique_ptr<FirmwareServer> server) { firmware_ = std::move(server); }
    FirmwareServer *firmwareServer() { return firmware_.get(); }

private:
    std::optional<Answer> config(const AccessMessage &m, std::vector<std::string> &events);
    std::optional<Answer> onOffServer(const AccessMessage &m, std::vector<std::string> &events);
    std::optional<Answer> vendor(const AccessMessage &m);
    std::optional<Answer> health(const AccessMessage &m, std::vector<std::string> &events);
    bool hasModel(uint32_t model) const;

    MeshEngine &engine_;
    Composition composition_;
    std::map<uint16_t, Key> appKeys_;
    std::set<std::pair<uint32_t, uint16_t>> bindings_;  // (model, app key index)
    std::set<std::pair<uint32_t, uint16_t>> subscriptions_;
    std::map<uint32_t, Bytes> publications_;
    uint8_t beacon_ = 1;
    uint8_t gattProxy_ = 1;
    uint8_t relayRetransmit_ = 0;
    bool onOff_ = false;
    bool reset_ = false;
    std::unique_ptr<BlobServer> blob_;
    std::unique_ptr<FirmwareServer> firmware_;
    std::vector<uint8_t> faults_;
    uint8_t testId_ = 0;
    int healthCompany_ = -1;
    uint8_t nodeIdentity_ = 0;
    std::string scripted_;
};

}  // namespace node
}  // namespace blemesh

#endif
