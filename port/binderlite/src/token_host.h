// Client tokens over the socket transport: a local object written into a
// parcel is served under a name of its own, so the receiving process can
// call it back; the receiver's proxy dies with the connection it came on.
#ifndef PORT_BINDERLITE_TOKEN_HOST_H
#define PORT_BINDERLITE_TOKEN_HOST_H

#include "binderlite/binder.h"

#include <string>

namespace binderlite {
namespace detail {

// The name under which `local` answers calls (served from then on by a
// thread of this process); "" when it cannot be served.
std::string exportLocalBinder(const sp<IBinder> &local);

// The proxy of a token served as `name`, whose death is that of `carrier`
// (the connection the token arrived on; may be null).
sp<IBinder> importToken(const std::string &name, const sp<IBinder> &carrier);

}  // namespace detail
}  // namespace binderlite

#endif
