// A request to a loopback HTTP server sent from a chosen loopback address,
// and the raw reply.
#ifndef OXAD_PIPELINE_TESTS_RAWREQUEST_H
#define OXAD_PIPELINE_TESTS_RAWREQUEST_H

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace Oxad {
namespace test {

// The whole reply to a request sent from `source` (host order), read
// until the server closes or `readAtMost` bytes came.
inline std::string rawRequest(int port, const std::string &method, const std::string &path, uint32_t source,
                       size_t readAtMost = std::string::npos) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr *>(&from), sizeof from), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(0x7F000001);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    EXPECT_EQ(send(s, request.data(), request.size(), 0), ssize_t(request.size()));
    std::string reply;
    char buffer[65536];
    while (reply.size() < readAtMost) {
        const ssize_t n = recv(s, buffer, std::min(sizeof buffer, readAtMost - reply.size()), 0);
        if (n <= 0) break;
        reply.append(buffer, size_t(n));
    }
    close(s);
    return reply;
}

}  // namespace test
}  // namespace Oxad

#endif
