// Keeps the resident and swapped size history of every process, for the
// crash report.
#ifndef LOADHEALERD_PROCESS_MEMORY_SAMPLER_H
#define LOADHEALERD_PROCESS_MEMORY_SAMPLER_H

#include <chrono>
#include <map>
#include <string>

#include "loadhealerd/sampler.h"

namespace loadhealerd {

struct ProcessRecord {
    std::string name;
    uint64_t rssTotalBaseline = 0;
    uint64_t rswapBaseline = 0;
    int32_t pid = 0;
    History rssTotalHistory;
    History rswapHistory;
};

class ProcessMemorySampler : public Sampler {
public:
    // `reportPause` is the pause after each process of the report, which
    // spreads a long report over time on the device.
    explicit ProcessMemorySampler(LoadHealerD *config,
                                  std::chrono::milliseconds reportPause = std::chrono::seconds(1));
    bool init() override;
    bool sample(uint64_t tick, bool force) override;
    void dumpReport() override;
    bool deinit() override { return true; }
    bool collect() override;

    const std::map<int32_t, ProcessRecord> &records() const { return records_; }

private:
    void scanProcesses();
    void sampleProcesses();
    void sampleProcess(const std::string &name, int32_t pid);

    std::chrono::milliseconds reportPause_;
    uint64_t heartbeatCount_ = 0;
    std::map<int32_t, ProcessRecord> records_;
    std::map<std::string, int32_t> pidsByName_;
};

}  // namespace loadhealerd

#endif
