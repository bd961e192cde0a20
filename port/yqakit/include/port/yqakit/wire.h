// The kit socket between yqagw_host and its kit clients: one Unix stream
// socket per client, one text line per message.
//   client -> host:  <id> <call> [argument...]
//   host -> client:  = <id> <status> [value...]      the answer to call <id>
//                    ! <event> [value...]            an event for this client
// Byte strings (device records, data) travel as hexadecimal digits.
#ifndef PORT_YQAKIT_WIRE_H
#define PORT_YQAKIT_WIRE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace port {
namespace yqakit {

constexpr const char *kDefaultSocket = "/dev/socket/yqakit";
// A data message of 65535 bytes in hexadecimal, with room for its words.
constexpr size_t kMaxLine = 2 * 65535 + 256;

std::string toHex(const uint8_t *bytes, size_t length);
// False on an odd count or a character that is not a hexadecimal digit.
bool fromHex(const std::string &text, std::vector<uint8_t> &out);
std::vector<std::string> words(const std::string &line);
// The whole line and its newline; false when the peer is gone.
bool writeLine(int fd, const std::string &line);

// Reads lines of at most kMaxLine bytes.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    // False at the end of the socket, on an error or on an over-long line.
    bool next(std::string &line);

private:
    int fd_;
    std::string buffer_;
};

}  // namespace yqakit
}  // namespace port

#endif
