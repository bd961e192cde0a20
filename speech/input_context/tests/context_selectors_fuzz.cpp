// Attribute selector files: whatever the bytes, read as a selector file and
// as a default selector file, the tables are filled or an exception says
// why not.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "ravix/input_context/context_attributes_interpreter.h"
#include "ravix/util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  boost::shared_ptr<ravix::Json> file;
  try {
    file = ravix::Json::parse(text);
  } catch (const std::exception&) {
    return 0;
  }
  ravix::ContextAttributesJsonParser parsed;
  try {
    parsed.addSelectors(*file);
  } catch (const std::exception&) {
  }
  try {
    parsed.addDefaultSelectors(*file);
  } catch (const std::exception&) {
  }
  const ravix::ContextAttributesInterpreter interpreter(parsed, nullptr, "");
  if (interpreter.mSelectorsByType->size() != parsed.mSelectorsByType.size()) __builtin_trap();
  return 0;
}
