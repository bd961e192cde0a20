// A JSON configuration file's text, read and converted into values; every
// refusal is one of the library's exceptions.
#include <cstdint>
#include <exception>
#include <string>

#include "ravixconf/JsonConverter.h"

using namespace ravix::config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  try {
    JsonConverter converter(std::make_unique<JsonReader>());
    converter.ConvertData(JsonReader().ReadBuffer(text), DataSource::kNoFile);
  } catch (const std::exception &) {
  }
  return 0;
}
