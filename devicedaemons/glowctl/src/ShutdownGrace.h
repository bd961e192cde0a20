// How long a SIGTERM'd glowctl may take to shut down before it is cut short.
#pragma once

namespace corvane {

constexpr const char* kShutdownGraceProperty = "glowctl.shutdown.grace_seconds";
constexpr int kDefaultShutdownGraceSeconds = 10;

// The grace period in seconds from its property; a missing, malformed or
// non-positive value (zero would disarm the timer) gives the default.
int shutdownGraceSeconds();

}  // namespace corvane
