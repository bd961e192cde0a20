/*
 * Makes type names readable, copying the demangled text into a string before releasing the buffer,
 * which was allocated for the caller.
 */
#include "ravix/node/porta_castable.h"

#include <cstdlib>

#include "ravix/util/clocks.h"

namespace ravix {
namespace stdutil {

PortaCastable::~PortaCastable() = default;

std::string DemangledTypeName(const char* typeName) {
  char* readable = util::demangle(typeName);
  std::string text(readable);
  std::free(readable);
  return text;
}

}  // namespace stdutil
}  // namespace ravix
