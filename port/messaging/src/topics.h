// What the messaging library and the ujomsg tool share: where subscribing
// processes keep their inbox sockets and how large one message may be.
#ifndef UJO_MESSAGING_TOPICS_H
#define UJO_MESSAGING_TOPICS_H

#include "ujo_messaging.h"

namespace ujomsg {

constexpr const char *kInboxFolder = "/messaging/inbox";
constexpr int kMaxDatagram = UJO_MESSAGING_MAX_TOPIC + 1 + UJO_MESSAGING_MAX_RECEIVED;

}  // namespace ujomsg

#endif
