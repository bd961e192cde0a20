/* The SIP stack on loopback beside baresip, one run.
 *
 * 1. Call set-up to media: from the INVITE's offer reaching an
 *    auto-answering baresip to the first RTP packet reaching it, both seen
 *    by that one baresip (its call events, read on one clock): the stack's
 *    calls beside a second baresip's calls to it. Target: the stack's
 *    median at most 1.5x the second baresip's.
 * 2. Opus frames per CPU second in a two-way Opus/SRTP (SDES) call between
 *    the stack and baresip: frames encoded plus decoded over the window,
 *    divided by the CPU time of each process over it. Both ends code the
 *    same audio: 48 kHz mono from a WAV file, 48 kbit/s, complexity 10,
 *    the speech mode, in-band FEC for 10 % loss.
 *    Target: the stack at least 0.67x baresip. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.h"
#include "peers.h"
#include "port/testing/temp_root.h"
#include "pjsua2.hpp"
#include "stack_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using pjsipx_test::Baresip;
using pjsipx_test::Events;
using pjsipx_test::TestAccount;
using pjsipx_test::TestCall;
using pjsipx_test::connectAudio;

// Each caller places this many calls, so an even count makes median() return the upper of the two
// middle values: of 10 sorted times, the sixth smallest.
constexpr int kSetupCalls = 10;
constexpr double kSetupTarget = 1.5;
constexpr double kFramesTarget = 0.67;
constexpr int kWindowSeconds = 10;
// The WAV file, the conference bridge and the Opus encoder all take this one rate. Changing it in
// a single place would add resampling to the stack's CPU time.
constexpr unsigned kRate = 48000;
constexpr unsigned kBitRate = 48000;
constexpr unsigned kComplexity = 10;

// Records the failure and returns false, so a benchmark can report and leave in one return
// statement.
bool fail(bench::Report &report, const char *what) {
    report.fail(what);
    return false;
}

// baresip's ctrl_tcp: commands and events as netstrings of JSON; each
// event's type is kept with the time it arrived.
class Control {
public:
    // Tries to connect for about 5 s (100 tries, 50 ms apart), since baresip may not be listening
    // yet. If every try fails, fd_ stays -1 and no reader thread starts, so callers must check
    // ok() before sending commands.
    explicit Control(int port) {
        for (int tries = 0; tries < 100 && fd_ < 0; ++tries) {
            // Each try gets a fresh socket, because the state of a socket after a failed connect
            // is unspecified.
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(uint16_t(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
                fd_ = fd;
            } else {
                close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (fd_ >= 0) reader_ = std::thread([this] { read(); });
    }
    // The order matters: shutdown makes the blocked read return, the join waits for the reader to
    // leave, and only then is the descriptor closed. Closing it first could let its number be
    // reused while the reader still holds it.
    ~Control() {
        if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Frames the JSON as a netstring, which is decimal length, colon, payload, comma. For "hangup"
    // with empty params the payload is 44 bytes, so the frame starts with "44:". Neither argument
    // is escaped, so they must hold no quotes or backslashes.
    void command(const std::string &name, const std::string &params) {
        std::string json = "{\"command\":\"" + name + "\",\"params\":\"" + params + "\",\"token\":\"b\"}";
        std::string frame = std::to_string(json.size()) + ":" + json + ",";
        if (::write(fd_, frame.data(), frame.size()) != ssize_t(frame.size())) std::printf("control write failed\n");
    }
    // Joins the event types in arrival order, then the first raw messages, as text to print when
    // an expected event never came.
    std::string types() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string out;
        for (const auto &e : events_) out += e.first + " ";
        return out + raw_;
    }
    // The result doubles as the index of the next such event: if three have arrived, at(type, 3)
    // waits for the fourth.
    size_t count(const std::string &type) {
        std::lock_guard<std::mutex> lock(mutex_);
        return size_t(std::count_if(events_.begin(), events_.end(), [&](const auto &e) { return e.first == type; }));
    }
    // The time of the n-th (from 0) event of `type`, waiting up to 20 s.
    bool at(const std::string &type, size_t n, Clock::time_point &when) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is tested before any waiting, so an event that is already stored returns
        // at once. Every wake-up rescans the list from the start. On timeout the result is false
        // and `when` is left as it was.
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            size_t seen = 0;
            for (const auto &e : events_) {
                if (e.first != type) continue;
                if (seen++ == n) {
                    when = e.second;
                    return true;
                }
            }
            return false;
        });
    }

private:
    // Runs on reader_ until the connection ends or the destructor shuts it down. It gathers bytes,
    // cuts out complete netstrings and stores the events among them.
    void read() {
        std::string buffer;
        char chunk[4096];
        for (;;) {
            ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) return;
            // The clock is read once per chunk, before any parsing, so parsing time does not shift
            // the stamps. Events that arrive in the same chunk share one time.
            Clock::time_point now = Clock::now();
            buffer.append(chunk, size_t(n));
            for (;;) {
                size_t colon = buffer.find(':');
                if (colon == std::string::npos) break;
                size_t length = std::stoul(buffer.substr(0, colon));
                // A whole frame is the length digits, the colon, the payload and the closing
                // comma. For "5:hello," the colon is at 1 and the length is 5, so 8 bytes are
                // needed. With fewer, the partial frame stays in the buffer for the next read.
                if (buffer.size() < colon + 1 + length + 1) break;
                std::string json = buffer.substr(colon + 1, length);
                // The limit is tested before appending, so the last message kept may run past 2000
                // bytes.
                if (raw_.size() < 2000) raw_ += json + "\n";
                buffer.erase(0, colon + 1 + length + 1);
                const std::string key = "\"type\":\"";
                size_t at = json.find(key);
                // Messages without both markers, such as replies to commands, are not events and
                // are skipped. The match is on exact text, so it relies on JSON written without
                // spaces after the colons.
                if (json.find("\"event\":true") == std::string::npos || at == std::string::npos) continue;
                // Searching from just past the key finds the quote that closes the value, so
                // "type":"CALL_CLOSED" yields CALL_CLOSED.
                size_t end = json.find('"', at + key.size());
                std::lock_guard<std::mutex> lock(mutex_);
                events_.emplace_back(json.substr(at + key.size(), end - at - key.size()), now);
                changed_.notify_all();
            }
        }
    }

    // Set only in the constructor, before the reader thread starts, so the thread can use it
    // without the lock. -1 means no connection.
    int fd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Grows only at the end and is never trimmed, so an index taken from count() keeps naming the
    // same event. Guarded by mutex_.
    std::vector<std::pair<std::string, Clock::time_point>> events_;
    std::string raw_;
};

// Takes a copy, so sorting leaves the caller's order alone. The input must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Adds user and system time, fields 14 and 15 of the stat line, and converts clock ticks to
// seconds. An unreadable file gives 0, which benchFrames rejects when the difference is not
// positive.
double processCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself hold spaces or parentheses, so parsing starts
    // after the last one. Skipping ") " puts the stream at field 3, which is why the loop counts
    // from 3.
    size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stoul(field);
        if (i == 15) {
            stime = std::stoul(field);
            break;
        }
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Covers all threads of this process, so the stack's own media and worker threads are counted
// along with the benchmark's.
double selfCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The endpoint: one stack thread, WAV sound devices, Opus first, coding
// as baresip does.
std::unique_ptr<pj::Endpoint> startEndpoint() {
    std::unique_ptr<pj::Endpoint> ep(new pj::Endpoint());
    ep->libCreate();
    pj::EpConfig cfg;
    cfg.uaConfig.threadCnt = 1;
    cfg.logConfig.level = 1;
    cfg.logConfig.consoleLevel = 1;
    cfg.medConfig.sndAutoCloseTime = 0;
    cfg.medConfig.clockRate = kRate;  // no resampling between file, bridge and codec, as in baresip
    ep->libInit(cfg);
    pj::TransportConfig tc;
    // Loopback only, and with no port set the system picks a free one, so the stack can run beside
    // the baresip processes.
    tc.boundAddress = "127.0.0.1";
    ep->transportCreate(PJSIP_TRANSPORT_UDP, tc);
    ep->libStart();
    pj::AudDevManager &devices = ep->audDevManager();
    devices.setCaptureDev(devices.lookupDev("wav", "capture"));
    devices.setPlaybackDev(devices.lookupDev("wav", "playback"));
    pjmedia_codec_opus_config opus;
    // The current settings are read first and then changed, so fields not named here keep their
    // defaults.
    pjmedia_codec_opus_get_config(&opus);
    opus.sample_rate = kRate;
    opus.channel_cnt = 1;
    opus.bit_rate = kBitRate;
    opus.complexity = kComplexity;
    opus.cbr = PJ_FALSE;
    pj_str_t id = pj_str(const_cast<char *>("opus"));
    pjmedia_codec_param param;
    pjsua_codec_get_param(&id, &param);
    // With silence suppression off the encoder keeps sending packets, which the packet count check
    // in benchFrames depends on.
    param.setting.vad = 0;
    param.setting.plc = 1;
    // This changes the codec's defaults, so it has to happen before the first call creates a
    // stream.
    pjmedia_codec_opus_set_default_param(&opus, &param);
    ep->codecSetPriority("opus", 255);
    return ep;
}

// One call's INVITE-to-first-RTP at the callee, in milliseconds; `place`
// starts the call, `end` ends it.
bool setUpTime(bench::Report &report, Control &callee, const std::function<void()> &place,
               const std::function<void()> &end, double &ms) {
    // The counts are taken before the call starts, so that a fast event cannot slip in between.
    // They then index this call's events and not those of earlier calls.
    size_t incoming = callee.count("CALL_REMOTE_SDP");
    size_t rtp = callee.count("CALL_RTPESTAB");
    size_t closed = callee.count("CALL_CLOSED");
    place();
    Clock::time_point invite, media, gone;
    if (!callee.at("CALL_REMOTE_SDP", incoming, invite)) {
        std::printf("callee events: %s\n", callee.types().c_str());
        return fail(report, "no offer reached the callee");
    }
    if (!callee.at("CALL_RTPESTAB", rtp, media)) return fail(report, "no RTP at the callee");
    ms = std::chrono::duration<double, std::milli>(media - invite).count();
    end();
    // Waiting for the close keeps this call's teardown out of the next measurement.
    if (!callee.at("CALL_CLOSED", closed, gone)) return fail(report, "the call did not close");
    return true;
}

// Both callers dial the same callee in turn, so both series are timed by the same reader and a
// change in machine load tends to touch both.
bool benchSetUp(bench::Report &report, const std::string &folder, TestAccount &account, Events &events) {
    Baresip::Options options;
    Baresip callee(options, folder);
    Baresip::Options callerOptions;
    Baresip caller(callerOptions, folder);
    Control calleeControl(callee.controlPort());
    Control callerControl(caller.controlPort());
    if (!calleeControl.ok() || !callerControl.ok()) return fail(report, "no control connection to baresip");
    std::vector<double> ours, theirs;
    for (int i = 0; i < kSetupCalls; ++i) {
        std::unique_ptr<TestCall> call;
        double ms = 0;
        bool ok = setUpTime(
            report, calleeControl,
            [&] {
                call.reset(new TestCall(account, events));
                // Set before makeCall, so the handler is in place when media comes up. Connecting
                // the audio gives the stack something to send to the callee.
                call->onMedia = [](TestCall &self) { connectAudio(self); };
                call->makeCall(callee.uri(), pj::CallOpParam(true));
            },
            [&] { call->hangup(pj::CallOpParam()); }, ms);
        if (!ok) return false;
        ours.push_back(ms);
        // The finished call object is destroyed before baresip's turn starts.
        call.reset();
        ok = setUpTime(
            report, calleeControl, [&] { callerControl.command("dial", callee.uri()); },
            [&] { callerControl.command("hangup", ""); }, ms);
        if (!ok) return false;
        theirs.push_back(ms);
    }
    // Lower is better here: medians of 30 ms and 25 ms give a ratio of 1.2, which is within the
    // 1.5 limit.
    double a = median(ours), b = median(theirs);
    report.compare("call set-up to media (INVITE to first RTP at the callee, median of " + std::to_string(kSetupCalls) +
                       "), the stack vs baresip",
                   a, b, "ms", a / b, bench::atMost(kSetupTarget));
    return true;
}

bool benchFrames(bench::Report &report, const std::string &folder, TestAccount &account, Events &events) {
    Baresip::Options options;
    // Goes with the mandatory SRTP set on the account that main passes in, so that both ends
    // require encryption.
    options.mediaenc = "srtp-mand";
    // The stack's encoder: speech mode, in-band FEC for 10 % loss.
    options.extraConfig = "opus_bitrate " + std::to_string(kBitRate) + "\nopus_complexity " +
                          std::to_string(kComplexity) +
                          "\nopus_stereo no\nopus_sprop_stereo no\nopus_application voip\n"
                          "opus_inbandfec yes\nopus_packet_loss 10\n";
    Baresip peer(options, folder);
    TestCall call(account, events);
    call.onMedia = [](TestCall &self) { connectAudio(self); };
    call.makeCall(peer.uri(), pj::CallOpParam(true));
    // Until media flows both ways.
    auto deadline = Clock::now() + std::chrono::seconds(20);
    // Polls every 50 ms until more than 50 packets have gone each way, roughly a second of audio.
    // Statistics may throw while the call has no stream yet, so the error counts as "not ready"
    // and only the deadline ends the wait.
    for (;;) {
        if (Clock::now() > deadline) return fail(report, "no two-way media");
        try {
            pj::StreamStat st = call.getStreamStat(0);
            if (st.rtcp.rxStat.pkt > 50 && st.rtcp.txStat.pkt > 50) break;
        } catch (const pj::Error &) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Packets and CPU times are sampled in the same order on both sides of the sleep, so the two
    // differences cover nearly the same window. Set-up cost falls outside it.
    pj::StreamStat before = call.getStreamStat(0);
    double ourCpu = selfCpuSeconds(), peerCpu = processCpuSeconds(peer.pid());
    std::this_thread::sleep_for(std::chrono::seconds(kWindowSeconds));
    pj::StreamStat after = call.getStreamStat(0);
    ourCpu = selfCpuSeconds() - ourCpu;
    peerCpu = processCpuSeconds(peer.pid()) - peerCpu;
    call.hangup(pj::CallOpParam());
    unsigned sent = after.rtcp.txStat.pkt - before.rtcp.txStat.pkt;
    unsigned received = after.rtcp.rxStat.pkt - before.rtcp.rxStat.pkt;
    // The same frames at both ends: what one encodes the other decodes.
    unsigned expected = kWindowSeconds * 50;
    // At 50 packets a second the 10 s window should hold 500 each way, and fewer than 450 in
    // either direction fails the run. Each RTP packet is counted as one 20 ms frame.
    if (sent < expected * 9 / 10 || received < expected * 9 / 10) {
        std::printf("frames sent %u, received %u, expected about %u each\n", sent, received, expected);
        return fail(report, "the two directions did not carry the same frames");
    }
    double frames = double(sent + received);
    if (ourCpu <= 0 || peerCpu <= 0) return fail(report, "no CPU time measured");
    // Both processes are credited with the same frames, so the ratio comes down to peerCpu /
    // ourCpu. With 1000 frames, 2.0 s against 1.5 s gives 500 and about 667 frames per second, a
    // ratio of 0.75, which passes.
    double ours = frames / ourCpu, theirs = frames / peerCpu;
    std::printf("Opus/SRTP CPU time over %d s: stack %.3f s, baresip %.3f s\n", kWindowSeconds, ourCpu, peerCpu);
    report.compare("Opus/SRTP frames per CPU second (" + std::to_string(sent) + " sent, " + std::to_string(received) +
                       " received), the stack vs baresip",
                   ours, theirs, "frames/s", ours / theirs, bench::atLeast(kFramesTarget));
    return true;
}

}  // namespace

int main() {
    port::testing::TempRoot root("pjsipxb");
    // The tone is written before the endpoint starts and selects its WAV capture device.
    pjsipx_test::writeToneWav(root.at("/data/pjsipx/capture.wav"), kRate, 1000, 60.0);
    Events events;
    std::unique_ptr<pj::Endpoint> ep = startEndpoint();
    bench::Report report;
    bool ok = true;
    {
        // The accounts live in an inner scope so that they are destroyed before libDestroy takes
        // the library down.
        TestAccount account(events);
        pj::AccountConfig cfg;
        cfg.idUri = "sip:device@127.0.0.1";
        cfg.mediaConfig.rtcpMuxEnabled = true;
        account.create(cfg);
        ok = benchSetUp(report, root.path(), account, events) && ok;
        pj::AccountConfig secure = cfg;
        secure.mediaConfig.srtpUse = PJMEDIA_SRTP_MANDATORY;
        // Lets SRTP keys be exchanged over the plain UDP signalling used here; a stricter value
        // would demand a secure transport.
        secure.mediaConfig.srtpSecureSignaling = 0;
        TestAccount srtpAccount(events);
        srtpAccount.create(secure);
        // The benchmark call stands left of &&, so it runs even when the set-up benchmark has
        // failed.
        ok = benchFrames(report, root.path(), srtpAccount, events) && ok;
    }
    ep->libDestroy();
    return ok ? report.exitCode() : 1;
}
