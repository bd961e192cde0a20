/* Device paths as settings.
 *
 * The device keeps its files under fixed absolute paths ("/dev/vipc",
 * "/data/...", "/system/..."). On a development machine and in tests those
 * paths are redirected under one root folder named by the environment
 * variable PORT_ROOT; without it the device path is used unchanged. */
#ifndef PORT_PORT_PATH_H
#define PORT_PORT_PATH_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The redirection root, or "" when paths are used as they are. */
const char *port_root(void);

/* Writes the host path for `device_path` into `out` (size `size`).
 * Returns the length written, or -1 when the result does not fit or an
 * argument is null. */
int port_path_c(const char *device_path, char *out, size_t size);

#ifdef __cplusplus
}

#include <string>

namespace port {
/* The host path for an absolute device path. */
std::string path(const std::string &devicePath);
}  // namespace port
#endif

#endif
