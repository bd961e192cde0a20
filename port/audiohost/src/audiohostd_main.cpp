/* audiohostd: the stand-in mixer of the audio daemon host.
 *   audiohostd [--unpaced] [--record-wav FILE] [--tone HZ] [--lpm-reply N]
 * Prints "ready" once it watches the mixer directory; runs until SIGTERM
 * or SIGINT. Its actions go to $PORT_ROOT/data/audiohost/actions.jsonl,
 * the played streams to WAV files beside it. */
#include "port/audiohost/Mixer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
int g_stopPipe[2] = {-1, -1};
constexpr int kPacedPollMs = 2;
constexpr int kUnpacedPollMs = 1;

void onSignal(int) {
    const int saved = errno;
    char b = 1;
    (void)!::write(g_stopPipe[1], &b, 1);
    errno = saved;
}

int usage() {
    std::fprintf(stderr, "usage: audiohostd [--unpaced] [--record-wav FILE] [--tone HZ] [--lpm-reply N]\n");
    return 2;
}
}  // namespace

int main(int argc, char **argv) {
    port::audiohost::MixerOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--unpaced") {
            options.paced = false;
        } else if (arg == "--record-wav" && hasValue) {
            options.recordWav = argv[++i];
        } else if (arg == "--tone" && hasValue) {
            options.toneHz = std::atof(argv[++i]);
        } else if (arg == "--lpm-reply" && hasValue) {
            options.lpmReply = std::atoi(argv[++i]);
        } else {
            return usage();
        }
    }
    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    port::audiohost::Mixer mixer(options);
    std::string error;
    if (!mixer.start(&error)) {
        std::fprintf(stderr, "audiohostd: %s\n", error.c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    pollfd fds[2] = {{g_stopPipe[0], POLLIN, 0}, {mixer.watchDescriptor(), POLLIN, 0}};
    const int wait = options.paced ? kPacedPollMs : kUnpacedPollMs;
    for (;;) {
        ::poll(fds, 2, wait);
        if (fds[0].revents & POLLIN) break;
        mixer.step();
    }
    mixer.stop();
    return 0;
}
