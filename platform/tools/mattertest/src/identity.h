// The program's own place in the fabric, from words 2-4 of a command line.
#ifndef MATTERTEST_IDENTITY_H
#define MATTERTEST_IDENTITY_H

#include <cstdint>

namespace mattertest {

struct Identity {
    uint64_t fabricId = 0;
    uint64_t nodeId = 0;
    uint32_t role = 0;
};

// An unsigned 64-bit number with any base prefix (0x, 0); false on a sign,
// trailing characters or overflow.
bool parseId(const char *text, uint64_t &id);
// Words 2 and 3 as ids, word 4 as a decimal role; false when one is bad or missing.
bool parseIdentity(int argc, const char *const *argv, Identity &identity);

}  // namespace mattertest

#endif
