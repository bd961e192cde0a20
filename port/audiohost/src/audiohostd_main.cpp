/* audiohostd: the stand-in mixer of the audio daemon host.
 *   audiohostd [--unpaced] [--record-wav FILE | --record-pcm NAME [--alsa-config FILE]]
 *              [--tone HZ] [--lpm-reply N]
 * Prints "ready" once it watches the mixer directory; runs until SIGTERM
 * or SIGINT. Its actions go to $PORT_ROOT/data/audiohost/actions.jsonl,
 * the played streams to WAV files beside it.
 *
 * Tests script it through the stream socket $PORT_ROOT/run/audiohost/control,
 * one line per connection, answered "ok" or "error <why>":
 *   reply CMD STATUS   post STATUS for command CMD from now on
 *   flags BITS         raise event flags on every stream
 *   stall | unstall    stop and restart serving
 *   record off | on    withhold record blocks, and serve them again
 *   crash              end at once (SIGABRT), leaving every stream behind */
#include "port/audiohost/Mixer.h"

#include "port/port_fs.h"
#include "port/port_path.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <sstream>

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

constexpr const char *kControlDir = "/run/audiohost";
constexpr int kControlReadMs = 1000;

int listenControl() {
    const std::string dir = port::path(kControlDir);
    if (!port::makeFolders(dir, 0700)) return -1;
    const std::string path = dir + "/control";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

std::string runControl(port::audiohost::Mixer &mixer, const std::string &line) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "reply") {
        int cmd;
        int32_t status;
        if (!(words >> cmd >> status)) return "error usage: reply CMD STATUS";
        mixer.setReply(cmd, status);
    } else if (verb == "flags") {
        uint32_t flags;
        if (!(words >> flags)) return "error usage: flags BITS";
        mixer.raiseFlags(flags);
    } else if (verb == "stall" || verb == "unstall") {
        mixer.setStalled(verb == "stall");
    } else if (verb == "record") {
        std::string state;
        if (!(words >> state) || (state != "off" && state != "on")) return "error usage: record off|on";
        mixer.holdRecord(state == "off");
    } else if (verb == "crash") {
        std::abort();
    } else {
        return "error unknown command";
    }
    return "ok";
}

// One connection, one line.
void serveControl(int listening, port::audiohost::Mixer &mixer) {
    const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string line;
    char c;
    pollfd in{fd, POLLIN, 0};
    while (line.size() < 256 && ::poll(&in, 1, kControlReadMs) == 1 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
    const std::string answer = runControl(mixer, line) + "\n";
    port::writeAll(fd, answer.data(), answer.size());
    ::close(fd);
}

int usage() {
    std::fprintf(stderr,
                 "usage: audiohostd [--unpaced] [--record-wav FILE | --record-pcm NAME [--alsa-config FILE]]"
                 " [--tone HZ] [--lpm-reply N]\n");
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
        } else if (arg == "--record-pcm" && hasValue) {
            options.recordPcm = argv[++i];
        } else if (arg == "--alsa-config" && hasValue) {
            options.alsaConfig = argv[++i];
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
    const int control = listenControl();
    if (control < 0) {
        std::fprintf(stderr, "audiohostd: cannot serve its control socket\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    pollfd fds[3] = {{g_stopPipe[0], POLLIN, 0}, {mixer.watchDescriptor(), POLLIN, 0}, {control, POLLIN, 0}};
    const int wait = options.paced ? kPacedPollMs : kUnpacedPollMs;
    for (;;) {
        ::poll(fds, 3, wait);
        if (fds[0].revents & POLLIN) break;
        if (fds[2].revents & POLLIN) serveControl(control, mixer);
        mixer.step();
    }
    ::close(control);
    mixer.stop();
    return 0;
}
