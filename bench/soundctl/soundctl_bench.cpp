// How long a "MainVolume" write takes to reach the mixer, beside the IPC
// round trip it rides on.
//
// Both run on one private dbus-daemon, in this process:
//   floor: MipcSetIntProperty of a plain integer property of a peer handle
//          (the write's round trip, which returns when the peer answered);
//   ours:  MipcSetIntProperty of "MainVolume" of the plug-in's service, then
//          the time until the mixer's setStreamVolume carries the batch.
// Writes come at random times (0-150 ms apart), so they meet the main loop
// anywhere in its cycle. Target: p99 at most one main-loop cycle (measured
// in the run from the plug-in's debug lines: the cycle's work plus its
// sleep) plus three times the floor's p99. Each write's value is checked to
// be the one the mixer's batch applied.
//
//   soundctl_bench [writes, default 60] [round trips, default 400]
#include "bench/report.h"
#include "bench/timing.h"
#include "mipc.h"
#include "port/testbus.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "soundctl/AudioCtrl.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Notes when the batch that carries the main volume reaches the mixer.
class TimingMixer : public AudiodMixerApi {
public:
    int setStreamVolume(const char *stream, int, int, bool) override {
        if (std::string(stream) != "Music") return 0;
        std::lock_guard<std::mutex> lock(mutex_);
        ++batches_;
        at_ = bench::wallSeconds();
        cond_.notify_all();
        return 0;
    }
    // The time of the first batch after `batches`, or a negative value.
    double batchAfter(long batches, double limitSeconds) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cond_.wait_for(lock, std::chrono::duration<double>(limitSeconds), [&] { return batches_ > batches; })) {
            return -1;
        }
        return at_;
    }
    long batches() {
        std::lock_guard<std::mutex> lock(mutex_);
        return batches_;
    }
    void setSpeakerVolume(int) override {}
    void duckFocusStream(int, unsigned int, int) override {}
    void pauseFocusStream(int, unsigned int) override {}
    void resumeFocusStream(int, unsigned int) override {}
    void stopFocusStream(int, unsigned int) override {}
    void focusStreamsReset() override {}
    void allowMicRecording(bool) override {}
    void dumpMixerInfo(const char *) override {}
    void logPlayLatency() override {}
    void logCaptureLatency() override {}
    void startPassThrough(const char *) override {}
    int connectA2dpSource(const char *) override { return 0; }
    void setA2dpSinkState(int) override {}
    void setBtScoState(int) override {}
    void enableLineOut(int) override {}
    void hostTextOperationA(const char *) override {}
    void hostTextOperationB(const char *) override {}
    void silenceMic(int) override {}
    void hostValueOperationA(int) override {}
    void hostValueOperationB(int) override {}
    int userEffect(const char *, int) override { return 0; }
    void hostValueOperationC(int) override {}
    void unpairBt() override {}
    void setMicMuteState(int) override {}
    int setAudioHalParam(const char *) override { return 0; }
    int setOxaPlaybackRole(int) override { return 0; }
    int oxaPlaybackRole() override { return 0; }
    void startLineInAux() override {}
    std::string dumpAfe() override { return {}; }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    long batches_ = 0;
    double at_ = 0;
};

int served = 0;
int onSet(MipcHandleStruct *, const char *, int value, void *) {
    served = value;
    return 0;
}
int onVolume(MipcHandleStruct *, const char *, int, void *) {
    return 0;
}

// The main loop's cycle as its debug lines tell it: the cycle's own time
// ("LoopDone=") plus the sleep that followed ("sleepForMs:").
double cycleMs(const port::testing::LogCapture &log) {
    std::vector<double> cycles;
    double done = -1;
    for (const std::string &line : log.texts()) {
        const size_t at = line.find("LoopDone=");
        if (at != std::string::npos) {
            done = std::atof(line.c_str() + at + 9);
            continue;
        }
        const size_t sleep = line.find("D AudioCtrl:sleepForMs:");
        if (sleep != std::string::npos && done >= 0) {
            cycles.push_back(done + std::atof(line.c_str() + sleep + 23));
            done = -1;
        }
    }
    return bench::median(cycles);
}

}  // namespace

int main(int argc, char **argv) {
    const int writes = argc > 1 ? std::atoi(argv[1]) : 60;
    const int trips = argc > 2 ? std::atoi(argv[2]) : 400;
    bench::Report report;
    port::testing::TempRoot root("sctlbench");
    root.makeDir("/data/mixer_meta");
    port::TestBus bus;
    std::string error;
    if (!bus.start(&error)) {
        report.fail("private bus: " + error);
        return report.exitCode();
    }
    port::testing::LogCapture log;
    g_kiln42_log_mask |= MIPC_LOG_DEBUG;

    // The floor's peer, and the signal-processing service the plug-in tells.
    MipcHandleStruct *peer = MipcOpen("com.kiln42.bench.peer");
    MipcHandleStruct *asp = MipcOpen("com.zephan.mzsp");
    MipcHandleStruct *client = MipcOpen("com.kiln42.bench.client");
    MipcHandleStruct *service = MipcOpen("com.zephan.audiod");
    if (!peer || !asp || !client || !service ||
        MipcRegisterIntProperty(peer, "BenchValue", nullptr, onSet, nullptr) != 0 ||
        MipcRegisterIntProperty(asp, "MZSP_CMD_NOTIFY_CURRENT_VOLUME", nullptr, onVolume, nullptr) != 0) {
        report.fail("bus handles");
        return report.exitCode();
    }
    auto mixer = std::make_shared<TimingMixer>();
    audioctrl::AudioCtrl ctrl;
    if (ctrl.AudioCtrlInit(service, mixer) != 0 || !log.waitFor("I AudioCtrl:mainThread:Ready:")) {
        report.fail("the plug-in did not start");
        return report.exitCode();
    }

    std::vector<double> floor;
    for (int i = 0; i < trips; ++i) {
        const double start = bench::wallSeconds();
        const int status = MipcSetIntProperty(client, "com.kiln42.bench.peer", "BenchValue", i);
        floor.push_back((bench::wallSeconds() - start) * 1000.0);
        if (!report.expect(status == 0 && served == i, "the peer's value")) return report.exitCode();
    }

    std::mt19937 random(7);
    std::uniform_int_distribution<int> gap(0, 150);
    std::vector<double> ours;
    for (int i = 0; i < writes; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(gap(random)));
        const int volume = 1 + i % 100;
        const long before = mixer->batches();
        const int status = MipcSetIntProperty(client, "com.zephan.audiod", "MainVolume", volume);
        const double returned = bench::wallSeconds();
        const double applied = mixer->batchAfter(before, 5.0);
        if (!report.expect(status == 0 && applied > 0 && ctrl.mainVolume() == volume, "the applied volume")) {
            return report.exitCode();
        }
        ours.push_back(std::max(0.0, applied - returned) * 1000.0);
    }
    ctrl.AudioCtrlDeInit();
    MipcClose(client);
    MipcClose(peer);
    MipcClose(asp);

    const double cycle = cycleMs(log);
    const double floor99 = bench::percentile(floor, 0.99);
    const double ours50 = bench::percentile(ours, 0.5);
    const double ours99 = bench::percentile(ours, 0.99);
    std::printf("raw int-property round trip: p50 %s ms, p99 %s ms (%d)\n",
                bench::number(bench::percentile(floor, 0.5)).c_str(), bench::number(floor99).c_str(), trips);
    std::printf("MainVolume write to setStreamVolume: p50 %s ms, p99 %s ms (%d); main-loop cycle %s ms\n",
                bench::number(ours50).c_str(), bench::number(ours99).c_str(), writes, bench::number(cycle).c_str());
    if (!report.expect(cycle > 0, "a main-loop cycle in the debug lines")) return report.exitCode();
    report.figure("MainVolume write to the mixer, p99", ours99, "ms", bench::atMost(cycle + 3 * floor99));
    return report.exitCode();
}
