// loadhealerd: reboots the device once it is idle after memory ran
// critically low or leaked, or audio latency stayed bad.
#include "loadhealerd/daemon.h"

int main() { return loadhealerd::runLoadHealerD(); }
