// The adapter's pairing metrics: devices counted by protocol, display
// category, manufacturer and model.
#include <set>
#include <unordered_map>

#include "traitkit/AdapterCapabilityInstance.h"
#include "traitkit/CapMetricsHelper.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {

namespace {

constexpr char LOG_PAIRING_METRICS[] = "logPairingMetrics";
constexpr char NO_MANUFACTURER[] = "NoManufacturer";
constexpr char NO_MODEL[] = "NoModel";
constexpr char PER_DEVICE_PREFIX[] = "MetricPairedDevice";

using Counts = std::unordered_map<std::string, int>;

std::string textMember(const JsonValue& object, const char* key, const char* fallback) {
    if (!object.IsObject()) {
        return fallback;
    }
    const auto found = object.FindMember(key);
    return found != object.MemberEnd() && found->value.IsString()
               ? std::string(found->value.GetString(), found->value.GetStringLength())
               : std::string(fallback);
}

// The device's basic capability: the last instance whose namespace names it.
std::shared_ptr<CapabilityInstance> basicCapabilityOf(const CapabilityList& capabilities, const CapSmartHomeLogger& logger,
                                                      const std::string& maskedLabel) {
    std::shared_ptr<CapabilityInstance> basic;
    for (const auto& capability : capabilities) {
        if (!capability) {
            logger.e("%s:error=FailedToGetCapabilityProperty,label=%s", LOG_PAIRING_METRICS, maskedLabel.c_str());
            continue;
        }
        const auto& properties = capability->getProperties();
        const auto nameSpace = properties.FindMember("namespace");
        if (nameSpace != properties.MemberEnd() && nameSpace->value.IsString() &&
            Capability::toName(nameSpace->value.GetString()) == Capability::Name::BasicCapability) {
            basic = capability;
        }
    }
    return basic;
}

std::set<std::string> categoriesOf(const CapabilityInstance& basic) {
    const auto state = basic.getState();
    const JsonValue& value = state->getJSONValue();
    const auto found = value.IsObject() ? value.FindMember("displayCategories") : value.MemberEnd();
    if (!value.IsObject() || found == value.MemberEnd() || !found->value.IsArray()) {
        return {Capability::toString(Capability::DisplayCategory::OTHER)};
    }
    std::set<std::string> categories;
    for (const auto& element : found->value.GetArray()) {
        const std::string text = element.IsString() ? element.GetString() : "";
        categories.insert(Capability::toDisplayCategory(text) == Capability::DisplayCategory::UNKNOWN
                              ? Capability::toString(Capability::DisplayCategory::UNKNOWN)
                              : text);
    }
    return categories;
}

}  // namespace

void AdapterCapabilityInstance::logPairingMetrics(const std::string& protocolMetric, const std::string& typeMetric,
                                                  const std::string& manufacturerMetric,
                                                  const std::string& modelMetric, DeviceMap devices) const {
    if (devices.empty()) {
        mLogger.d("%s:event=EmptyPairableDeviceMap,action=ReturnEarly", LOG_PAIRING_METRICS);
        return;
    }
    const std::string source = protocolText();
    CapMetricsHelper::recordCounter(protocolMetric + "_" + source, static_cast<int>(devices.size()), source);
    Counts categoryCounts;
    for (const auto category : Capability::getDisplayCategories()) {
        categoryCounts[Capability::toString(category)] = 0;
    }
    Counts manufacturerCounts;
    Counts modelCounts;
    for (const auto& entry : devices) {
        const std::string masked = mLogger.compressAndObfuscateUid(entry.first);
        if (!entry.second) {
            mLogger.e("%s:error=nullPairableDeviceFound,label=%s", LOG_PAIRING_METRICS, masked.c_str());
            continue;
        }
        const CapabilityList capabilities = entry.second->getCapabilities();
        if (capabilities.empty()) {
            mLogger.e("%s:error=FailedToGetCapabilitiesForLabel,label=%s", LOG_PAIRING_METRICS, masked.c_str());
            continue;
        }
        const auto basic = basicCapabilityOf(capabilities, mLogger, masked);
        if (!basic) {
            mLogger.e("%s:error=FailedToGetBasicCapabilityForLabel,label=%s", LOG_PAIRING_METRICS, masked.c_str());
            continue;
        }
        const std::string manufacturer = textMember(basic->getProperties(), "manufacturerName", NO_MANUFACTURER);
        const std::string model = textMember(basic->getProperties(), "manufacturerModel", NO_MODEL);
        const std::string modelKey = manufacturer + "_" + model;
        const auto categories = categoriesOf(*basic);
        for (const auto& category : categories) {
            ++categoryCounts[category];
        }
        ++manufacturerCounts[manufacturer];
        ++modelCounts[modelKey];
        for (const auto& category : categories) {
            const std::string prefix = std::string(PER_DEVICE_PREFIX) + "_Type_" + category + "_";
            CapMetricsHelper::recordCounter(prefix + "Manufacturer_" + manufacturer, 1, source);
            CapMetricsHelper::recordCounter(prefix + "Model_" + modelKey, 1, source);
        }
    }
    for (const auto& count : categoryCounts) {
        CapMetricsHelper::recordCounter(typeMetric + "_" + count.first, count.second, source);
    }
    for (const auto& count : manufacturerCounts) {
        CapMetricsHelper::recordCounter(manufacturerMetric + "_" + count.first, count.second, source);
    }
    for (const auto& count : modelCounts) {
        CapMetricsHelper::recordCounter(modelMetric + "_" + count.first, count.second, source);
    }
}

}  // namespace smarthome
