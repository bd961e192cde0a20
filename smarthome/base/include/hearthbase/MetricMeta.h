/* Metadata attached to a metric: named, non-empty text values. */
#ifndef HEARTHBASE_METRIC_META_H
#define HEARTHBASE_METRIC_META_H

#include <string>
#include <unordered_map>

#include "hearthbase_export.h"

namespace smarthome {

class HEARTHBASE_EXPORT MetricMeta {
public:
    struct Keys {
        enum KeyValues {
            OtaImageManfCode = 0,
            OtaImageType,
            OtaImageVersion,
            BasicSwVersion,
            ManfName,
            ModelName,
            Protocol,
            RequestName,
            RequestNamespace,
            RequestIsSuccess,
            RequestFailReason,
            ReachabilityState,
            RuleFriendlyName,
            Source,
            Latency,
            DeviceLabel,
            timeSinceLastResumeMSFromFullLPM,
            timeSinceLastResumeMSFromPartialCPULPM,
            timeSinceLastResumeMSFromPartialNetworkLPM,
            lpmTreatmentType,
            commissioningType,
        };
    };
    using KeyValues = Keys::KeyValues;

    // The key text; "" outside the table.
    static std::string toString(const KeyValues& key);
    bool isValid(const std::string& text) const { return !text.empty(); }
    void setKeyVal(KeyValues key, const std::string& value);
    void setCustomKeyVal(const std::string& key, const std::string& value);
    // The value, or "Null" when none is stored.
    std::string getValue(KeyValues key) const;
    std::unordered_map<std::string, std::string> getMeta() const { return m_meta; }

private:
    std::unordered_map<std::string, std::string> m_meta;
};

}  // namespace smarthome

#endif
