/* The Wi-Fi host's socket: requests for the daemon library's queries and
 * commands, and the daemon's events for subscribers.
 *
 * Every message is one frame, integers little-endian:
 *   request:         u8 op ('g' query, 's' command, 'e' subscribe),
 *                    i32 code, u8 has-text, u32 length, text
 *   reply and event: i32 status (event: its type), u8 has-text,
 *                    u32 length, text
 * A subscriber gets the reply to 'e', then one frame per event. */
#ifndef PORT_WLANHOST_PROTOCOL_H
#define PORT_WLANHOST_PROTOCOL_H

#include <stdint.h>

#include <string>

namespace port {
namespace wlanhost {

constexpr const char *kSocketDevicePath = "/run/wlan_host";
constexpr uint32_t kMaxText = 256 * 1024;
constexpr char kQuery = 'g';
constexpr char kCommand = 's';
constexpr char kSubscribe = 'e';

struct Request {
    char op = 0;
    int32_t code = 0;
    bool hasText = false;
    std::string text;
};

struct Frame {
    int32_t value = 0;  // a reply's status, an event's type
    bool hasText = false;
    std::string text;
};

/* Whole-frame I/O on a stream socket; false on a closed peer, an I/O error
 * or a malformed frame (unknown op, a flag other than 0 or 1, a text over
 * kMaxText, text without its flag). */
bool writeRequest(int fd, const Request &request);
bool readRequest(int fd, Request &request);
bool writeFrame(int fd, const Frame &frame);
bool readFrame(int fd, Frame &frame);

/* A connection to the host's socket (the device path under the device
 * root unless `socketPath` names one). */
class Client {
public:
    explicit Client(const std::string &socketPath = std::string());
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool connected() const { return fd_ >= 0; }
    /* A query or command; false when the host cannot be reached. */
    bool call(char op, int32_t code, const char *text, Frame &reply);
    /* Turns this connection into a subscription; then nextEvent. */
    bool subscribe();
    bool nextEvent(Frame &event);

private:
    int fd_ = -1;
};

std::string socketPath();

}  // namespace wlanhost
}  // namespace port

#endif
