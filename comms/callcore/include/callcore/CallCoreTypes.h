// The calling service's records that the support libraries store and pass
// on without looking into them. The least set: the calling service
// completes these declarations.
#ifndef CALLCORE_CALL_CORE_TYPES_H
#define CALLCORE_CALL_CORE_TYPES_H

#include <cstdint>
#include <string>

namespace commsPackage {
namespace callCore {

// Relay servers of a call's media: the first three texts serve calls this
// device places, the callee's three the others.
struct MediaRelayInfo {
    std::string turnUrl;
    std::string turnUsername;
    std::string turnPassword;
    std::string calleeTurnServer;
    std::string calleeTurnUser;
    std::string calleeTurnCredential;
};

enum AcousticParamId : int32_t {};

struct DynamicAcousticParam {
    AcousticParamId paramId;
    bool enabled;
};

enum RtcpMuxPolicy : int32_t { RTCP_MUX_NEGOTIATE = 0, RTCP_MUX_REQUIRE = 1 };

enum BundlePolicy : int32_t { MAXCOMPAT = 0, BALANCED = 1, MAXBUNDLE = 2 };

class CallInterface {
public:
    // 0: placed by this device; 1: arrived; 2: none.
    enum Origin : int32_t { CALLER = 0, CALLEE = 1, NONE = 2 };
};

}  // namespace callCore
}  // namespace commsPackage

#endif
