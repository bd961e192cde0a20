// Any bytes as the daemon's configuration files and as the kernel files its
// samplers read (a damaged file, or a kernel with other formats).
#include <stdlib.h>
#include <sys/stat.h>
#include <ujo_log.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "loadhealerd/config.h"
#include "loadhealerd/metric_config.h"
#include "loadhealerd/process_memory_sampler.h"
#include "loadhealerd/system_memory_sampler.h"
#include "port/testing/temp_root.h"

namespace {

std::string g_root;

const char *const kFiles[] = {
    "/system/etc/loadhealerd_config.json", "/system/etc/loadhealerd_metric_config.json",
    "/proc/meminfo", "/proc/zoneinfo", "/proc/lmk_stats", "/proc/1/status", "/proc/1/comm",
};

void makeFolders() {
    for (const char *folder : {"/system", "/system/etc", "/proc", "/proc/1"}) {
        mkdir((g_root + folder).c_str(), 0700);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static const auto *root = new port::testing::TempRoot("lhfuzz");  // never destroyed: removed at exit
    g_root = root->path();
    makeFolders();
    ujoLog_setLevel(5);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (g_root.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
    if (size == 0) return 0;
    // The first byte picks the file the rest becomes; the others keep what
    // earlier inputs left in them.
    const size_t which = data[0] % (sizeof kFiles / sizeof kFiles[0]);
    {
        std::ofstream out(g_root + kFiles[which], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    loadhealerd::LoadHealerD config;
    if (which == 0) config.parseJSONConfig();
    if (which == 1) loadhealerd::MetricConfig::getInstance().loadConfig(loadhealerd::kMetricConfigPath);
    config.memory_read_interval_sec = 1;
    config.critical_memory_measurement_time = 3;
    config.num_historical_vals = 2;
    if (which >= 2 && which <= 4) {
        loadhealerd::SystemMemorySampler system(&config);
        system.init();
        system.collect();
        system.collect();
    }
    if (which >= 5) {
        loadhealerd::ProcessMemorySampler processes(&config, std::chrono::milliseconds(0));
        processes.collect();
    }
    return 0;
}
