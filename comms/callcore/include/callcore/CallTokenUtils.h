// The call-token headers that can come with the registrar's headers.
#ifndef CALLCORE_CALL_TOKEN_UTILS_H
#define CALLCORE_CALL_TOKEN_UTILS_H

#include <map>
#include <string>

#include "callcore_export.h"

namespace commsPackage {
namespace callCore {

class CALLCORE_EXPORT CallTokenUtils {
public:
    // "X-Orlin-CallToken" or "X-Orlin-CallTokenVersion" is there.
    static bool hasCallTokenHeaders(const std::map<std::string, std::string> &headers);
    // With "X-Orlin-CallToken" present, erases it and the version; without
    // it the map is left as it is.
    static void removeCallTokenHeaders(std::map<std::string, std::string> &headers);
};

}  // namespace callCore
}  // namespace commsPackage

#endif
