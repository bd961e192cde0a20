// The previous generation's metric lines as the reporter replays them: any
// bytes as the file, under a temporary root of the fuzzer's own.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "vantor/connectivity/RollbackHandler.h"

namespace {
std::string g_root;
std::string g_file;
void removeRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static char root[] = "/tmp/migration-fuzz-XXXXXX";
    if (!mkdtemp(root)) abort();
    setenv("PORT_ROOT", root, 1);
    g_root = root;
    atexit(removeRoot);
    g_file = std::string(root) + "/metrics.txt";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::ofstream(g_file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
    static auto reporter = corvane::vantorApp::MigrationMetricsReporter::create();
    reporter->submitMetrics(g_file);
    return 0;
}
