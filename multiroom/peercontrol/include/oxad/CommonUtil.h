// The engine's shared conversions: enumeration texts and map dumps.
#ifndef OXAD_COMMONUTIL_H
#define OXAD_COMMONUTIL_H

#include <map>
#include <string>

#include "oxad/EngineEnums.h"
#include "oxad/OSInterface.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT CommonUtil {
public:
    static std::string toString(ClusterType type);
    static std::string toString(ClientId id);
    static std::string toString(MediaStackMode mode);
    // Every entry in key order as key, "=", value and "; ".
    static std::string toString(const std::map<std::string, std::string> &map);
    // 0 to 2 as they are, anything else Legacy.
    static MediaStackMode toMediaStackMode(int mode);
    static bool isValidMediaStackMode(int mode);
    // The text of a stream element kind's tag; "Other" for unknown tags.
    static std::string typeIdToString(const void *tag);
};

}  // namespace Oxad

#endif
