/* audiohostd: the stand-in audio daemon host: its mixer and, on the system
 * bus, the service "com.zephan.audiod" with the audio control plug-in.
 *   audiohostd [--unpaced] [--record-wav FILE | --record-pcm NAME [--alsa-config FILE]]
 *              [--tone HZ] [--lpm-reply N]
 *              [--plugin FILE | --no-plugin] [--no-host-names]
 * Prints "ready" once it watches the mixer directory and the plug-in has
 * started; runs until SIGTERM or SIGINT, then stops the plug-in. The
 * plug-in is the build's libsoundctl unless --plugin names another; when
 * the service cannot be opened (no bus, or its name taken) and no plug-in
 * was named, the mixer runs alone. Its actions go to
 * $PORT_ROOT/data/audiohost/actions.jsonl, the played streams to WAV files
 * beside it, the plug-in's mixer calls and the writes of the host's own
 * names to plugin.jsonl there.
 *
 * Tests script it through the stream socket $PORT_ROOT/run/audiohost/control,
 * one line per connection, answered "ok" or "error <why>":
 *   reply CMD STATUS   post STATUS for command CMD from now on
 *   flags BITS         raise event flags on every stream
 *   stall | unstall    stop and restart serving
 *   record off | on    withhold record blocks, and serve them again
 *   crash              end at once (SIGABRT), leaving every stream behind
 *   output DEVICE      the output device changed (told to the plug-in)
 *   push CMD SRC VALUE [TEXT]   queue a command of the plug-in
 *   serve NAME VALUE   what a get of the host's name NAME answers (for
 *                      AUDIO_USAGE_DURATION, NAME.USAGE for one usage)
 *   status NAME N      the status a get or write of NAME answers
 *   event NAME [INT..] send an event of the service
 *   result OP N        what the mixer operation OP returns to the plug-in
 *   afe TEXT           what the AFE dump returns
 *   session FILE N     the stream of region FILE belongs to focus session N
 *                      of its pid (unbound, it follows all of them) */
#include "PluginHost.h"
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
#include <memory>
#include <string>
#include <vector>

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

// The verbs that talk to the plug-in and the host's names; false when
// `verb` is none of them.
bool runPluginControl(port::audiohost::PluginHost *host, const std::string &verb, std::istringstream &words,
                      std::string *answer) {
    static const char *const kVerbs[] = {"output", "push", "serve", "status", "event", "result", "afe"};
    bool known = false;
    for (const char *v : kVerbs) known |= verb == v;
    if (!known) return false;
    if (host == nullptr) {
        *answer = "error no plug-in";
        return true;
    }
    std::string rest;
    std::getline(words >> std::ws, rest);
    std::istringstream args(rest);
    *answer = "ok";
    if (verb == "output") {
        host->reportOutputChanged(rest);
    } else if (verb == "push") {
        int cmd, src, value;
        if (!(args >> cmd >> src >> value)) {
            *answer = "error usage: push CMD SRC VALUE [TEXT]";
            return true;
        }
        std::string text;
        const bool hasText = static_cast<bool>(std::getline(args >> std::ws, text));
        host->pushWork(cmd, src, value, hasText ? text.c_str() : nullptr);
    } else if (verb == "serve") {
        std::string name, value;
        if (!(args >> name)) {
            *answer = "error usage: serve NAME VALUE";
            return true;
        }
        std::getline(args >> std::ws, value);
        host->serve(name, value);
    } else if (verb == "status" || verb == "result") {
        std::string name;
        int n;
        if (!(args >> name >> n)) {
            *answer = "error usage: " + verb + " NAME N";
            return true;
        }
        if (verb == "status") host->setStatus(name, n);
        else host->mixer().setResult(name, n);
    } else if (verb == "event") {
        std::string name;
        std::vector<int> params;
        int p;
        if (!(args >> name)) {
            *answer = "error usage: event NAME [INT...]";
            return true;
        }
        while (args >> p) params.push_back(p);
        const int status = host->sendEvent(name, params);
        if (status != 0) *answer = "error send status " + std::to_string(status);
    } else if (verb == "afe") {
        host->mixer().setAfeText(rest);
    }
    return true;
}

std::string runControl(port::audiohost::Mixer &mixer, port::audiohost::PluginHost *host, const std::string &line) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    std::string answer;
    if (runPluginControl(host, verb, words, &answer)) return answer;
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
    } else if (verb == "session") {
        std::string file;
        unsigned int session;
        if (!(words >> file >> session)) return "error usage: session FILE N";
        mixer.bindSession(file, session);
    } else if (verb == "crash") {
        std::abort();
    } else {
        return "error unknown command";
    }
    return "ok";
}

// One connection, one line.
void serveControl(int listening, port::audiohost::Mixer &mixer, port::audiohost::PluginHost *host) {
    const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string line;
    char c;
    pollfd in{fd, POLLIN, 0};
    while (line.size() < 256 && ::poll(&in, 1, kControlReadMs) == 1 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
    const std::string answer = runControl(mixer, host, line) + "\n";
    port::writeAll(fd, answer.data(), answer.size());
    ::close(fd);
}

int usage() {
    std::fprintf(stderr,
                 "usage: audiohostd [--unpaced] [--record-wav FILE | --record-pcm NAME [--alsa-config FILE]]\n"
                 "                  [--tone HZ] [--lpm-reply N]\n"
                 "                  [--plugin FILE | --no-plugin] [--no-host-names]\n");
    return 2;
}
}  // namespace

int main(int argc, char **argv) {
    port::audiohost::MixerOptions options;
    std::string plugin = SOUNDCTL_PLUGIN;
    bool pluginNamed = false;
    bool hostNames = true;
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
        } else if (arg == "--plugin" && hasValue) {
            plugin = argv[++i];
            pluginNamed = true;
        } else if (arg == "--no-plugin") {
            plugin.clear();
        } else if (arg == "--no-host-names") {
            hostNames = false;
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
    std::unique_ptr<port::audiohost::PluginHost> host;
    if (!plugin.empty()) {
        host.reset(new port::audiohost::PluginHost);
        host->mixer().drive(&mixer);
        bool unreachable = false;
        if (!host->start(plugin, hostNames, &error, &unreachable)) {
            std::fprintf(stderr, "audiohostd: %s\n", error.c_str());
            if (pluginNamed || !unreachable) return 1;
            host.reset();  // no bus here: the mixer runs alone
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    pollfd fds[3] = {{g_stopPipe[0], POLLIN, 0}, {mixer.watchDescriptor(), POLLIN, 0}, {control, POLLIN, 0}};
    const int wait = options.paced ? kPacedPollMs : kUnpacedPollMs;
    for (;;) {
        ::poll(fds, 3, wait);
        if (fds[0].revents & POLLIN) break;
        if (fds[2].revents & POLLIN) serveControl(control, mixer, host.get());
        mixer.step();
    }
    ::close(control);
    if (host) host->stop();
    mixer.stop();
    return 0;
}
