// The payloads of "send": per cluster and command the fields the user gives
// (or fixed values), laid out as the client's records are on the device:
// each field at an offset of a multiple of its size, the record padded to
// its widest field.
#ifndef MATTERTEST_PAYLOADS_H
#define MATTERTEST_PAYLOADS_H

#include "input.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mattertest {

// The payload for `cluster`/`command`, its fields read from words `word`
// on (or typed) and echoed; an empty payload for commands without one.
// False when a field cannot be read.
bool readPayload(Input &in, int word, uint16_t cluster, uint16_t command, std::vector<uint8_t> &payload);

}  // namespace mattertest

#endif
