// The daemon's two configuration files, the layer configuration and the
// request names, read from the same bytes (an in-memory file named by path).
#include <sys/mman.h>
#include <ujo_log.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ConfigManager.h"
#include "Controller.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int fd = [] {
        ujoLog_setLevel(5);
        return memfd_create("glowctl_config", MFD_CLOEXEC);
    }();
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
    if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;

    std::vector<corvane::Layer> layers;
    std::vector<std::string> names;
    corvane::AnimationPositions positions;
    corvane::ConfigParser::parse(path, layers, names, positions);
    corvane::Controller::readRequestConfig(path);
    return 0;
}
