// The "SetNetwork", "SetWaitTime" and "DeleteNetwork" payloads come from
// other leaves of the bus: any bytes the bus takes as a dictionary are
// validated as each request's payload, into an action message or a
// refusal.
#include <cstddef>
#include <cstdint>
#include <string>

#include "traitkit/ThreadNetworkManagerCapabilityInstance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using smarthome::ThreadNetworkManagerCapabilityInstance;
    static const auto looper = std::make_shared<smarthome::Looper>();
    const auto payload =
        pallox::outreach::ObjectDictionary::fromSource(std::string(reinterpret_cast<const char*>(data), size), nullptr);
    if (!payload) {
        return 0;
    }
    // No leaf and no adapter: accepted requests end on the looper as not
    // taken. An instance per input, so that nothing of one input outlives it.
    const auto instance = std::make_shared<ThreadNetworkManagerCapabilityInstance>(
        nullptr, smarthome::Capability::PROT_MOCK, "fuzz", nullptr, looper);
    instance->handleSetNetworkRequest(*payload, nullptr);
    instance->handleSetWaitTimeRequest(*payload, nullptr);
    instance->handleDeleteNetworkRequest(*payload, nullptr);
    looper->flush();
    return 0;
}
