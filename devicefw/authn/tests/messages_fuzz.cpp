// Any bytes as each authentication message; what is read writes again and
// reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dreml/AuthnMessages.h"

using namespace devicefw::dreml;

namespace {

template <typename Message>
void roundTrip(Message message, const std::string& bytes) {
    if (!message.parse(bytes)) return;
    std::string again;
    if (!message.serialize(again)) __builtin_trap();
    std::string third;
    if (!message.parse(again) || !message.serialize(third) || third != again) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    using ::port::dreml::DREML_STATUS_OK;
    roundTrip(authentication::AuthNPolicyResponse(DREML_STATUS_OK, nullptr), bytes);
    roundTrip(authentication::CertificateResponse(DREML_STATUS_OK, nullptr, nullptr), bytes);
    roundTrip(authentication::TZAliasResponse(DREML_STATUS_OK, ""), bytes);
    roundTrip(authentication::DeregisterCallbacksRequest(""), bytes);
    roundTrip(AuthnRequest("", ::port::dreml::DREML_CERT_ENCODING_PEM), bytes);
    roundTrip(AuthNInitResponse(DREML_STATUS_OK), bytes);
    return 0;
}
