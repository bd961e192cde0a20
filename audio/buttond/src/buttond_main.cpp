/* buttond: the stand-in button service "com.zephan.buttond" on the system
 * bus. It serves the integer property "muteState" (9 muted, 8 unmuted)
 * and sends the events "button" (string name, integer state) and
 * "muteStateChanged" (integer: 9 or 8). Prints "ready" once it serves;
 * driven by lines on its standard input, each answered "ok" or
 * "error <why>":
 *   mute on|off        the privacy mute: property and event
 *   button NAME STATE  one button edge or click
 *   quit               ends it (as does the end of its input, or SIGTERM)
 *   buttond [--muted]  starts muted (9) instead of unmuted (8) */
#include "mipc.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace {

constexpr const char *kService = "com.zephan.buttond";
constexpr int kMuted = 9, kUnmuted = 8;

std::atomic<int> g_muteState{kUnmuted};

int getMuteState(MipcHandleStruct *, const char *, int *value, void *) {
    *value = g_muteState;
    return 0;
}

std::string run(MipcHandleStruct *h, const std::string &line) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "mute") {
        std::string how;
        words >> how;
        if (how != "on" && how != "off") return "error usage: mute on|off";
        g_muteState = how == "on" ? kMuted : kUnmuted;
        const int status = MipcCreateAndSendEventWithParameters(h, "muteStateChanged", "%d", g_muteState.load());
        return status == 0 ? "ok" : "error send status " + std::to_string(status);
    }
    if (verb == "button") {
        std::string name;
        int state;
        if (!(words >> name >> state)) return "error usage: button NAME STATE";
        const int status = MipcCreateAndSendEventWithParameters(h, "button", "%s%d", name.c_str(), state);
        return status == 0 ? "ok" : "error send status " + std::to_string(status);
    }
    return "error unknown command";
}

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--muted") {
            g_muteState = kMuted;
        } else {
            std::fprintf(stderr, "usage: buttond [--muted]\n");
            return 2;
        }
    }
    int status = 0;
    MipcHandleStruct *h = MipcOpenEx(kService, &status);
    if (h == nullptr) {
        std::fprintf(stderr, "buttond: cannot open %s: status %d\n", kService, status);
        return 1;
    }
    if (MipcRegisterIntProperty(h, "muteState", getMuteState, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "buttond: cannot serve muteState\n");
        MipcClose(h);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
        if (line.empty()) continue;
        std::printf("%s\n", run(h, line).c_str());
        std::fflush(stdout);
    }
    MipcClose(h);
    return 0;
}
