#include "callcore/CallTokenUtils.h"

#include "callcore/CallingConstants.h"

namespace commsPackage {
namespace callCore {

bool CallTokenUtils::hasCallTokenHeaders(const std::map<std::string, std::string> &headers) {
    return headers.count(ORLIN_CALL_TOKEN_HEADER) != 0 || headers.count(ORLIN_CALL_TOKEN_VERSION_HEADER) != 0;
}

void CallTokenUtils::removeCallTokenHeaders(std::map<std::string, std::string> &headers) {
    if (headers.erase(ORLIN_CALL_TOKEN_HEADER) == 0) {
        return;
    }
    headers.erase(ORLIN_CALL_TOKEN_VERSION_HEADER);
}

}  // namespace callCore
}  // namespace commsPackage
