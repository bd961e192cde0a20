// The configuration file as outside input: any bytes parse or fail cleanly.
#include <stdlib.h>
#include <ujo_log.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "MonitorConfig.h"
#include "port/testing/temp_root.h"

namespace {

const char kPath[] = "/system/etc/loadWatch_config.json";

std::string root() {
    static const std::string dir = [] {
        static const auto *scratch = new port::testing::TempRoot("lwfuzz");  // never destroyed: removed at exit
        const std::string made = scratch->path();
        std::string etc = made + "/system/etc";
        std::string mk = "mkdir -p " + etc;
        if (system(mk.c_str()) != 0) abort();
        ujoLog_setLevel(99);
        return made;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string file = root() + kPath;
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    loadwatchd::MonitorConfig &config = loadwatchd::MonitorConfig::getInstance();
    config.load(kPath);
    config.clear();
    return 0;
}
