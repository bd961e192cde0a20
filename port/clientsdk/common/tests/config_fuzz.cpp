// Configuration streams and JSON member reads on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "clientsdk/Configuration.h"
#include "clientsdk/Json.h"

using namespace orlinClientSDK::qvxCommon::utils;

// Return values are ignored, since only a crash or a sanitizer report counts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t half = size / 2;
    // Each half becomes its own stream, so 5 bytes give 2 and 3.
    configuration::ConfigurationNode::initialize({std::make_shared<std::istringstream>(text.substr(0, half)),
                                                  std::make_shared<std::istringstream>(text.substr(half))});
    const auto root = configuration::ConfigurationNode::getRoot();
    std::string out;
    root["a"].getString("b", &out);
    root.serialize();
    // The configuration is global and the fuzzer calls this function repeatedly in one process, so
    // it is dropped before the next input.
    configuration::ConfigurationNode::uninitialize();
    json::jsonUtils::retrieveValue(text, "a", &out);
    json::jsonUtils::retrieveStringArray(text, "a");
    return 0;
}
