// Read-only questions about a registered model set.
#pragma once

#include <cstdint>

#include "ravix_export.h"

namespace ravix {
class ConfigSet;
}

namespace srgs {

// The format version of the supplemental models this compiler writes.
constexpr uint64_t kSupplementalModelFormatVersion = 5;
// The hash of a generic model set.
constexpr uint64_t kGenericModelSetHash = 10611802;

// A hash of everything in the configuration that influences a compile:
// each compiler key but the decoder type, in ascending order, as "key =
// value" lines (a file path by the MD5 of the file's content); the first 8
// bytes of the text's MD5, big-endian.
RAVIX_API uint64_t configurationHash(const ravix::ConfigSet& config);

}  // namespace srgs
