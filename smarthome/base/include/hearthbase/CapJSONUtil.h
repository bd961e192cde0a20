/* Capability schema flags, and the reduction of BLE mesh network-sync
 * payloads to a form fit for the log (key material and bulky members
 * removed). */
#ifndef HEARTHBASE_CAP_JSON_UTIL_H
#define HEARTHBASE_CAP_JSON_UTIL_H

#include <rapidjson/document.h>

#include <string>
#include <utility>

#include "hearthbase_export.h"

namespace smarthome {

class HEARTHBASE_EXPORT CapJSONUtil {
public:
    // (valid, flag) of "metadata"/"properties"/"retrievable".
    static std::pair<bool, bool> isRetrievable(const rapidjson::Value& schema);
    // (valid, flag) of "metadata"/"properties"/"proactivelyReported".
    static std::pair<bool, bool> isProactive(const rapidjson::Value& schema);
};

class HEARTHBASE_EXPORT BLEMeshNetworkSyncPayloadParser {
public:
    // The reduced JSON text, or the payload unchanged when it has another shape.
    static std::string simplifyPayload(std::string payload);
};

}  // namespace smarthome

#endif
