// The engine object: creates the engine's managers, publishes them in the
// service locator Vp, starts and stops them and tears them down. Only one
// may exist at a time, as the locator is process-wide. So far it brings up
// what time synchronisation and the pipelines need: the boot-time clock,
// the timer and wake-lock managers, the key-value settings, the time-sync
// debug configuration, the time-sync manager, the pipeline manager and
// the data-plane HTTP server that serves the pipelines' audio.
#ifndef OXAD_OXADLIB_H
#define OXAD_OXADLIB_H

#include <chrono>

#include <string>

#include "oxad/AudioPipeline.h"
#include "oxad/BootTimeClock.h"
#include "oxaengine_export.h"

namespace Oxad {

class OSInterface;

// The engine's ports; the defaults stand when the host gives none.
struct PortNumberContainer {
    int dataPort = 55442;
    int controlPort = 55443;
    int timeSyncPort = 55444;
};

class OXA_EXPORT OxadLib {
public:
    // `osi` is not owned and must outlive the engine object. The
    // throughput-test flag and the two pipeline sizes (KiB) are for the
    // distribution and pipeline managers; `ports` may be null.
    OxadLib(OSInterface *osi, bool throughputTest, unsigned firstPipelineKiB, unsigned secondPipelineKiB,
            const PortNumberContainer *ports);
    virtual ~OxadLib();
    OxadLib(const OxadLib &) = delete;
    OxadLib &operator=(const OxadLib &) = delete;

    virtual void run();
    virtual void stop();

    // Paces the time-sync client's requests: once more than `exchanges`
    // round trips were made, at least `interval` apart.
    void timeSyncThrottle(unsigned long long exchanges, std::chrono::milliseconds interval);

    static BootTimeClock::time_point createTime();
    static BootTimeClock::time_point readyTime();
    // The upstream response headers of the stream the local player reads
    // at `url`; empty when unknown.
    AudioPipeline::HttpHeadersPtr getAudioStreamHeaders(const std::string &url) const;

    // The data-plane HTTP server's request time-out.
    static constexpr int kDataPlaneRequestTimeoutMs = 200;

private:
    static void checkInfrastructureSupport();
    void startDataPlaneServer();

    int mDataPort;
};

}  // namespace Oxad

#endif
