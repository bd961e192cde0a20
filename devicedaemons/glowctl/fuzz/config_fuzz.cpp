// The daemon's two configuration files, the layer configuration and the
// request names, read from the same bytes.
#include <ujo_log.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ConfigManager.h"
#include "Controller.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        ujoLog_setLevel(5);
        char name[] = "/tmp/glowfuzzXXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        std::atexit([] { std::remove(path.c_str()); });
        return std::string(name);
    }();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    std::vector<corvane::Layer> layers;
    std::vector<std::string> names;
    corvane::AnimationPositions positions;
    corvane::ConfigParser::parse(path, layers, names, positions);
    corvane::Controller::readRequestConfig(path);
    return 0;
}
