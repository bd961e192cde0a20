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
    char root[] = "/tmp/lhfuzzXXXXXX";
    if (!mkdtemp(root)) return 1;
    g_root = root;
    setenv("PORT_ROOT", root, 1);
    makeFolders();
    ujoLog_setLevel(5);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (g_root.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
    for (const char *file : kFiles) {
        std::ofstream out(g_root + file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    loadhealerd::LoadHealerD config;
    config.parseJSONConfig();
    loadhealerd::MetricConfig::getInstance().loadConfig(loadhealerd::kMetricConfigPath);
    config.memory_read_interval_sec = 1;
    config.critical_memory_measurement_time = 3;
    config.num_historical_vals = 2;
    loadhealerd::SystemMemorySampler system(&config);
    system.init();
    system.collect();
    system.collect();
    loadhealerd::ProcessMemorySampler processes(&config, std::chrono::milliseconds(0));
    processes.collect();
    return 0;
}
