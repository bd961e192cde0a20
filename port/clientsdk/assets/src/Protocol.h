/* The messages between asset clients and the manager, one JSON object each:
 *   client -> manager  {"op":"query"|"request","request":"<request JSON>"}
 *                      {"op":"priority","id":"<request JSON>","priority":N}
 *   manager -> clients {"op":"state","id":"<request JSON>","state":N,"path":"..."} */
#ifndef CLIENTSDK_ASSETS_PROTOCOL_H
#define CLIENTSDK_ASSETS_PROTOCOL_H

#include <string>

namespace assetsprotocol {

struct Message {
    enum class Op { QUERY, REQUEST, PRIORITY, STATE };
    Op op = Op::QUERY;
    std::string id;  // the request's JSON text
    int number = 0;  // the priority or the state
    std::string path;
};

std::string encode(const Message& message);
// False for anything but a well-formed message.
bool decode(const std::string& text, Message& message);

}  // namespace assetsprotocol

#endif
