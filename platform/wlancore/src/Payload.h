// The texts the host exchanges with the daemon: key=value fields separated
// by the byte 0x19.
#ifndef WLANCORE_PAYLOAD_H
#define WLANCORE_PAYLOAD_H

#include <stddef.h>

#include <string>

#include "wlancore/NetworkItem.h"

namespace wlan {

constexpr char kFieldSeparator = '\x19';

// A network payload as a record; null gives an empty record. A field
// without '=' is both key and value; empty fields and unknown keys are
// ignored; a later field wins.
NetworkItem parseNetworkPayload(const char *payload);

// The "max_essid" limit of a scan options text (comma-separated fields),
// -1 when absent or `options` is null. Raises Exception for a value that is
// not a base-10 number.
long scanLimit(const char *options);
// How many of `size` entries a list cut at `limit` keeps: all for 0 and,
// read as unsigned, anything not below the size (so every negative limit).
size_t limitedCount(long limit, size_t size);

// Hands `text` to the host in a new buffer it frees with wifidFreeBuf:
// `*outLen` becomes the length plus 1; an empty text allocates nothing and
// leaves `*out` as it was. 0, or -4 when the buffer cannot be had.
int copyOutText(const std::string &text, char **out, size_t *outLen);

// Copies `text` into the caller's `buf` of `bufLen` bytes, truncated and
// always terminated (nothing for a length of 0).
void copyIntoBuffer(const std::string &text, char *buf, size_t bufLen);

}  // namespace wlan

#endif
