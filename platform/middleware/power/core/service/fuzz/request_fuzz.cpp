// Requests of service 3 from outside: any bytes as a request record, handed
// to the processing the dispatcher runs for a client's synchronous call.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "core_internal.h"

namespace {

std::string gFolder;

void removeFolder() { std::filesystem::remove_all(gFolder); }

bool startCore() {
    // A private root: the core loads its configuration and keeps its files there.
    char folder[] = "/tmp/powerfuzzXXXXXX";
    if (!mkdtemp(folder)) return false;
    gFolder = folder;
    atexit(removeFolder);
    setenv("PORT_ROOT", folder, 1);
    setenv("TZ", "UTC", 1);
    const std::string lib = std::string(folder) + "/system/lib";
    std::error_code error;
    std::filesystem::create_directories(lib, error);
    if (error) return false;
    if (symlink(POWER_CONFIG, (lib + "/libujo_power_config.so").c_str()) != 0) return false;
    ujoOsal_virtualTimeEnable(1);
    return powercore::initManager() == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = startCore();
    if (!ready) return 0;
    uint8_t request[UJO_POWER_REQUEST_SIZE] = {};
    std::memcpy(request, data, size < sizeof(request) ? size : sizeof(request));
    const uint32_t type = powercore::getU32(request);
    // Power-down requests only record; the rest change the manager's state,
    // which the next input meets as a client would.
    if (type == UJO_POWER_REQ_REBOOT) return 0;
    powercore::processBlocking(request);
    return 0;
}
