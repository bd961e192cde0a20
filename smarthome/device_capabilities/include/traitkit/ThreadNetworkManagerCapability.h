/* The Thread network manager capability's vocabulary: the credentials a
 * "SetNetwork" request carries, the network a "DeleteNetwork" request
 * names and the answers and events report, the channels a device asks
 * networks for, their JSON forms, and the capability's properties and bus
 * schema. Texts are kept exactly as they arrive. */
#ifndef TRAITKIT_THREAD_NETWORK_MANAGER_CAPABILITY_H
#define TRAITKIT_THREAD_NETWORK_MANAGER_CAPABILITY_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hearthbase/JsonValue.h"
#include "palloxbus/ObjectDictionary.h"
#include "traitkit/CommonCapabilityProperties.h"
#include "traitkit/Schema.h"
#include "traitkit_export.h"

namespace smarthome {

struct TRAITKIT_EXPORT ThreadNetworkCredential {
    static constexpr uint32_t kDefaultPriority = 100;

    std::string networkName;
    std::string networkKey;
    std::string commissioningCredential;
    std::string pskc;
    std::string extendedPanId;
    std::string panId;
    uint32_t channelMask = 0;
    uint8_t channel = 0;
    uint32_t priority = kDefaultPriority;

    // One element of a "credentials" array; false, with `record` untouched,
    // when a required member is missing or of the wrong kind. The channel
    // mask's decimal digits are read as hexadecimal ones.
    static bool fromJson(const JsonValue& value, ThreadNetworkCredential& record);
};

struct TRAITKIT_EXPORT ThreadNetwork {
    std::string networkName;
    std::string extendedPanId;
    std::string panId;

    // False, with `record` untouched, unless the three members are texts.
    static bool fromJson(const JsonValue& value, ThreadNetwork& record);
    // {"threadNetwork":{"networkName":..,"panId":..,"extendedPanId":..}}
    static std::unique_ptr<pallox::outreach::ObjectDictionary> toJson(const ThreadNetwork& network);
    // {"threadNetworks":[{"networkName":..,"panId":..,"extendedPanId":..},..]}
    static std::unique_ptr<pallox::outreach::ObjectDictionary> toJsonArray(const std::vector<ThreadNetwork>& networks);
};

struct TRAITKIT_EXPORT PreferredChannels {
    std::vector<uint8_t> channels;

    // {"preferredChannels":[..]}
    std::shared_ptr<pallox::outreach::ObjectDictionary> toJson() const;
};

class TRAITKIT_EXPORT ThreadNetworkManagerCapability {
public:
    static constexpr const char* kSetNetwork = "SetNetwork";
    static constexpr const char* kSetWaitTime = "SetWaitTime";
    static constexpr const char* kDeleteNetwork = "DeleteNetwork";
    static constexpr const char* kGetNetworks = "GetNetworks";
    static constexpr const char* kNetworksReport = "NetworksReport";

    class TRAITKIT_EXPORT Property {
    public:
        // "Orlin.Thread.NetworkManager" 1, nothing supported, neither
        // reported proactively nor retrievable.
        Property();
        std::unique_ptr<JsonDocument> getJsonObject() const;
        std::string toString() const;

    private:
        std::shared_ptr<OrlinCapabilityCommonProperties> mCommonProperties;
    };

    ThreadNetworkManagerCapability() = default;
    virtual ~ThreadNetworkManagerCapability();

    static Schema getSchema();
    const Property& getProperty() const { return mProperty; }

private:
    Property mProperty;
};

}  // namespace smarthome

#endif
