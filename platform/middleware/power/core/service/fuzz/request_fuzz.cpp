// Requests of service 3 from outside: any bytes as a request record, run
// through the dispatcher of a running core as a client's synchronous call
// is, on virtual time that each input moves on a little (votes, idle and
// release timers run).
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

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
    std::filesystem::create_directories(std::string(folder) + "/dev/vipc", error);
    ujoOsal_virtualTimeEnable(1);
    std::thread([] { power_service_main(); }).detach();
    const std::string socket = std::string(folder) + "/dev/vipc/3/ss";
    for (int i = 0; i < 20000 && access(socket.c_str(), F_OK) != 0; ++i) usleep(1000);
    return access(socket.c_str(), F_OK) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = startCore();
    if (!ready) return 0;
    uint8_t request[UJO_POWER_REQUEST_SIZE] = {};
    std::memcpy(request, data, size < sizeof(request) ? size : sizeof(request));
    const uint32_t type = powercore::getU32(request);
    // A reboot refuses every later policy change: leave it out so that the
    // rest keep changing the manager's state, which the next input meets.
    if (type == UJO_POWER_REQ_REBOOT) return 0;
    powercore::postBlocking(request);
    ujoOsal_virtualTimeAdvance(size % 2048);
    return 0;
}
