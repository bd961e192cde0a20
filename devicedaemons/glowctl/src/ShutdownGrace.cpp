#include "ShutdownGrace.h"

#include <cutils/properties.h>

namespace corvane {

int shutdownGraceSeconds() {
    const int seconds = property_get_int32(kShutdownGraceProperty, kDefaultShutdownGraceSeconds);
    return seconds > 0 ? seconds : kDefaultShutdownGraceSeconds;
}

}  // namespace corvane
