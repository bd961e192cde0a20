// Flat symbol table files from outside: refused with an exception or read
// and looked up without reading outside the table.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ravix/tokenizer/flat_symbol_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const auto table = zarn::FlatSymbolTable::parse(std::string(reinterpret_cast<const char*>(data), size), "fuzz");
    for (const char* text : {"a", "b", "", "hello"}) table->lookup(text);
    const uint64_t first = static_cast<uint64_t>(table->firstLabel());
    for (uint64_t label = first - 1; label != first + 3; ++label) table->text(static_cast<int64_t>(label));
  } catch (const std::exception&) {
  }
  return 0;
}
