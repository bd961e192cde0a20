// What the engine's benchmarks share: CPU clocks, a digest of a PCM stream
// and ffmpeg run as the peer with its output digested and its CPU taken.
#ifndef LYRANT_BENCH_SUPPORT_H
#define LYRANT_BENCH_SUPPORT_H

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lyrant/PlaybackDelegate.h"
#include "lyrant/testing/TrackSupport.h"

namespace lyrantbench {

// A 48 kHz stereo output that starts at once and says nothing of its
// rendering time; the benchmarks' outputs differ in what they do with a write.
class ImmediateOutput : public lyrant::PlaybackDelegate {
public:
    int32_t getPlaybackRate() override { return 48000; }
    int32_t start(lyrant::AudioFormat, int32_t, int32_t, lyrant::SpeakerLayout) override { return 0; }
    void stop(lyrant::StopBehavior) override {}
    lyrant::PlaybackConfig getPlaybackConfiguration() const override { return lyrant::testing::stereo48k(); }
    bool getFirstRenderedTime(TimePoint &) override { return false; }
};

inline double cpuSeconds(const rusage &usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double processCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpuSeconds(usage);
}

inline double threadCpu() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A 64-bit FNV-style digest of a byte stream taken eight bytes at a time
// (a stream's digest does not depend on how it was cut into writes), with
// its length.
struct Digest {
    uint64_t hash = 1469598103934665603ull;
    uint64_t bytes = 0;
    uint64_t pending = 0;
    unsigned pendingBytes = 0;
    void add(const void *data, size_t size) {
        const auto *p = static_cast<const uint8_t *>(data);
        size_t i = 0;
        for (; i < size && pendingBytes != 0; ++i) push(p[i]);
        for (; i + 8 <= size; i += 8) {
            uint64_t word;
            std::memcpy(&word, p + i, sizeof word);
            hash = (hash ^ word) * 1099511628211ull;
        }
        for (; i < size; ++i) push(p[i]);
        bytes += size;
    }
    void push(uint8_t byte) {
        pending |= static_cast<uint64_t>(byte) << (8 * pendingBytes);
        if (++pendingBytes < 8) return;
        hash = (hash ^ pending) * 1099511628211ull;
        pending = 0;
        pendingBytes = 0;
    }
    bool operator==(const Digest &o) const {
        return hash == o.hash && bytes == o.bytes && pending == o.pending && pendingBytes == o.pendingBytes;
    }
};

struct Run {
    double cpu = 0;
    Digest digest;
    bool ok = false;
};

// `ffmpeg -hide_banner -loglevel error ARGS`, its standard output digested
// here and its CPU from wait4.
inline Run ffmpegRun(const std::vector<std::string> &args) {
    Run run;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return run;
    std::vector<std::string> all{"ffmpeg", "-hide_banner", "-loglevel", "error"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execv("/usr/bin/ffmpeg", argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = read(pipeFds[0], buffer.data(), buffer.size());
        if (got <= 0) break;
        run.digest.add(buffer.data(), static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    run.cpu = cpuSeconds(usage);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

}  // namespace lyrantbench

#endif
