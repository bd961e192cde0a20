// The control socket of a service host running on virtual time
// (UJO_OSAL_VIRTUAL_TIME=1): each line "advance <ms>" moves the osal clock
// and is answered "ok" once the timers due in that span have run, anything
// else "error". Tests and tools drive the service's clock through it.
#ifndef PORT_HOSTS_CLOCK_CONTROL_H
#define PORT_HOSTS_CLOCK_CONTROL_H

#include <string>

namespace port {
namespace hosts {

// Serves the socket at `devicePath` (under the device root) on a thread of
// its own, one more per client; false when it cannot be served.
bool serveClockControl(const std::string &devicePath);

}  // namespace hosts
}  // namespace port

#endif
