#ifndef VANTORUTIL_ENTROPY_READER_H
#define VANTORUTIL_ENTROPY_READER_H

#include "vantorutil_base_export.h"

namespace corvane {
namespace util {

// The kernel's estimate of available entropy in bits; 0.0 when unreadable.
VANTORUTIL_BASE_EXPORT double readEntropy();

}  // namespace util
}  // namespace corvane

#endif
