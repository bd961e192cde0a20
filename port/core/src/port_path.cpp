/*
 * Maps absolute device paths under the root named in the environment, which is read again on each
 * call. The C entry point wraps the C++ mapping and copies its result out.
 */
#include "port/port_path.h"

#include <cstdlib>
#include <cstring>

extern "C" const char *port_root(void) {
    const char *root = std::getenv("PORT_ROOT");
    return root ? root : "";
}

namespace port {
std::string path(const std::string &devicePath) {
    std::string root = port_root();
    if (root.empty() || devicePath.empty() || devicePath[0] != '/') return devicePath;
    while (!root.empty() && root.back() == '/') root.pop_back();
    // A root of "/" is empty by now, leaving the path unchanged.
    return root + devicePath;
}
}  // namespace port

extern "C" int port_path_c(const char *device_path, char *out, size_t size) {
    if (!device_path || !out || size == 0) return -1;
    std::string p = port::path(device_path);
    // The terminator counts: 14 characters need 15 bytes.
    if (p.size() + 1 > size) return -1;
    std::memcpy(out, p.c_str(), p.size() + 1);
    return static_cast<int>(p.size());
}
