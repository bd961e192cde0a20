// Model component mapping documents: whatever the bytes, the reader gives a
// mapping whose outputs carry a decoding-scores entry, or throws.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "ravix/config/model_component_mapping.h"
#include "ravix/util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const ravix::ModelComponentMappingConfig mapping(ravix::Json::parse(text), "/models");
    bool decoding = false;
    for (int32_t type : mapping.outputs.outputTypes) decoding = decoding || type == 0;
    if (!decoding || mapping.outputs.outputTypes.size() < mapping.outputs.componentNames.size()) __builtin_trap();
    ravix::ChannelTypeList channels;
    channels.types.push_back(ravix::ChannelType{0});
    mapping.inputs.getInputComponents(channels);
  } catch (const std::exception&) {
  }
  return 0;
}
