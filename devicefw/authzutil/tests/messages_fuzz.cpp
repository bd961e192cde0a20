// Any bytes as each authorization message; what is read writes again and
// reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dreml/AuthzMessages.h"

using namespace devicefw::dreml;

namespace {

template <typename Message>
void roundTrip(Message message, const std::string& bytes) {
    if (!message.parse(bytes)) return;
    std::string again;
    std::string third;
    if (!message.serialize(again) || !message.parse(again) || !message.serialize(third) || third != again) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto ok = ::port::dreml::DREML_STATUS_OK;
    roundTrip(authorization::AccessTokenRequest("", ""), bytes);
    roundTrip(authorization::AccessTokenResponse(ok, ""), bytes);
    roundTrip(authorization::PolicyRequest("", false), bytes);
    roundTrip(authorization::PolicyResponse(ok, ""), bytes);
    roundTrip(authorization::ProofOfGroupMembershipTokenRequest("", "", 0), bytes);
    roundTrip(authorization::ProofOfGroupMembershipTokenResponse(ok, ""), bytes);
    roundTrip(authorization::RefreshAuthResourcesRequest(""), bytes);
    roundTrip(authorization::DeregisterCallbacksRequest(""), bytes);
    roundTrip(AuthZInitResponse(ok), bytes);
    return 0;
}
