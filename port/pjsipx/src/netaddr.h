// Local addresses for media.
#ifndef PJSIPX_NETADDR_H
#define PJSIPX_NETADDR_H

#include <string>

namespace pjsipx {

// The address media binds and announces: `bound` when given, else the
// transports' bound-address setting, else this host's address on the way to
// `peerHost` (an address, or a name: then the default address).
std::string mediaAddressToward(const std::string &peerHost, const std::string &bound);

}  // namespace pjsipx

#endif
