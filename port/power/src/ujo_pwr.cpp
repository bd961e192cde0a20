#include "ujo_pwr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "port/port_path.h"
#include "pwrsvc.h"

namespace {

// The resource's flags hold the type's low two bits as the first mode; the
// option is the caller's, not a mode.
constexpr uint32_t kModeMask = 3;

constexpr const char *kRequestLog = "/data/power/requests";
constexpr size_t kMaxReason = 128;

// Without a power manager a reboot or shutdown is only recorded, one line
// each, for whoever watches the machine.
int recordRequest(const char *what, uint32_t type, const char *reason) {
    std::string text = reason ? std::string(reason).substr(0, kMaxReason) : std::string();
    for (char &c : text)
        if (c == '\n' || c == '\r') c = ' ';
    const std::string line = std::string(what) + " " + std::to_string(type) + " " + text + "\n";
    mkdir(port::path("/data").c_str(), 0755);
    mkdir(port::path("/data/power").c_str(), 0755);
    const int fd = open(port::path(kRequestLog).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return 0;
    (void)!write(fd, line.data(), line.size());
    close(fd);
    return 0;
}

}  // namespace

extern "C" int ujoPWR_reboot(uint32_t type, uint32_t, const char *reason) {
    return recordRequest("reboot", type, reason);
}

extern "C" int ujoPWR_shutdown(uint32_t type, uint32_t, const char *reason) {
    return recordRequest("shutdown", type, reason);
}

extern "C" ujoPWR_resource_t ujoPWR_createResource(uint32_t type, const char *name, uint32_t) {
    const uint32_t mode = type & kModeMask;
    return pwr_res_open(name, mode == kModeMask ? 0 : mode);
}

extern "C" int ujoPWR_acquireResources(ujoPWR_resource_t resource) { return pwr_res_acquire(resource, 0); }

extern "C" int ujoPWR_releaseResources(ujoPWR_resource_t resource) { return pwr_res_release(resource); }

extern "C" int ujoPWR_getRefCount(ujoPWR_resource_t resource) { return pwr_res_get_refcount(resource); }
