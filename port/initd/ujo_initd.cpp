// ujo-initd: the platform's service manager for the services of a table.
//   ujo-initd [--restart-delay-ms N] [--stop-grace-ms N] <table-file>
// Prints "ready" once its boot services are started.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>

#include "port/initd/service_table.h"
#include "port/initd/supervisor.h"

namespace {
constexpr long kMaxMillis = 600000;

void ready() {
    printf("ready\n");
    fflush(stdout);
}
}  // namespace

int main(int argc, char **argv) {
    port::initd::Supervisor::Options options;
    int next = 1;
    for (; next + 1 < argc && strncmp(argv[next], "--", 2) == 0; next += 2) {
        std::chrono::milliseconds *setting = strcmp(argv[next], "--restart-delay-ms") == 0 ? &options.restartDelay
                                             : strcmp(argv[next], "--stop-grace-ms") == 0  ? &options.stopGrace
                                                                                           : nullptr;
        char *end = nullptr;
        long millis = strtol(argv[next + 1], &end, 10);
        if (!setting || !end || *end || end == argv[next + 1] || millis < 0 || millis > kMaxMillis) {
            fprintf(stderr, "ujo-initd: bad option %s %s\n", argv[next], argv[next + 1]);
            return 2;
        }
        *setting = std::chrono::milliseconds(millis);
    }
    if (argc != next + 1) {
        fprintf(stderr, "usage: ujo-initd [--restart-delay-ms N] [--stop-grace-ms N] <table-file>\n");
        return 2;
    }
    std::ifstream in(argv[next]);
    if (!in) {
        fprintf(stderr, "ujo-initd: cannot read %s\n", argv[next]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::vector<port::initd::Service> services;
    std::string error;
    if (!port::initd::parseServiceTable(text.str(), services, error)) {
        fprintf(stderr, "ujo-initd: %s: %s\n", argv[next], error.c_str());
        return 1;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGCHLD);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    port::initd::Supervisor supervisor(std::move(services), options);
    return supervisor.run(ready);
}
