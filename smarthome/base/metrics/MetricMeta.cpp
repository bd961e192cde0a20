#include "hearthbase/MetricMeta.h"

namespace smarthome {

namespace {
constexpr const char* KEY_TEXTS[] = {
        "OtaImageManfCode",
        "OtaImageType",
        "OtaImageVersion",
        "BasicSwVersion",
        "ManfName",
        "ModelName",
        "Protocol",
        "RequestName",
        "RequestNamespace",
        "RequestIsSuccess",
        "RequestFailReason",
        "ReachabilityState",
        "RuleFriendlyName",
        "Source",
        "Latency",
        "DeviceLabel",
        "timeSinceLastResumeMSFromFullLPM",
        "timeSinceLastResumeMSFromPartialCPULPM",
        "timeSinceLastResumeMSFromPartialNetworkLPM",
        "lpmTreatmentType",
        "commissioningType",
};
constexpr int KEY_COUNT = sizeof(KEY_TEXTS) / sizeof(KEY_TEXTS[0]);
constexpr char NO_VALUE[] = "Null";
}  // namespace

std::string MetricMeta::toString(const KeyValues& key) {
    const int index = static_cast<int>(key);
    return index >= 0 && index < KEY_COUNT ? KEY_TEXTS[index] : "";
}

void MetricMeta::setKeyVal(KeyValues key, const std::string& value) {
    setCustomKeyVal(toString(key), value);
}

void MetricMeta::setCustomKeyVal(const std::string& key, const std::string& value) {
    if (!isValid(key) || !isValid(value)) {
        return;
    }
    m_meta[key] = value;
}

std::string MetricMeta::getValue(KeyValues key) const {
    const auto entry = m_meta.find(toString(key));
    return entry == m_meta.end() ? NO_VALUE : entry->second;
}

}  // namespace smarthome
