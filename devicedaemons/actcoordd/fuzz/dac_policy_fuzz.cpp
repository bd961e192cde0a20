// The coordination policy and the task request are outside input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "DacActivityListener.h"
#include "DacPolicy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    corvane::dac::parseDacPolicy(std::string(reinterpret_cast<const char*>(data), size));
    corvane::dac::DacTaskRequest request;
    corvane::dac::decodeDacRequest(data, size, request);
    return 0;
}
