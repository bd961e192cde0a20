/*
 * Picks the local address for media by trying sources in a fixed order and returning the first
 * that yields one. Asking the kernel for its route to the peer comes after the explicit settings,
 * and loopback is the last resort, so the result is not empty.
 */
#include "netaddr.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "cutils/properties.h"
#include "re_incl.h"
#include "transport.h"
#include "util.h"

namespace pjsipx {

namespace {

// The source address the kernel picks for `peer` (no packet is sent).
std::string sourceFor(const std::string &peer) {
    sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    socklen_t len = 0;
    auto *in4 = reinterpret_cast<sockaddr_in *>(&ss);
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&ss);
    if (inet_pton(AF_INET, peer.c_str(), &in4->sin_addr) == 1) {
        in4->sin_family = AF_INET;
        in4->sin_port = htons(9);
        len = sizeof *in4;
    } else if (inet_pton(AF_INET6, peer.c_str(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(9);
        len = sizeof *in6;
    } else {
        // A host name ends here, as nothing is resolved; the empty result sends the caller to its
        // next choice.
        return "";
    }
    int fd = socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    std::string out;
    // Connecting a datagram socket only fixes the peer and makes the kernel choose a route, after
    // which getsockname() can read the chosen source address.
    if (connect(fd, reinterpret_cast<sockaddr *>(&ss), len) == 0) {
        sockaddr_storage local;
        socklen_t localLen = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLen) == 0) {
            char text[INET6_ADDRSTRLEN] = {0};
            const void *addr = local.ss_family == AF_INET
                                   ? static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(&local)->sin_addr)
                                   : static_cast<const void *>(&reinterpret_cast<sockaddr_in6 *>(&local)->sin6_addr);
            if (inet_ntop(local.ss_family, addr, text, sizeof text)) out = text;
        }
    }
    ::close(fd);
    return out;
}

}  // namespace

std::string mediaAddressToward(const std::string &peerHost, const std::string &bound) {
    if (!bound.empty()) return bound;
    char value[PROPERTY_VALUE_MAX] = {0};
    property_get(Transports::kBoundAddressProperty, value, "");
    std::string configured = trim(value);
    if (!configured.empty()) return configured;
    std::string host = peerHost;
    // inet_pton() does not accept brackets, so "[::1]" becomes "::1" before the lookup.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::string source = sourceFor(host);
    if (!source.empty()) return source;
    sa fallback;
    if (net_default_source_addr_get(AF_INET, &fallback) == 0) return hostText(fallback);
    return "127.0.0.1";
}

}  // namespace pjsipx
