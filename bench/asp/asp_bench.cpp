/* The service's own cost beside the front end's, one run, one thread.
 *
 * 60 s of audio through the ASR (6 x 32-bit at 16 kHz, 10 ms periods) and
 * speaker (2 x 16-bit at 48 kHz) pipelines through asp_process, beside the
 * front end's direct calls on the same frames (processSpeaker,
 * processASRToPCM16), the front end configured as the service configures it
 * for the fixtures' device (echo canceller on four microphones); the two run
 * in alternating one-second chunks, the one that goes first changing every
 * chunk, and their ASR outputs must be alike period by period (to one step
 * of the 16-bit output). Targets: the service adds at most 10 % to
 * the front end's time; no heap allocation per period in steady state. Also
 * reported: the echo-reference search (a fresh lock) and the 44.1 -> 48 kHz
 * resampling per period. The full service runs on a private bus of its own:
 * a property set reaching the front end is timed against a raw libdbus round
 * trip to the same connection, in alternating rounds (the kind that goes
 * first changing every round), the best of each (target at most 1.5x). */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <dbus/dbus.h>
#include <mipc.h>
#include <port/testbus.h>

#include "bench/report.h"
#include "ujo_log.h"
#include "voxdsp/asp/asp.h"
#include "voxdsp/asp/echo_reference.h"
#include "voxdsp/asp/mipc_asp.h"
#include "voxdsp/audio_front_end.h"
#include "voxdsp/config_file.h"

// Counted by the replaced operator new (alloc_count.cpp).
extern std::atomic<long> benchAllocations;

namespace {

double cpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string &path, const std::string &text) {
    std::string folder = path.substr(0, path.rfind('/'));
    std::string command = "mkdir -p '" + folder + "'";
    if (system(command.c_str()) != 0) exit(2);
    std::ofstream(path, std::ios::binary) << text;
}

std::string prepareRoot() {
    char pattern[] = "/tmp/asp_benchXXXXXX";
    const std::string root = mkdtemp(pattern);
    setenv("PORT_ROOT", root.c_str(), 1);
    std::string cfg = slurp(std::string(ASP_BENCH_FIXTURES) + "/asp.cfg");
    for (const char *key : {"@ASR_PASSTHROUGH@", "@SPEAKER_PASSTHROUGH@"}) cfg.replace(cfg.find(key), strlen(key), "false");
    writeFile(root + "/vendor/etc/audio-algorithms/asp.cfg", cfg);
    for (const char *file : {"/AFE.cfg", "/asr_fb.txt"})
        writeFile(root + "/vendor/etc/audio-algorithms" + file, slurp(std::string(ASP_BENCH_FIXTURES) + file));
    return root;
}

constexpr int kLogLevelFromEnvironment = -1;
constexpr int kPeriods = 6000;  // 60 s of 10 ms periods
constexpr int kAsrFrames = 160;
constexpr int kSpkFrames = 480;

// The service's periods: the speaker pipeline, then the ASR pipeline whose
// capture's loopback channels carry what the speaker just played, as on the
// device, so the reference stays locked.
class ServiceRun {
public:
    ServiceRun(std::vector<int32_t> &mic, const std::vector<int16_t> &spk)
        : mic_(mic), spk_(spk), spkOut_(kSpkFrames * 2), asrOut_(kAsrFrames) {
        speaker_ = asp_create_pipeline(3, 1, 2, 48000, 1, 2, 48000);
        asr_ = asp_create_pipeline(0, 3, 6, 16000, 1, 1, 16000);
        if (!speaker_ || !asr_) {
            fprintf(stderr, "pipelines not created\n");
            exit(1);
        }
    }
    ~ServiceRun() {
        asp_destroy_pipeline(asr_);
        asp_destroy_pipeline(speaker_);
    }
    void period(int p) {
        int32_t in = kSpkFrames, out = kSpkFrames;
        asp_process(speaker_, &spk_[static_cast<size_t>(p % 100) * kSpkFrames * 2], &in, spkOut_.data(), &out, 0,
                    timespec{});
        int32_t *capture = &mic_[static_cast<size_t>(p % 100) * kAsrFrames * 6];
        for (int f = 0; f < kAsrFrames; ++f)
            for (int c = 0; c < 2; ++c)
                capture[f * 6 + 4 + c] =
                    static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(spkOut_[3 * f * 2 + c])) << 16);
        in = kAsrFrames;
        out = kAsrFrames;
        asp_process(asr_, capture, &in, asrOut_.data(), &out, 0, timespec{});
    }
    const std::vector<int16_t> &asrOut() const { return asrOut_; }

private:
    std::vector<int32_t> &mic_;
    const std::vector<int16_t> &spk_;
    std::vector<int16_t> spkOut_, asrOut_;
    asp_pipeline_handle *speaker_ = nullptr, *asr_ = nullptr;
};

// The front end set up as the service sets it up for the fixtures' device.
std::unique_ptr<voxdsp::AudioFrontEndBase> configuredFrontEnd() {
    std::unique_ptr<voxdsp::AudioFrontEndBase> afe(voxdsp::CreateAFE());
    voxdsp::AfeConfiguration record;
    record.configDirectory = voxdsp::kAfeConfigDirectory;
    record.configFileName = voxdsp::kAfeConfigFileName;
    record.asrFrameLength = record.processingLength = kAsrFrames;
    record.playbackFrameLength = kSpkFrames;
    record.processingRate = record.micRate = 16000;
    record.refRate = record.speakerRate = 48000;
    record.numMics = 4;
    record.numRefs = record.numSpeakers = record.playbackInChannels = record.playbackOutChannels = 2;
    afe->setPlaybackLowLatencyMode(false);
    voxdsp::AfeConfigResult result;
    if (afe->configure(record, &result) != 1) {
        fprintf(stderr, "front end not configured\n");
        exit(1);
    }
    afe->setMetadataEmbedding(1, 6);
    return afe;
}

// The front end's direct calls on the same periods, already as its float
// frames (the conversions are the service's share); the played audio is the
// reference, as the service hands it.
class DirectRun {
public:
    DirectRun(const std::vector<int32_t> &mic, const std::vector<int16_t> &spk)
        : afe_(configuredFrontEnd()), in_(6, kAsrFrames), ref_(2, 3 * kAsrFrames), aec_(4, kAsrFrames),
          sin_(2, kSpkFrames), sout_(2, kSpkFrames), sfull_(2, kSpkFrames), out_(1, kAsrFrames) {
        for (int p = 0; p < 100; ++p) {
            std::vector<float> &m = micFrames_[p], &s = spkFrames_[p];
            m.resize(static_cast<size_t>(in_.total));
            s.resize(static_cast<size_t>(sin_.total));
            for (int j = 0; j < kAsrFrames; ++j)
                for (int c = 0; c < 6; ++c)
                    m[static_cast<size_t>(c * in_.capacity + j)] =
                        static_cast<float>(mic[(static_cast<size_t>(p) * kAsrFrames + j) * 6 + c]) * 0x1p-31f;
            for (int j = 0; j < kSpkFrames; ++j)
                for (int c = 0; c < 2; ++c)
                    s[static_cast<size_t>(c * sin_.capacity + j)] =
                        spk[(static_cast<size_t>(p) * kSpkFrames + j) * 2 + c] * 0x1p-15f;
        }
    }
    void period(int p) {
        const std::vector<float> &s = spkFrames_[p % 100];
        std::copy(s.begin(), s.end(), sin_.data);
        afe_->processSpeaker(sin_, sout_, sfull_);
        std::copy(sout_.data, sout_.data + sout_.total, ref_.data);
        const std::vector<float> &m = micFrames_[p % 100];
        std::copy(m.begin(), m.end(), in_.data);
        afe_->processASRToPCM16(in_, ref_, out_, aec_, 1);
    }
    const voxdsp::Frame<int16_t> &asrOut() const { return out_; }

private:
    std::unique_ptr<voxdsp::AudioFrontEndBase> afe_;
    voxdsp::Frame<float> in_, ref_, aec_, sin_, sout_, sfull_;
    voxdsp::Frame<int16_t> out_;
    std::vector<float> micFrames_[100], spkFrames_[100];
};

struct Figures {
    double service = 0, direct = 0;
    long allocations = 0;
    long periods = 0;
    long samePeriods = 0;  // periods whose ASR output both sides gave alike
    int largest = 0;       // the largest difference of an output sample
};

// Both runs in alternating one-second chunks (the one that goes first
// changing every chunk), so that a machine busy with other work slows both
// alike. Each period's ASR output is compared, outside the timing.
Figures runBoth(std::vector<int32_t> &mic, const std::vector<int16_t> &spk) {
    constexpr int kChunk = 100;
    ServiceRun service(mic, spk);
    for (int p = 0; p < 200; ++p) service.period(p);  // warm up: frames and queues made
    DirectRun direct(mic, spk);                       // the same loopback channels
    for (int p = 0; p < 200; ++p) direct.period(p);
    Figures f;
    std::vector<std::vector<int16_t>> serviceOut(kChunk), directOut(kChunk);
    for (int chunk = 0; chunk < kPeriods / kChunk; ++chunk) {
        const int first = chunk * kChunk;
        auto runService = [&] {
            const long before = benchAllocations.load();
            const double t0 = cpuSeconds();
            for (int p = first; p < first + kChunk; ++p) {
                service.period(p);
                std::copy(service.asrOut().begin(), service.asrOut().end(), serviceOut[p - first].begin());
            }
            f.service += cpuSeconds() - t0;
            f.allocations += benchAllocations.load() - before;
        };
        auto runDirect = [&] {
            const double t0 = cpuSeconds();
            for (int p = first; p < first + kChunk; ++p) {
                direct.period(p);
                std::copy(direct.asrOut().data, direct.asrOut().data + kAsrFrames, directOut[p - first].begin());
            }
            f.direct += cpuSeconds() - t0;
        };
        if (chunk == 0) {
            for (int k = 0; k < kChunk; ++k) serviceOut[k].assign(kAsrFrames, 0), directOut[k].assign(kAsrFrames, 0);
        }
        if (chunk % 2 == 0) {
            runService();
            runDirect();
        } else {
            runDirect();
            runService();
        }
        for (int k = 0; k < kChunk; ++k) {
            int largest = 0;
            for (int j = 0; j < kAsrFrames; ++j) largest = std::max(largest, std::abs(serviceOut[k][j] - directOut[k][j]));
            f.largest = std::max(f.largest, largest);
            f.samePeriods += largest == 0 ? 1 : 0;
            ++f.periods;
        }
    }
    return f;
}

void referenceCosts() {
    asp::EchoReferenceReader reader{2, 0, 1, 2, 48000, 3, 6, 16000, 0};
    asp::EchoReferenceWriter writer{1, 2, 48000, 3};
    std::mt19937 random(3);
    std::vector<int16_t> played(static_cast<size_t>(kSpkFrames) * 40 * 2);
    for (auto &s : played) s = static_cast<int16_t>(random());
    // Search: the queue holds 40 periods; the capture matches the last one.
    std::vector<int32_t> capture(kAsrFrames * 6);
    const int start = kSpkFrames * 39;
    for (int f = 0; f < kAsrFrames; ++f)
        for (int c = 0; c < 2; ++c)
            capture[f * 6 + 4 + c] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(played[(start + 3 * f) * 2 + c])) << 16);
    std::vector<int16_t> out(kSpkFrames * 2);
    const int rounds = 200;
    double search = 0;
    for (int r = 0; r < rounds; ++r) {
        auto buffer = asp::EchoReferenceBuffer::Create(reader, writer, nullptr);
        buffer->Write(played.data(), kSpkFrames * 40, 0, timespec{}, nullptr);
        const double t0 = cpuSeconds();
        buffer->Read(out.data(), kSpkFrames, 0, timespec{}, capture.data(), kAsrFrames);
        search += cpuSeconds() - t0;
    }
    asp::EchoReferenceWriter slow{1, 2, 44100, 4};
    auto resampled = asp::EchoReferenceBuffer::Create(reader, slow, nullptr);
    const double t0 = cpuSeconds();
    for (int p = 0; p < kPeriods; ++p) {
        resampled->Write(played.data(), 441, 0, timespec{}, nullptr);
        resampled->Read(out.data(), kSpkFrames, 0, timespec{}, nullptr, 0);
    }
    const double resample = cpuSeconds() - t0;
    printf("echo-reference search over 40 queued periods: %.1f us per lock\n", search / rounds * 1e6);
    printf("44.1 -> 48 kHz reference resampling: %.2f us per 10 ms period\n", resample / kPeriods * 1e6);
}

double wallSeconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

constexpr int kRoundTrips = 250;
constexpr int kRounds = 16;

// A music-status property set: the command reaches the front end's in-music
// state. Seconds per call over one round, or -1.
double propertySetRound(MipcHandleStruct *client) {
    const double t0 = wallSeconds();
    for (int i = 0; i < kRoundTrips; ++i)
        if (MipcSetIntProperty(client, "com.zephan.mzsp", "MZSP_CMD_NOTIFY_MUSIC_STATUS", i & 1) != 0) return -1.0;
    return (wallSeconds() - t0) / kRoundTrips;
}

// The bare round trip: a Peer.Ping to the service's own connection.
double rawRoundTripRound(DBusConnection *connection) {
    DBusError error;
    dbus_error_init(&error);
    const double t0 = wallSeconds();
    for (int i = 0; i < kRoundTrips; ++i) {
        DBusMessage *ping =
            dbus_message_new_method_call("com.zephan.mzsp", "/default", "org.freedesktop.DBus.Peer", "Ping");
        DBusMessage *reply = dbus_connection_send_with_reply_and_block(connection, ping, 5000, &error);
        dbus_message_unref(ping);
        if (!reply) {
            dbus_error_free(&error);
            return -1.0;
        }
        const bool answered = dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
        dbus_message_unref(reply);
        if (!answered) return -1.0;
    }
    return (wallSeconds() - t0) / kRoundTrips;
}

struct RoundTrips {
    double property = -1.0, raw = -1.0;
};

// Both kinds in alternating rounds, the best round of each: a machine busy
// with other work slows single rounds, not one kind throughout.
RoundTrips roundTrips() {
    RoundTrips best;
    MipcHandleStruct *client = MipcOpenNoName();
    DBusError error;
    dbus_error_init(&error);
    DBusConnection *connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    if (!client || !connection) {
        dbus_error_free(&error);
        if (client) MipcClose(client);
        return best;
    }
    dbus_connection_set_exit_on_disconnect(connection, false);
    double property = 1e9, raw = 1e9;
    bool failed = false;
    // Errors only while timing: the IPC library warns about every bare Ping
    // (a method it does not serve), which would time the log, not the bus.
    ujoLog_setLevel(UJO_LOG_ERROR);
    for (int round = 0; round < kRounds && !failed; ++round) {
        double p, r;
        if (round % 2 == 0) {
            p = propertySetRound(client);
            r = rawRoundTripRound(connection);
        } else {
            r = rawRoundTripRound(connection);
            p = propertySetRound(client);
        }
        failed = p < 0 || r < 0;
        property = std::min(property, p);
        raw = std::min(raw, r);
    }
    ujoLog_setLevel(kLogLevelFromEnvironment);
    if (!failed) best = RoundTrips{property, raw};
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    MipcClose(client);
    return best;
}

}  // namespace

int main() {
    bench::Report report;
    port::TestBus bus;
    std::string busError;
    if (!bus.start(&busError)) {
        report.fail("private bus: " + busError);
        return report.exitCode();
    }
    const std::string root = prepareRoot();
    if (asp_init() != 0) {
        report.fail("asp_init failed");
        return report.exitCode();
    }
    std::mt19937 random(1);
    std::vector<int32_t> mic(static_cast<size_t>(100) * kAsrFrames * 6);
    std::vector<int16_t> spk(static_cast<size_t>(100) * kSpkFrames * 2);
    for (auto &s : mic) s = static_cast<int32_t>(random()) >> 4;  // microphones well below full scale
    for (auto &s : spk) s = static_cast<int16_t>(random());
    const Figures figures = runBoth(mic, spk);
    printf("60 s through asr + speaker: service %.3f s CPU, front end alone %.3f s CPU; ASR output alike in %ld of "
           "%ld periods (largest difference %d)\n",
           figures.service, figures.direct, figures.samePeriods, figures.periods, figures.largest);
    // The service converts the capture's 32-bit words itself: its output may
    // round one step apart from the direct calls', no more.
    if (report.expect(figures.periods == kPeriods && figures.largest <= 1,
                      "the service's ASR output is not the front end's (largest difference " +
                          std::to_string(figures.largest) + ")")) {
        const double added = figures.service - figures.direct;
        printf("added by the service: %.2f us per period\n", added / kPeriods * 1e6);
        report.compare("service vs the front end's direct calls, CPU time of 60 s", figures.service, figures.direct,
                       "s", figures.service / figures.direct, bench::atMost(1.1));
        report.figure("heap allocations in " + std::to_string(kPeriods) + " steady periods",
                      double(figures.allocations), "", bench::atMost(0));
    }
    referenceCosts();
    const RoundTrips trips = roundTrips();
    if (report.expect(trips.property > 0 && trips.raw > 0, "property round trip: the bus calls failed")) {
        report.compare("property set reaching the front end vs raw libdbus round trip", trips.property * 1e6,
                       trips.raw * 1e6, "us", trips.property / trips.raw, bench::atMost(1.5));
    }
    asp::destroyMzspInstance();  // before the bus goes
    asp_deinit();
    std::string clean = "rm -rf '" + root + "'";
    if (system(clean.c_str()) != 0) fprintf(stderr, "left %s\n", root.c_str());
    return report.exitCode();
}
