// meshhost: the service host of the BLE mesh manager.
//
//   meshhost [--lib PATH]   (default: libujo_meshmgr.so on the loader's path)
//
// Loads the manager library and drives it with one command per line on
// standard input:
//   start          mesh_mgr_if_start()            -> "start RESULT"
//   init           mesh_mgr_if_init(cb, block)    -> "init RESULT", later "init-status STATUS"
//   deinit         mesh_mgr_if_deinit()           -> "deinit RESULT"
//   advance MS     moves the OS layer's virtual time on -> "advance RESULT"
//   prov-register TYPE, prov-deregister ID, prov-start ID MODE, prov-stop ID,
//   prov-nodes ID, unprovision ID ADDRESS, disable-metrics, model-register TYPE,
//   model-deregister ID, send DESTINATION MODEL OPCODE REQUEST [PAYLOAD-HEX]
//                  the client functions -> "VERB RESULT"; their callbacks print
//                  "prov-registered", "prov-status", "node-provisioned",
//                  "prov-nodes", "oob-set", "node-reset", "model-registered" and
//                  "model-status CLIENT STATUS OPCODE SOURCE DESTINATION REQUEST GROUP PAYLOAD"
//   netmgr-register TYPE, netmgr-deregister ID, netmgr-trigger ID, netmgr-status ID,
//   netmgr-set-nodes ID ADDRESS..., netmgr-nodes, ctl-register TYPE, ctl-deregister ID,
//   ctl-init [PATH], ctl-update ID UUID-HEX|0 [PATH], ctl-backup ID
//                  the network manager and controller functions -> "VERB RESULT";
//                  their callbacks print "netmgr-registered", "reachability FAILED
//                  KIND COUNT [ONEHOP:NODES]...", "proxy-list", "ctl-registered",
//                  "nw-status", "cdb-sync-status", "backup", "db-updated ID MORE
//                  COUNT [ADDRESS/REASON]..." and "svc-init-nw STATUS"
//   dfu-...        the firmware update commands (meshhost_dfu.cpp)
//   quit           deinitialises a started manager and ends the host -> "exit 0"
// Unknown commands answer "error COMMAND". The manager runs in a child
// process, so the host can report how it ended: "exit STATUS" when it
// exits (the manager ends the process itself when Bluetooth goes off or the
// network is deleted), "signal NUMBER" when it is killed.
#include <dlfcn.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "blemesh_osal.h"
#include "meshhost_clients.h"
#include "meshhost_network.h"
#include "meshhost_dfu.h"
#include "meshhost_say.h"

// Callbacks print from the manager's thread too: each line is written whole.
void say(const char *format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    flockfile(stdout);
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    funlockfile(stdout);
}

namespace {

using StartFn = int (*)(void);
using InitStatusFn = void (*)(int status);
using InitFn = int (*)(InitStatusFn, void *);
using DeinitFn = int (*)(void);

// The host's callback block; the manager keeps the pointer and calls
// nothing through it.
struct HostCallbacks {
    void *reserved[16];
};
HostCallbacks hostCallbacks{};

void initStatus(int status) { say("init-status %d", status); }

struct Manager {
    StartFn start = nullptr;
    InitFn init = nullptr;
    DeinitFn deinit = nullptr;
};

bool load(const char *path, Manager &m) {
    void *library = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    if (!library) {
        std::fprintf(stderr, "meshhost: %s\n", dlerror());
        return false;
    }
    m.start = reinterpret_cast<StartFn>(dlsym(library, "mesh_mgr_if_start"));
    m.init = reinterpret_cast<InitFn>(dlsym(library, "mesh_mgr_if_init"));
    m.deinit = reinterpret_cast<DeinitFn>(dlsym(library, "mesh_mgr_if_deinit"));
    if (!m.start || !m.init || !m.deinit) {
        std::fprintf(stderr, "meshhost: %s lacks the service entry points\n", path);
        return false;
    }
    loadClientFunctions(library);
    loadNetworkFunctions(library);
    loadDfuFunctions(library);
    return true;
}

// The child: reads commands from the pipe and calls the manager.
int serve(const char *library, FILE *commands) {
    Manager m;
    if (!load(library, m)) return 2;
    // A started manager's threads go on decoding packets: the process must
    // not run its exit clean-up under them, so quit (or the end of the
    // commands) deinitialises it first.
    bool started = false;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, commands)) {
        std::istringstream line(buffer);
        std::string verb;
        line >> verb;
        if (verb.empty()) continue;
        if (verb == "start") {
            const int result = m.start();
            started = started || result == 0;
            say("start %d", result);
        } else if (verb == "init") {
            say("init %d", m.init(initStatus, &hostCallbacks));
        } else if (verb == "deinit") {
            started = false;
            say("deinit %d", m.deinit());
        } else if (verb == "advance") {
            unsigned long long ms = 0;
            if (!(line >> ms)) {
                say("error %s", verb.c_str());
                continue;
            }
            say("advance %d", blemeshOsal_virtualTimeAdvance(ms));
        } else if (verb == "quit") {
            break;
        } else if (!runClientCommand(verb, line) && !runNetworkCommand(verb, line) && !runDfuCommand(verb, line)) {
            say("error %s", verb.c_str());
        }
    }
    if (started) m.deinit();
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const char *library = "libujo_meshmgr.so";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lib") == 0 && i + 1 < argc) {
            library = argv[++i];
        } else {
            std::fprintf(stderr, "usage: meshhost [--lib PATH]\n");
            return 2;
        }
    }
    // Commands go to the manager's process through one pipe; the other
    // closes when that process ends, however it ends.
    int pipeFds[2], lifeFds[2];
    if (pipe(pipeFds) != 0 || pipe(lifeFds) != 0) return 1;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        close(pipeFds[1]);
        close(lifeFds[0]);
        FILE *commands = fdopen(pipeFds[0], "r");
        if (!commands) _exit(1);
        std::exit(serve(library, commands));
    }
    close(pipeFds[0]);
    close(lifeFds[1]);
    std::string pending;
    bool running = true;
    while (running) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {lifeFds[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) break;  // the manager's process ended
        if (!fds[0].revents) continue;
        char buffer[256];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, size_t(n));
        for (size_t nl; running && (nl = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, nl + 1);
            pending.erase(0, nl + 1);
            if (write(pipeFds[1], line.data(), line.size()) != ssize_t(line.size())) running = false;
            if (line.compare(0, 4, "quit") == 0) running = false;
        }
    }
    close(pipeFds[1]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) say("exit %d", WEXITSTATUS(status));
    else say("signal %d", WTERMSIG(status));
    return 0;
}
