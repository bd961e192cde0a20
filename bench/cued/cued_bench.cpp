// cued_bench: how long a pre-emptive earcon request from a client process
// takes until its earcon plays, while a normal earcon plays on, beside a
// bare request round trip to the same daemon in the same run.
//
// The daemon runs as its own process with the voice client and the LED
// daemon played by vutil_peer; every play of the silent player is scripted
// to last until it is stopped, so each pre-emptive request stops the one
// before it. A request's time runs from its sending until the silent player
// began its play (the player's record of each play, on the steady clock all
// processes share); the next request goes out once the daemon reported the
// play STARTED. The floor: a request the daemon refuses at once (its JSON
// does not parse), answered over the same socket IPC, timed in the same
// rounds.
#include "bench/report.h"
#include "bench/timing.h"

#include "vantorutil/VipcDefs.h"
#include "vantorutil/VipcPayload.h"
#include "vantorutil/VipcWrapper.h"

#include "port/testbus.h"
#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

#include <rapidjson/document.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using corvane::util::VipcPayload;
using corvane::util::VipcWrapper;

constexpr int kRounds = 300;
// How long the daemon may take to start serving (before the time scale):
// generous, since a loaded machine stretches its start-up many times.
constexpr std::chrono::milliseconds kStartLimit{120000};
constexpr std::chrono::milliseconds kStartStep{500};
constexpr double kTargetRatio = 5.0;
const char* const kLibrary = R"({"events": [
  {"name": "long", "earcon": [{"name": "long.wav"}]},
  {"name": "pre1", "earcon": [{"name": "pre.wav"}]},
  {"name": "pre2", "earcon": [{"name": "pre.wav"}]}
]})";

// The daemon's status events as counts per "name STATUS".
class Statuses {
public:
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_counts[line];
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

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, int> m_counts;
};

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int64_t steadyUs(std::chrono::steady_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
}

// The silent player's plays of one player, in order: when each began.
std::vector<int64_t> playStarts(const std::string& file, const std::string& player) {
    std::vector<int64_t> starts;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        rapidjson::Document play;
        play.Parse(line.c_str());
        if (play.HasParseError() || !play.IsObject() || !play.HasMember("player") || !play.HasMember("startedUs"))
            continue;
        if (play["player"].IsString() && play["player"].GetString() == player && play["startedUs"].IsInt64())
            starts.push_back(play["startedUs"].GetInt64());
    }
    return starts;
}

// The daemon's own sign that it serves: its last start-up step asks the
// voice client to restore the UX state. Waited for in short steps, so a
// daemon that gave up at start-up is told apart (with its log) from one
// still starting on a loaded machine, which gets the whole limit (scaled by
// UJO_TEST_TIME_SCALE). "" once it serves, else what went wrong.
std::string waitForStart(port::testing::Process& vantor, port::testing::Process& cued, const std::string& log) {
    const auto end = std::chrono::steady_clock::now() + port::testing::scaled(kStartLimit);
    while (std::chrono::steady_clock::now() < end) {
        if (!vantor.waitLine("GOT RestoreUXStateRequest", kStartStep).empty()) return "";
        if (vantor.wait(0ms) != port::testing::Process::kNotEnded) return "the voice client peer ended";
        const int status = cued.wait(0ms);
        if (status != port::testing::Process::kNotEnded) {
            std::ifstream in(log);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return "cued ended at start-up (wait status " + std::to_string(status) + "); its log:\n" + text;
        }
    }
    return "cued did not start serving within " + std::to_string(port::testing::scaled(kStartLimit).count()) + " ms";
}

}  // namespace

int main() {
    bench::Report report;
    port::testing::TempRoot root("cuedbench");
    root.writeFile("/system/etc/uxconfig.json", kLibrary);
    root.writeFile("/system/local/share/earcon/base/long.wav", std::string(4096, 'l'));
    root.writeFile("/system/local/share/earcon/base/pre.wav", std::string(4096, 'p'));
    std::string outcomes;
    for (int i = 0; i < kRounds + 10; ++i) outcomes += "silent\n";
    root.writeFile("/silentplayer/outcomes", outcomes);
    root.makeDir("/data/metrics");
    // The daemon's speaker reaches the audio manager over the system bus; a
    // private one, its address inherited by the daemon (without one, the
    // daemon gives up at start-up).
    port::TestBus bus;
    std::string busError;
    if (!bus.start(&busError)) {
        report.fail("private bus: " + busError);
        return report.exitCode();
    }

    port::testing::Process::Options quiet;
    quiet.stderrTo = port::testing::Process::Options::Stderr::Closed;
    port::testing::Process vantor({VUTIL_PEER, "vantor", "noprops"}, quiet);
    port::testing::Process ledd({VUTIL_PEER, "ledd"}, quiet);
    if (vantor.waitLine("READY") != "READY" || ledd.waitLine("READY") != "READY") {
        report.fail("the voice client and LED peers did not start");
        return report.exitCode();
    }
    port::testing::Process::Options logged;
    logged.stderrTo = port::testing::Process::Options::Stderr::ToFile;
    logged.stderrFile = root.at("/cued.log");
    port::testing::Process cued({CUED_PROGRAM}, logged);
    // Its last start-up step asks the voice client to restore the UX state.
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
            if (payload.getStringParam(name) && payload.getStringParam(status)) statuses.add(name + " " + status);
        });
    if (!subscribed) {
        report.fail("no subscription to the daemon's status events");
        return report.exitCode();
    }
    const auto request = [&](const std::string& text) {
        return client->sendRequestInternal(corvane::vipcDefs::COM_CORVANE_CUED, "", "PlayUXEvent", text);
    };
    if (!request("long") || !statuses.waitFor("long STARTED", 1, 10000ms)) {
        report.fail("the normal earcon did not start");
        return report.exitCode();
    }

    std::vector<int64_t> sent;
    std::vector<double> floor;
    int refused = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::string name = round % 2 ? "pre2" : "pre1";
        const int before = statuses.count(name + " STARTED");
        auto start = std::chrono::steady_clock::now();
        sent.push_back(steadyUs(start));
        if (!request("{\"name\": \"" + name + "\", \"preemptive\": true}") ||
            !statuses.waitFor(name + " STARTED", before + 1, 10000ms)) {
            report.fail("pre-emptive request " + std::to_string(round) + " did not play");
            return report.exitCode();
        }
        start = std::chrono::steady_clock::now();
        refused += request("{") ? 0 : 1;
        floor.push_back(msSince(start));
    }
    // Every request played, each stopped the one before it, and the normal
    // earcon went on; every floor request was answered (refused).
    report.expect(statuses.count("pre1 STARTED") + statuses.count("pre2 STARTED") == kRounds,
                  "every pre-emptive request played once");
    report.expect(statuses.count("pre1 STOPPED") + statuses.count("pre2 STOPPED") == kRounds - 1,
                  "each pre-emptive earcon stopped the one before it");
    report.expect(statuses.count("long STOPPED") == 0 && statuses.count("long FINISHED") == 0,
                  "the normal earcon played on");
    report.expect(refused == kRounds, "every floor request was answered as refused");
    // Every pre-emptive play is on record from its start.
    const auto starts = playStarts(root.at("/silentplayer/plays.jsonl"), "PreemptiveEarconPlayer");
    if (!report.expect(starts.size() == static_cast<size_t>(kRounds), "a record of every play"))
        return report.exitCode();
    std::vector<double> ours;
    for (size_t i = 0; i < starts.size(); ++i) ours.push_back(static_cast<double>(starts[i] - sent[i]) / 1000.0);

    const double ours50 = bench::percentile(ours, 0.50), ours99 = bench::percentile(ours, 0.99);
    const double floor50 = bench::percentile(floor, 0.50), floor99 = bench::percentile(floor, 0.99);
    std::printf(
        "pre-emptive request until the player plays: p50 %s ms, p99 %s ms; request round trip: p50 %s ms, p99 %s ms\n",
        bench::number(ours50).c_str(), bench::number(ours99).c_str(), bench::number(floor50).c_str(),
        bench::number(floor99).c_str());
    report.compare("pre-emptive request until play p99 vs request round trip p99", ours99, floor99, "ms",
                   ours99 / floor99, bench::atMost(kTargetRatio));
    report.compare("pre-emptive request until play p50 vs request round trip p50", ours50, floor50, "ms",
                   ours50 / floor50, bench::atMost(kTargetRatio));
    client->unsubscribe("com.corvane.cued", "UXEventStatusChanged");
    cued.kill(SIGTERM);
    return report.exitCode();
}
