/* Playback sync between two receiving speakers, beside Snapcast, in one run.
 *
 * Ours: three engine host processes on loopback, a source and two
 * receivers whose local clocks are skewed (+30 and -25 ppm, offsets of
 * hundreds of seconds) and synchronised by the engines' own time sync with
 * the source. The source streams 60 s of a click train as Opus over OXASP;
 * each receiver's local sink feeds a stand-in player (the engine host's
 * renderer) that writes its PCM in 50 ms blocks, each 10 ms before the
 * common clock and the play-at time make its first sample due.
 *
 * Snapcast: `snapserver` with a pipe source and the Opus codec, fed the
 * same click train at its real-time pace, and two `snapclient` file players
 * writing PCM to standard output.
 *
 * Floor: two renderers of this process, each on its own thread and pipe
 * as each of our players is, both on the machine's clock: what the
 * recorder and the scheduling of two player threads add, on clocks that
 * agree exactly. (One thread writing both pipes after one wake-up would
 * hide the scheduling delays that two players suffer apart.)
 *
 * All run at once. One recorder thread reads the six pipes and stamps each
 * write's arrival on the monotonic clock (reads that follow one another
 * within 2 ms are one write). A sample's time is its write's arrival plus
 * its place in the write. Each click's offset between a system's two
 * players: the click is found in the first player's output, its time there
 * gives the nearest click of the second, and cross-correlating a 10 ms
 * window around it (lags of +-2 ms) gives the matching sample.
 *
 * Results checked equal: every system's two players carry every click of
 * the train, the matched windows' normalised correlation at least 0.99.
 * Figures: |offset| p50, p99 and max per system. Target: our p99 at most
 * 0.2 x Snapcast's p99, or at most 2 x the floor's where that is larger.
 *
 * On a loaded machine both our p99 and the floor's follow the scheduler.
 * Each of our players and the floor's records how late its thread woke for
 * every block; the run prints that lateness (p50, p99) and each system's
 * p99 with the two blocks' wake-up lateness taken out of every click's
 * offset, so that a miss the operating system caused is told as such. */
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.h"
#include "oxad/testing/BlockRenderer.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

extern char **environ;

namespace {

using Oxad::test::BlockRenderer;
using std::chrono::seconds;

constexpr int kRate = 48000;
constexpr int kFrameBytes = 4;
constexpr int kSeconds = 60;
// Silence ahead of the first click: a player that starts by skipping to
// its sync point skips none of the train.
constexpr int kLeadInSeconds = 1;
constexpr int kClickPeriodMs = 250;
constexpr int kClicks = kSeconds * 1000 / kClickPeriodMs;
constexpr int kClickSamples = 96;
constexpr double kClickHz = 3000;
constexpr double kClickAmplitude = 20000;
constexpr int kDetectThreshold = 4000;
constexpr int kRefractorySamples = kRate / 10;
constexpr int kWindowSamples = kRate / 100;
constexpr int kMaxLagSamples = kRate / 500;
constexpr double kPairLimitNs = 100e6;
constexpr double kSameSamples = 0.99;
constexpr int64_t kWriteGroupNs = 2000000;
constexpr int64_t kPlayAheadNs = 4000000000LL;
constexpr int64_t kSnapChunkNs = 20000000;
constexpr double kRatioTarget = 0.2;
constexpr double kFloorTarget = 2.0;
constexpr size_t kBlockSamples = BlockRenderer::kBlockBytes / kFrameBytes;

struct ClockModel {
    long long offsetNs;
    double skew;
};
constexpr ClockModel kSourceClock{0, 0.0};
constexpr ClockModel kReceiverClocks[2] = {{1000000000000LL, 30e-6}, {2000000000000LL, -25e-6}};

int64_t steadyNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int freePort(int type) {
    int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    socklen_t n = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

// A second of silence, then 60 s of stereo S16 silence with a 2 ms
// Hann-windowed 3 kHz burst every 250 ms.
std::vector<uint8_t> clickTrain() {
    std::vector<uint8_t> bytes(size_t(kRate) * (kLeadInSeconds + kSeconds) * kFrameBytes, 0);
    for (int c = 0; c < kClicks; ++c) {
        const size_t start = size_t(kLeadInSeconds * 1000 + c * kClickPeriodMs) * (kRate / 1000) + kRate / 20;
        for (int i = 0; i < kClickSamples; ++i) {
            const double window = 0.5 - 0.5 * std::cos(2 * M_PI * i / (kClickSamples - 1));
            const int16_t v = int16_t(kClickAmplitude * window * std::sin(2 * M_PI * kClickHz * i / kRate));
            std::memcpy(&bytes[(start + size_t(i)) * kFrameBytes], &v, 2);
            std::memcpy(&bytes[(start + size_t(i)) * kFrameBytes + 2], &v, 2);
        }
    }
    return bytes;
}

// What one player wrote and when each write arrived.
struct Capture {
    std::vector<uint8_t> bytes;
    struct Write {
        size_t offset;
        int64_t arrivedNs;
    };
    std::vector<Write> writes;
    int64_t lastReadNs = -1;

    void add(const uint8_t *data, size_t n, int64_t now) {
        if (lastReadNs < 0 || now - lastReadNs > kWriteGroupNs) writes.push_back({bytes.size(), now});
        lastReadNs = now;
        bytes.insert(bytes.end(), data, data + n);
    }
    size_t samples() const { return bytes.size() / kFrameBytes; }
    int16_t left(size_t i) const {
        int16_t v;
        std::memcpy(&v, &bytes[i * kFrameBytes], 2);
        return v;
    }
    // When sample i was due: its write's arrival plus its place in it.
    double timeOf(size_t i) const {
        const size_t byte = i * kFrameBytes;
        auto it = std::upper_bound(writes.begin(), writes.end(), byte,
                                   [](size_t b, const Write &w) { return b < w.offset; });
        const Write &w = *(it - 1);
        return double(w.arrivedNs) + double(byte - w.offset) / kFrameBytes * 1e9 / kRate;
    }
    std::vector<size_t> clicks() const {
        std::vector<size_t> found;
        for (size_t i = 0; i < samples(); ++i) {
            if (std::abs(int(left(i))) < kDetectThreshold) continue;
            found.push_back(i);
            i += kRefractorySamples;
        }
        return found;
    }
};

// Reads every pipe until each has ended; the descriptors are its own.
class Recorder {
public:
    explicit Recorder(std::vector<int> fds) : mFds(std::move(fds)), mCaptures(mFds.size()) {
        mThread = std::thread([this] { run(); });
    }
    ~Recorder() { join(); }
    void join() {
        if (mThread.joinable()) mThread.join();
    }
    const Capture &capture(size_t i) const { return mCaptures[i]; }

private:
    void run() {
        std::vector<uint8_t> buffer(1 << 16);
        std::vector<bool> open(mFds.size(), true);
        size_t left = mFds.size();
        while (left > 0) {
            std::vector<pollfd> fds;
            std::vector<size_t> index;
            for (size_t i = 0; i < mFds.size(); ++i) {
                if (!open[i]) continue;
                fds.push_back({mFds[i], POLLIN, 0});
                index.push_back(i);
            }
            if (poll(fds.data(), fds.size(), 1000) <= 0) continue;
            for (size_t k = 0; k < fds.size(); ++k) {
                if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                // Each read stamped on its own: two pipes ready at one wake
                // are still read one after the other.
                const int64_t now = steadyNs();
                const ssize_t n = read(fds[k].fd, buffer.data(), buffer.size());
                if (n > 0) {
                    mCaptures[index[k]].add(buffer.data(), size_t(n), now);
                } else if (n == 0 || errno != EAGAIN) {
                    open[index[k]] = false;
                    close(fds[k].fd);
                    --left;
                }
            }
        }
    }

    std::vector<int> mFds;
    std::vector<Capture> mCaptures;
    std::thread mThread;
};

// One click matched between a system's two players.
struct Match {
    size_t sampleA, sampleB;
    double offsetNs;  // b's time less a's
};

struct Offsets {
    std::vector<Match> matches;
    std::vector<double> absUs;
    size_t clicksFirst = 0;
    double worstCorrelation = 1;
};

double correlationAt(const Capture &a, size_t ia, const Capture &b, size_t ib) {
    double ab = 0, aa = 0, bb = 0;
    for (int n = -kWindowSamples / 2; n < kWindowSamples / 2; ++n) {
        const double x = a.left(size_t(int64_t(ia) + n)), y = b.left(size_t(int64_t(ib) + n));
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

Offsets offsetsBetween(const Capture &a, const Capture &b) {
    Offsets out;
    const std::vector<size_t> clicksA = a.clicks(), clicksB = b.clicks();
    out.clicksFirst = clicksA.size();
    std::vector<double> timesB;
    for (size_t i : clicksB) timesB.push_back(b.timeOf(i));
    const size_t margin = size_t(kWindowSamples + kMaxLagSamples);
    for (size_t ia : clicksA) {
        const double ta = a.timeOf(ia);
        size_t best = SIZE_MAX;
        for (size_t k = 0; k < timesB.size(); ++k) {
            if (std::fabs(timesB[k] - ta) < kPairLimitNs &&
                (best == SIZE_MAX || std::fabs(timesB[k] - ta) < std::fabs(timesB[best] - ta))) {
                best = k;
            }
        }
        if (best == SIZE_MAX || ia < margin || ia + margin > a.samples()) continue;
        const size_t ib0 = clicksB[best];
        if (ib0 < margin || ib0 + margin > b.samples()) continue;
        double bestCorrelation = -2;
        size_t ib = ib0;
        for (int lag = -kMaxLagSamples; lag <= kMaxLagSamples; ++lag) {
            const double c = correlationAt(a, ia, b, size_t(int64_t(ib0) + lag));
            if (c > bestCorrelation) {
                bestCorrelation = c;
                ib = size_t(int64_t(ib0) + lag);
            }
        }
        out.worstCorrelation = std::min(out.worstCorrelation, bestCorrelation);
        const double offsetNs = b.timeOf(ib) - ta;
        out.matches.push_back({ia, ib, offsetNs});
        out.absUs.push_back(std::fabs(offsetNs) / 1e3);
    }
    return out;
}

// How late each block's write thread woke, per player of a system.
struct Wakes {
    std::vector<int64_t> lateNs[2];
    bool known() const { return !lateNs[0].empty() && !lateNs[1].empty(); }
};

// Every click's |offset| with the wake-up lateness of the two blocks that
// carry it taken out (us): what is left once the scheduler's share of each
// player's timing is gone. Empty when a block's lateness is unknown.
std::vector<double> withoutWakes(const Offsets &o, const Wakes &w) {
    std::vector<double> out;
    for (const Match &m : o.matches) {
        const size_t blockA = m.sampleA / kBlockSamples, blockB = m.sampleB / kBlockSamples;
        if (blockA >= w.lateNs[0].size() || blockB >= w.lateNs[1].size()) return {};
        const double wakeSpreadNs = double(w.lateNs[1][blockB] - w.lateNs[0][blockA]);
        out.push_back(std::fabs(m.offsetNs - wakeSpreadNs) / 1e3);
    }
    return out;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// A program with its standard output into a pipe (the read end returned
// through `out`) and its standard error into `errPath`.
pid_t spawnPiped(const std::vector<std::string> &argv, int *out, const std::string &errPath) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, p[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(p[1]);
    *out = p[0];
    return pid;
}

void stopChild(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        usleep(50000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

// One engine host process.
class Speaker {
public:
    Speaker(const port::testing::TempRoot &root, const std::string &name, const ClockModel &clock)
        : mDataPort(freePort(SOCK_DGRAM)),
          mTimeSyncPort(freePort(SOCK_DGRAM)),
          mProcess({ENGINE_HOST, std::to_string(mDataPort), std::to_string(mTimeSyncPort),
                    std::to_string(clock.offsetNs), std::to_string(clock.skew)},
                   options(root, name)) {}
    bool ready() { return !mProcess.waitLine("ready", seconds(30)).empty(); }
    std::string ask(const std::string &command, std::chrono::milliseconds limit = seconds(10)) {
        if (!mProcess.writeLine(command)) return "no process";
        std::string line;
        while (mProcess.readLine(line, limit)) {
            if (line.rfind("end ", 0) == 0) {
                mEnd = line;
                continue;
            }
            return line;
        }
        return "no reply";
    }
    std::string end(std::chrono::milliseconds limit) {
        if (!mEnd.empty()) return mEnd;
        return mProcess.waitLine("end ", limit);
    }
    // How late its player's thread woke for each block, once it ended.
    bool wakes(std::vector<int64_t> *lateNs, std::string *answer) {
        *answer = ask("wakes", seconds(kSeconds + 120));
        std::istringstream in(*answer);
        std::string word;
        if (!(in >> word) || word != "wakes") return false;
        lateNs->clear();
        for (long long ns; in >> ns;) lateNs->push_back(ns);
        return in.eof() && !lateNs->empty();
    }
    int dataPort() const { return mDataPort; }
    int timeSyncPort() const { return mTimeSyncPort; }
    void quit() {
        mProcess.writeLine("quit");
        mProcess.wait(seconds(30));
    }

private:
    static port::testing::Process::Options options(const port::testing::TempRoot &root, const std::string &name) {
        port::testing::Process::Options o;
        o.setEnv.push_back("PORT_ROOT=" + root.at("/" + name));
        o.stderrTo = port::testing::Process::Options::Stderr::ToFile;
        o.stderrFile = root.at("/" + name + ".err");
        return o;
    }
    const int mDataPort;
    const int mTimeSyncPort;
    port::testing::Process mProcess;
    std::string mEnd;
};

struct Fifo {
    std::string path;
    int readFd = -1;
    int holdFd = -1;  // keeps the reader from seeing an end before its writer opens
};

bool makeFifo(const std::string &path, Fifo *f) {
    f->path = path;
    if (mkfifo(path.c_str(), 0600) != 0) return false;
    f->readFd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    f->holdFd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    return f->readFd >= 0 && f->holdFd >= 0;
}

void letGo(Fifo &f) {
    if (f.holdFd >= 0) close(f.holdFd);
    f.holdFd = -1;
}

bool ok(const std::string &answer, const std::string &what, bench::Report &report) {
    if (answer.rfind("error", 0) != 0 && answer != "no reply" && answer != "no process") return true;
    report.fail(what + ": " + answer);
    return false;
}

// Our side's set-up up to the players; false (reported) when a step failed.
bool startOurs(Speaker &source, Speaker *receivers[2], const std::string &file, const Fifo fifos[2],
               int64_t *playAt, bench::Report &report) {
    for (Speaker *s : {&source, receivers[0], receivers[1]}) {
        if (!s->ready()) {
            report.fail("an engine host did not start");
            return false;
        }
    }
    const char *names[2] = {"a", "b"};
    for (int i = 0; i < 2; ++i) {
        if (!ok(source.ask(std::string("peer ") + names[i] + " " + std::to_string(receivers[i]->dataPort())),
                "peer", report) ||
            !ok(receivers[i]->ask("peer src " + std::to_string(source.dataPort())), "peer", report)) {
            return false;
        }
    }
    if (!ok(source.ask("timeserve"), "timeserve", report)) return false;
    for (int i = 0; i < 2; ++i) {
        const std::string answer =
            receivers[i]->ask("timesync src " + std::to_string(source.timeSyncPort()), seconds(150));
        if (answer != "synced") {
            report.fail(std::string("time sync of ") + names[i] + ": " + answer);
            return false;
        }
    }
    const std::string stream = source.ask("source " + file + " pcm a b");
    if (stream.rfind("stream ", 0) != 0) {
        report.fail("source: " + stream);
        return false;
    }
    const std::string ssrc = stream.substr(7);
    const std::string now = source.ask("now");
    if (now.rfind("now ", 0) != 0) {
        report.fail("now: " + now);
        return false;
    }
    *playAt = std::stoll(now.substr(4)) + kPlayAheadNs;
    const std::string at = std::to_string(*playAt);
    for (int i = 0; i < 2; ++i) {
        if (!ok(receivers[i]->ask("receiver " + ssrc), "receiver", report) ||
            !ok(receivers[i]->ask("play " + at), "play", report) ||
            !ok(receivers[i]->ask("render 0 " + fifos[i].path + " " + at), "render", report)) {
            return false;
        }
    }
    return ok(source.ask("play " + at), "play", report) && ok(source.ask("select a"), "select", report) &&
           ok(source.ask("select b"), "select", report);
}

// Feeds snapserver's pipe at the stream's real-time pace from `startNs`.
void feedSnapserver(const std::string &fifo, const std::vector<uint8_t> &pcm, int64_t startNs) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const size_t chunk = size_t(kRate) * kFrameBytes * size_t(kSnapChunkNs) / 1000000000u;
    for (size_t at = 0, k = 0; at < pcm.size(); at += chunk, ++k) {
        const int64_t due = startNs + int64_t(k) * kSnapChunkNs;
        timespec ts{time_t(due / 1000000000LL), long(due % 1000000000LL)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
        const size_t n = std::min(chunk, pcm.size() - at);
        if (write(fd, pcm.data() + at, n) != ssize_t(n)) break;
    }
    close(fd);
}

void printFigures(const char *system, const Offsets &o) {
    std::printf("%s: |offset| p50 %s us, p99 %s us, max %s us over %zu clicks\n", system,
                bench::number(percentile(o.absUs, 0.5)).c_str(), bench::number(percentile(o.absUs, 0.99)).c_str(),
                bench::number(percentile(o.absUs, 1.0)).c_str(), o.absUs.size());
}

std::vector<double> microseconds(const std::vector<int64_t> &ns) {
    std::vector<double> us;
    for (int64_t v : ns) us.push_back(double(v) / 1e3);
    return us;
}

// The scheduler's share: each player's wake-up lateness, and the system's
// p99 without it (returned, us).
double printWakes(const char *system, const Offsets &o, const Wakes &w) {
    const std::vector<double> a = microseconds(w.lateNs[0]), b = microseconds(w.lateNs[1]);
    const std::vector<double> rest = withoutWakes(o, w);
    const double restP99 = percentile(rest, 0.99);
    std::printf("%s: players' write-thread wake-up lateness p50 %s / %s us, p99 %s / %s us over %zu / %zu blocks; "
                "|offset| p99 with each block's wake-up lateness taken out %s us\n",
                system, bench::number(percentile(a, 0.5)).c_str(), bench::number(percentile(b, 0.5)).c_str(),
                bench::number(percentile(a, 0.99)).c_str(), bench::number(percentile(b, 0.99)).c_str(), a.size(),
                b.size(), bench::number(restP99).c_str());
    return restP99;
}

double wakeP99(const Wakes &w) {
    std::vector<int64_t> both = w.lateNs[0];
    both.insert(both.end(), w.lateNs[1].begin(), w.lateNs[1].end());
    return percentile(microseconds(both), 0.99);
}

}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    bench::Report report;
    port::testing::TempRoot root("oxsync");
    const std::vector<uint8_t> pcm = clickTrain();
    const std::string file = root.writeFile("/clicks.raw", std::string(pcm.begin(), pcm.end()));

    // Pipes: our two players, the floor's two, snapserver's input.
    enum { kOursA, kOursB, kFloorA, kFloorB, kFifos };
    Fifo fifos[kFifos];
    const char *fifoNames[kFifos] = {"/ours-a", "/ours-b", "/floor-a", "/floor-b"};
    for (int i = 0; i < kFifos; ++i) {
        if (!makeFifo(root.at(fifoNames[i]), &fifos[i])) {
            report.fail("cannot make the pipe " + std::string(fifoNames[i]));
            return report.exitCode();
        }
    }
    const std::string snapFifo = root.at("/snapfifo");
    if (mkfifo(snapFifo.c_str(), 0600) != 0) {
        report.fail("cannot make snapserver's pipe");
        return report.exitCode();
    }

    // Snapcast: the server, then its two file players.
    const int streamPort = freePort(SOCK_STREAM);
    root.makeDir("/snapdata");
    const std::string conf = root.writeFile("/snapserver.conf", "");
    int serverOut = -1;
    const pid_t server = spawnPiped({"/usr/bin/snapserver", "-c", conf, "--server.datadir=" + root.at("/snapdata"),
                                     "--http.enabled=false", "--tcp.enabled=false",
                                     "--stream.port=" + std::to_string(streamPort),
                                     "--stream.source=pipe://" + snapFifo + "?name=bench&mode=read",
                                     "--stream.codec=opus", "--logging.sink=stderr"},
                                    &serverOut, root.at("/snapserver.err"));
    if (server <= 0) {
        report.fail("snapserver did not start");
        return report.exitCode();
    }
    close(serverOut);
    usleep(500000);
    int snapOut[2] = {-1, -1};
    pid_t clients[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        clients[i] = spawnPiped({"/usr/bin/snapclient", "-h", "127.0.0.1", "-p", std::to_string(streamPort),
                                 "--hostID", "bench-" + std::to_string(i), "-i", std::to_string(i + 1),
                                 "--player", "file:filename=stdout", "--logsink", "stderr"},
                                &snapOut[i], root.at("/snapclient" + std::to_string(i) + ".err"));
        if (clients[i] <= 0) {
            report.fail("snapclient did not start");
            stopChild(server);
            return report.exitCode();
        }
    }
    for (int fd : snapOut) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

    enum { kSnapA = kFifos, kSnapB, kCaptures };
    Recorder recorder({fifos[kOursA].readFd, fifos[kOursB].readFd, fifos[kFloorA].readFd, fifos[kFloorB].readFd,
                       snapOut[0], snapOut[1]});

    // Ours: up to the players, which start writing at the play-at time.
    Speaker source(root, "source", kSourceClock);
    Speaker a(root, "a", kReceiverClocks[0]);
    Speaker b(root, "b", kReceiverClocks[1]);
    Speaker *receivers[2] = {&a, &b};
    int64_t playAt = 0;
    const bool started = startOurs(source, receivers, file, &fifos[kOursA], &playAt, report);
    for (int i = kOursA; i <= kOursB; ++i) letGo(fifos[i]);

    std::unique_ptr<BlockRenderer> floor[2];
    Wakes ourWakes, floorWakes;
    std::thread feeder;
    if (started) {
        // The floor on the machine's clock, which is the source's and so
        // the common clock; Snapcast fed so that it plays in the same window
        // (its default buffer is 1 s).
        auto floorSource = [&pcm](size_t offset, size_t bytes, std::vector<uint8_t> *out) {
            if (offset >= pcm.size()) return;
            out->assign(pcm.begin() + long(offset), pcm.begin() + long(std::min(pcm.size(), offset + bytes)));
        };
        for (int i = 0; i < 2; ++i) {
            floor[i] = std::make_unique<BlockRenderer>(floorSource, [](int64_t ns) { return ns; }, playAt,
                                                       std::vector<int>{dup(fifos[kFloorA + i].holdFd)});
        }
        feeder = std::thread([&] { feedSnapserver(snapFifo, pcm, playAt - 1000000000LL); });
    }
    for (int i = kFloorA; i <= kFloorB; ++i) letGo(fifos[i]);

    if (started) {
        const std::string end = source.end(std::chrono::seconds(kSeconds + 60));
        if (end.empty()) report.fail("the source did not report its stream's end");
        for (Speaker *r : receivers) {
            if (!end.empty()) ok(r->ask(end), "end", report);
        }
        for (int i = 0; i < 2; ++i) {
            const std::string rendered = receivers[i]->ask("rendered", seconds(kSeconds + 120));
            if (ok(rendered, "rendered", report)) std::printf("receiver player: %s\n", rendered.c_str());
            std::string answer;
            if (!receivers[i]->wakes(&ourWakes.lateNs[i], &answer)) report.fail("wakes: " + answer.substr(0, 80));
        }
        for (int i = 0; i < 2; ++i) {
            floor[i]->join();
            floorWakes.lateNs[i] = floor[i]->wakeLateness();
        }
        feeder.join();
        // Snapcast's players keep writing (silence) after the train: stop
        // them once its last click has played.
        const int64_t last = playAt + int64_t(kLeadInSeconds + kSeconds + 5) * 1000000000LL;
        while (steadyNs() < last) usleep(100000);
    }
    for (pid_t c : clients) stopChild(c);
    stopChild(server);
    source.quit();
    a.quit();
    b.quit();
    recorder.join();
    if (!started) return report.exitCode();

    struct System {
        const char *name;
        int first, second;
        Offsets offsets;
    } systems[] = {{"ours", kOursA, kOursB, {}}, {"Snapcast", kSnapA, kSnapB, {}}, {"floor", kFloorA, kFloorB, {}}};
    for (System &s : systems) {
        s.offsets = offsetsBetween(recorder.capture(size_t(s.first)), recorder.capture(size_t(s.second)));
        printFigures(s.name, s.offsets);
        report.expect(s.offsets.clicksFirst == size_t(kClicks) && s.offsets.absUs.size() == size_t(kClicks),
                      std::string(s.name) + ": both players carry every click (" +
                          std::to_string(s.offsets.clicksFirst) + " found, " +
                          std::to_string(s.offsets.absUs.size()) + " matched of " + std::to_string(kClicks) + ")");
        report.expect(s.offsets.worstCorrelation >= kSameSamples,
                      std::string(s.name) + ": both players carry the same samples (correlation " +
                          bench::number(s.offsets.worstCorrelation) + ")");
    }
    const double ours = percentile(systems[0].offsets.absUs, 0.99);
    const double snap = percentile(systems[1].offsets.absUs, 0.99);
    const double floorP99 = percentile(systems[2].offsets.absUs, 0.99);
    // Printed on a failure too: a player the scheduler held back long
    // enough loses clicks.
    const double oursRest = printWakes("ours", systems[0].offsets, ourWakes);
    const double floorRest = printWakes("floor", systems[2].offsets, floorWakes);
    if (report.failed()) return report.exitCode();
    const double limit = std::max(kRatioTarget * snap, kFloorTarget * floorP99);
    std::printf("limit: the larger of %s x Snapcast's p99 (%s us) and %s x the floor's (%s us)\n",
                bench::number(kRatioTarget).c_str(), bench::number(kRatioTarget * snap).c_str(),
                bench::number(kFloorTarget).c_str(), bench::number(kFloorTarget * floorP99).c_str());
    if (report.compare("player offset p99, ours vs Snapcast", ours, snap, "us", ours / snap,
                       bench::atMost(limit / snap))) {
        return report.exitCode();
    }
    // The same clicks with the wake-up lateness of their blocks taken out
    // on both systems: within the limit, what missed was the scheduler.
    const double restLimit = std::max(kRatioTarget * snap, kFloorTarget * floorRest);
    std::string why = "the players' threads woke up to p99 " + bench::number(wakeP99(ourWakes)) + " us (ours) and " +
                      bench::number(wakeP99(floorWakes)) + " us (the floor's) past their write times in this run; " +
                      "with each block's wake-up lateness taken out our p99 is " + bench::number(oursRest) +
                      " us and the floor's " + bench::number(floorRest) + " us (limit then " +
                      bench::number(restLimit) + " us): ";
    why += oursRest <= restLimit ? "the miss is the operating system's scheduling of the player threads, not the sync"
                                 : "the sync itself is off by more than the scheduler explains";
    report.reason(why);
    return report.exitCode();
}
