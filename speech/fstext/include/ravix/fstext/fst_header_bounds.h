// The library's FST header reader sizes strings from the file before
// reading them; this walk checks every length of the header and of the
// symbol tables it announces against the bytes there are first.
#pragma once

#include <cstddef>

#include "ravix_export.h"

namespace ravix {

// Throws std::runtime_error "Failed to read FST header" when a string or
// symbol table of the header at `data` runs past `size` bytes.
RAVIX_API void checkFstHeaderBounds(const char* data, size_t size);

}  // namespace ravix
