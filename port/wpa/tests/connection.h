// A control connection owned by the test, and one request's result and text.
#ifndef PORT_WPA_TESTS_CONNECTION_H
#define PORT_WPA_TESTS_CONNECTION_H

#include <memory>
#include <string>
#include <vector>

#include "port/wpa/wpa_port.h"

namespace wpa_test {

constexpr const char *kAddress = "@android:wpa_wlan0";

// unique_ptr does not call its deleter on null, so a Conn made from a failed open needs no special
// care.
struct Closer {
    void operator()(port::wpa::Connection *connection) const { port::wpa::close(connection); }
};
using Conn = std::unique_ptr<port::wpa::Connection, Closer>;

struct Reply {
    int result;
    std::string text;
};

inline Reply ask(port::wpa::Connection *connection, const std::string &command, size_t size = 4096) {
    std::vector<char> buffer(size);
    size_t length = buffer.size();
    const int result = port::wpa::request(connection, command.data(), command.size(), buffer.data(), &length);
    // `size` caps the reply, and its end comes from `length`, not from a terminator. After a
    // failure the buffer is not read and the text is empty.
    return {result, result == 0 ? std::string(buffer.data(), length) : std::string()};
}

}  // namespace wpa_test

#endif
