// cued_bench: how long a pre-emptive earcon request from a client process
// takes until its earcon plays, while a normal earcon plays on, beside a
// bare request round trip to the same daemon in the same run.
//
// The daemon runs as its own process with the voice client and the LED
// daemon played by vutil_peer; its earcons are WAV files played through the
// playback engine into the mixer of the audio daemon host (with the
// shared-memory service), paced as a device plays them. Every earcon lasts
// longer than the run, so each pre-emptive request stops the one before it
// and the normal one plays on. A request's time runs from its sending until
// the daemon reports the engine started the play (its STARTED status event,
// stamped as it arrives); the next request goes out then. The floor: a
// request the daemon refuses at once (its JSON does not parse), answered
// over the same socket IPC, timed in the same rounds. Afterwards the mixer's
// record must hold one stream per play.
#include "bench/report.h"
#include "bench/timing.h"

#include "vantorutil/VipcDefs.h"
#include "vantorutil/VipcPayload.h"
#include "vantorutil/VipcWrapper.h"

#include "port/testbus.h"
#include "port/testing/child.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "port/testing/unix_socket.h"

#include <rapidjson/document.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using corvane::util::VipcPayload;
using corvane::util::VipcWrapper;
using port::testing::Process;

constexpr int kRounds = 300;
// How long the daemon may take to start serving (before the time scale):
// generous, since a loaded machine stretches its start-up many times.
constexpr std::chrono::milliseconds kStartLimit{120000};
constexpr std::chrono::milliseconds kStartStep{500};
constexpr std::chrono::milliseconds kPlayLimit{10000};
constexpr double kTargetRatio = 5.0;
// Long enough to outlast the run on a loaded machine: nothing ends by itself.
constexpr int kNormalSeconds = 300;
constexpr int kPreemptiveSeconds = 60;
const char* const kLibrary = R"({"events": [
  {"name": "long", "earcon": [{"name": "long.wav"}]},
  {"name": "pre1", "earcon": [{"name": "pre1.wav"}]},
  {"name": "pre2", "earcon": [{"name": "pre2.wav"}]}
]})";
const char* const kEarcons = "/system/local/share/earcon/base/";

// The daemon's status events: counts per "name STATUS", and when each
// STARTED and STOPPED arrived, in order.
class Statuses {
public:
    void add(const std::string& name, const std::string& status) {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_counts[name + " " + status];
        if (status == "STARTED") m_started.push_back({name, now});
        if (status == "STOPPED") m_stopped.push_back({name, now});
        m_changed.notify_all();
    }
    bool waitFor(const std::string& line, int count, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_counts[line] >= count; });
    }
    int count(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_counts[line];
    }
    struct Start {
        std::string name;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Start> started() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_started;
    }
    std::vector<Start> stopped() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stopped;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, int> m_counts;
    std::vector<Start> m_started;
    std::vector<Start> m_stopped;
};

double msBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string readText(const std::string& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The mixer's record: the streams it played, and those of them whose first
// audio block it took.
struct Mixed {
    int streams = 0;
    int withAudio = 0;
};

Mixed mixerRecord(const std::string& actions) {
    Mixed mixed;
    std::ifstream in(actions);
    for (std::string line; std::getline(in, line);) {
        rapidjson::Document action;
        action.Parse(line.c_str());
        if (action.HasParseError() || !action.IsObject() || !action.HasMember("event") || !action["event"].IsString())
            continue;
        const std::string event = action["event"].GetString();
        mixed.streams += event == "playback";
        mixed.withAudio += event == "first-frame";
    }
    return mixed;
}

// A sine tone of `seconds` as a 16-bit mono WAV; "" or what went wrong.
std::string makeTone(const std::string& file, int hz, int seconds) {
    const auto made = port::testing::runProgram(
        "/usr/bin/sox", {"-n", "-r", "8000", "-b", "16", "-c", "1", file, "synth", std::to_string(seconds), "sine",
                         std::to_string(hz)},
        "", true);
    return made.code == 0 ? "" : "sox: " + made.output;
}

// Every stream at full gain, so the mixer takes what the engine plays.
std::string volumeCurves() {
    std::string full = "100";
    for (int i = 1; i < 31; ++i) full += ",100";
    std::string curves = "<?xml version=\"1.0\"?><volume_curves><speaker>";
    for (const char* stream : {"music", "tts", "voip", "alarm"})
        curves += std::string("<") + stream + " curve=\"" + full + "\"/>";
    return curves + "</speaker></volume_curves>";
}

Process::Options loggedTo(const std::string& file) {
    Process::Options options;
    options.setEnv = {"PORT_LOG_LEVEL=0"};
    options.stderrTo = Process::Options::Stderr::ToFile;
    options.stderrFile = file;
    return options;
}

// The daemon's own sign that it serves: its last start-up step asks the
// voice client to restore the UX state. Waited for in short steps, so a
// daemon that gave up at start-up is told apart (with its log) from one
// still starting on a loaded machine, which gets the whole limit (scaled by
// UJO_TEST_TIME_SCALE). "" once it serves, else what went wrong.
std::string waitForStart(Process& vantor, Process& cued, const std::string& log) {
    const auto end = std::chrono::steady_clock::now() + port::testing::scaled(kStartLimit);
    while (std::chrono::steady_clock::now() < end) {
        if (!vantor.waitLine("GOT RestoreUXStateRequest", kStartStep).empty()) return "";
        if (vantor.wait(0ms) != Process::kNotEnded) return "the voice client peer ended";
        const int status = cued.wait(0ms);
        if (status != Process::kNotEnded)
            return "cued ended at start-up (wait status " + std::to_string(status) + "); its log:\n" + readText(log);
    }
    return "cued did not start serving within " + std::to_string(port::testing::scaled(kStartLimit).count()) + " ms";
}

}  // namespace

int main() {
    bench::Report report;
    port::testing::TempRoot root("cuedbench");
    root.writeFile("/system/etc/uxconfig.json", kLibrary);
    root.makeDir(kEarcons);
    for (const auto& tone : {std::make_pair("long.wav", 330), std::make_pair("pre1.wav", 440),
                             std::make_pair("pre2.wav", 880)}) {
        const int seconds = std::string(tone.first) == "long.wav" ? kNormalSeconds : kPreemptiveSeconds;
        const std::string failed = makeTone(root.at(std::string(kEarcons) + tone.first), tone.second, seconds);
        if (!failed.empty()) {
            report.fail(failed);
            return report.exitCode();
        }
    }
    root.writeFile("/system/etc/VolumeCurves.xml", volumeCurves());
    root.makeDir("/data/mixer_meta");
    root.makeDir("/data/metrics");
    // The daemon's speaker reaches the audio manager over the system bus; a
    // private one, its address inherited by the daemons (without one, the
    // daemon gives up at start-up).
    port::TestBus bus;
    std::string busError;
    if (!bus.start(&busError)) {
        report.fail("private bus: " + busError);
        return report.exitCode();
    }
    // The shared-memory service and the audio daemon host, paced as a
    // device's output is.
    Process shmd({SHMD}, loggedTo(root.at("/shmd.log")));
    if (!port::testing::waitForUnixSocket(root.at("/dev/socket/binder/kiln42.service.shm"))) {
        report.fail("the shared-memory service did not start; its log:\n" + readText(root.at("/shmd.log")));
        return report.exitCode();
    }
    Process host({AUDIOHOSTD}, loggedTo(root.at("/audiohost.log")));
    if (host.waitLine("ready", 20000ms) != "ready") {
        report.fail("the audio daemon host did not start; its log:\n" + readText(root.at("/audiohost.log")));
        return report.exitCode();
    }

    Process::Options quiet;
    quiet.stderrTo = Process::Options::Stderr::Closed;
    Process vantor({VUTIL_PEER, "vantor", "noprops"}, quiet);
    Process ledd({VUTIL_PEER, "ledd"}, quiet);
    if (vantor.waitLine("READY") != "READY" || ledd.waitLine("READY") != "READY") {
        report.fail("the voice client and LED peers did not start");
        return report.exitCode();
    }
    Process cued({CUED_PROGRAM}, loggedTo(root.at("/cued.log")));
    const std::string failed = waitForStart(vantor, cued, root.at("/cued.log"));
    if (!failed.empty()) {
        report.fail(failed);
        return report.exitCode();
    }

    auto client = VipcWrapper::getInstance("com.corvane.speechui");
    Statuses statuses;
    const bool subscribed =
        client &&
        client->subscribe("com.corvane.cued", "UXEventStatusChanged", [&](std::string, VipcPayload& payload, void*) {
            std::string name, status;
            if (payload.getStringParam(name) && payload.getStringParam(status)) statuses.add(name, status);
        });
    if (!subscribed) {
        report.fail("no subscription to the daemon's status events");
        return report.exitCode();
    }
    const auto request = [&](const std::string& text) {
        return client->sendRequestInternal(corvane::vipcDefs::COM_CORVANE_CUED, "", "PlayUXEvent", text);
    };
    if (!request("long") || !statuses.waitFor("long STARTED", 1, kPlayLimit)) {
        report.fail("the normal earcon did not start; the daemon's log:\n" + readText(root.at("/cued.log")));
        return report.exitCode();
    }

    std::vector<std::chrono::steady_clock::time_point> sent;
    std::vector<std::string> names;
    std::vector<double> floor;
    int refused = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::string name = round % 2 ? "pre2" : "pre1";
        const int before = statuses.count(name + " STARTED");
        names.push_back(name);
        sent.push_back(std::chrono::steady_clock::now());
        if (!request("{\"name\": \"" + name + "\", \"preemptive\": true}") ||
            !statuses.waitFor(name + " STARTED", before + 1, kPlayLimit)) {
            report.fail("pre-emptive request " + std::to_string(round) + " did not play");
            return report.exitCode();
        }
        const auto start = std::chrono::steady_clock::now();
        refused += request("{") ? 0 : 1;
        floor.push_back(msBetween(start, std::chrono::steady_clock::now()));
    }
    // Every request played, in order, each stopped the one before it, and
    // the normal earcon went on; every floor request was answered (refused).
    const auto started = statuses.started();
    bool inOrder = started.size() == static_cast<size_t>(kRounds) + 1 && started.front().name == "long";
    for (size_t i = 0; inOrder && i < names.size(); ++i) inOrder = started[i + 1].name == names[i];
    if (!report.expect(inOrder, "every earcon requested started once, in the order requested"))
        return report.exitCode();
    report.expect(statuses.count("pre1 STOPPED") + statuses.count("pre2 STOPPED") == kRounds - 1,
                  "each pre-emptive earcon stopped the one before it");
    report.expect(statuses.count("long STOPPED") == 0 && statuses.count("long FINISHED") == 0,
                  "the normal earcon played on");
    report.expect(refused == kRounds, "every floor request was answered as refused");
    // The audio reached the mixer: a stream of each play. A play stopped
    // within a block of its start may end before the mixer took any audio
    // of it (the engine reports the start once it feeds the stream), so
    // those with audio are counted, not required.
    const auto waitEnd = std::chrono::steady_clock::now() + kPlayLimit;
    Mixed mixed = mixerRecord(root.at("/data/audiohost/actions.jsonl"));
    while (mixed.streams < kRounds + 1 && std::chrono::steady_clock::now() < waitEnd) {
        std::this_thread::sleep_for(10ms);
        mixed = mixerRecord(root.at("/data/audiohost/actions.jsonl"));
    }
    if (!report.expect(mixed.streams == kRounds + 1,
                       "the mixer played a stream of every earcon (streams " + std::to_string(mixed.streams) + ")"))
        return report.exitCode();
    std::printf("mixer streams %d, of them with audio taken %d (one per play, the normal earcon's among them)\n",
                mixed.streams, mixed.withAudio);

    std::vector<double> ours, untilStopped, stoppedToStarted;
    for (size_t i = 0; i < sent.size(); ++i) ours.push_back(msBetween(sent[i], started[i + 1].at));
    // Where the time goes: the part until the play before it reported it
    // stopped, and the rest, from then until its own play started.
    const auto stopped = statuses.stopped();
    for (size_t i = 1; i < sent.size() && i - 1 < stopped.size(); ++i) {
        untilStopped.push_back(msBetween(sent[i], stopped[i - 1].at));
        stoppedToStarted.push_back(msBetween(stopped[i - 1].at, started[i + 1].at));
    }
    const double ours50 = bench::percentile(ours, 0.50), ours99 = bench::percentile(ours, 0.99);
    const double floor50 = bench::percentile(floor, 0.50), floor99 = bench::percentile(floor, 0.99);
    std::printf(
        "pre-emptive request until the engine started its play: p50 %s ms, p99 %s ms; request round trip: p50 %s ms, "
        "p99 %s ms\n",
        bench::number(ours50).c_str(), bench::number(ours99).c_str(), bench::number(floor50).c_str(),
        bench::number(floor99).c_str());
    std::printf(
        "of it, until the pre-emptive play before it reported STOPPED: p50 %s ms; from that STOPPED until its own "
        "play STARTED (the daemon starting it through the engine: demuxing, decoding, a new mixer stream): p50 %s ms\n",
        bench::number(bench::percentile(untilStopped, 0.50)).c_str(),
        bench::number(bench::percentile(stoppedToStarted, 0.50)).c_str());
    // A missed row says where its time goes: the engine's real stop of the
    // play before and start of its own, which the refused request never
    // does, as measured above in the same rounds.
    const auto engineReason = [&](double share) {
        return "the request stops a real play and starts another through the playback engine, which the refused "
               "request does not: at its p" +
               bench::number(share * 100) + ", " + bench::number(bench::percentile(untilStopped, share)) +
               " ms pass until the play before it reports STOPPED (the request's way in and the engine stopping "
               "that play) and " +
               bench::number(bench::percentile(stoppedToStarted, share)) +
               " ms from that STOPPED until its own play STARTED (the engine starting a play)";
    };
    if (!report.compare("pre-emptive request until play p99 vs request round trip p99", ours99, floor99, "ms",
                        ours99 / floor99, bench::atMost(kTargetRatio)))
        report.reason(engineReason(0.99));
    if (!report.compare("pre-emptive request until play p50 vs request round trip p50", ours50, floor50, "ms",
                        ours50 / floor50, bench::atMost(kTargetRatio)))
        report.reason(engineReason(0.50));
    client->unsubscribe("com.corvane.cued", "UXEventStatusChanged");
    cued.kill(SIGTERM);
    return report.exitCode();
}
