// The dispatcher operations a host gives the accessory gateway stack, over
// one port/dispatcher thread: a posted message is copied into the
// dispatcher's queue together with its handler, and handled there in order.
#ifndef PORT_YQAGW_HOST_DISPATCHER_H
#define PORT_YQAGW_HOST_DISPATCHER_H

#include "ujo_yqagw.h"

#include <cstdint>

namespace port {
namespace yqagw {

// Starts the one dispatcher thread of the process (false when it cannot);
// `queueLength` messages may wait.
bool startHostDispatcher(uint32_t queueLength);
// Ends the thread after the message in hand; what is queued is dropped.
void stopHostDispatcher();
// For the stack's "set dispatcher operations".
const ujoYqaDispatcherOps_t *hostDispatcherOperations();

}  // namespace yqagw
}  // namespace port

#endif
