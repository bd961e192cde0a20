#include "identity.h"

#include <cerrno>
#include <cstdlib>

namespace mattertest {

bool parseId(const char *text, uint64_t &id) {
    if (text == nullptr || *text == '\0' || *text == '-' || *text == '+' || *text == ' ') return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0') return false;
    id = value;
    return true;
}

bool parseIdentity(int argc, const char *const *argv, Identity &identity) {
    if (argc < 5) return false;
    Identity parsed;
    if (!parseId(argv[2], parsed.fabricId) || !parseId(argv[3], parsed.nodeId)) return false;
    const char *role = argv[4];
    if (*role < '0' || *role > '9') return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(role, &end, 10);
    if (errno != 0 || *end != '\0' || value > UINT32_MAX) return false;
    parsed.role = static_cast<uint32_t>(value);
    identity = parsed;
    return true;
}

}  // namespace mattertest
