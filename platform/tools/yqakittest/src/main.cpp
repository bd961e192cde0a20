// yqakittest: the accessory kit test program. A daemon that reads one-line
// commands on its TCP port (default 12351), runs them against the kit
// client and writes every result line to each connection.
//   yqakittest [<user configuration file> | <port>]
// Settings (environment, or the configuration file): YQAKITTEST_GROUPS, the
// supplementary groups taken at start (default 2901,5016,3003,5002), and
// YQAKITTEST_USER, the user id (default 5016). Not running as root, the
// program keeps its own user and groups and logs so.
#include "command_port.h"
#include "commands.h"
#include "tokens.h"
#include "ujo_log.h"
#include "ujo_osal.h"
#include "ujo_platform.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char *kTag = "yqakit_test_server";
constexpr uint16_t kDefaultPort = 12351;
constexpr size_t kQueueBytes = 5120;
constexpr unsigned kParentWaitSeconds = 2;
constexpr const char *kDefaultGroups = "2901,5016,3003,5002";
constexpr const char *kDefaultUser = "5016";
#define PORT_LOG(level, ...) ujoLog_log(0, level, kTag, __VA_ARGS__)

const char *setting(const char *name, const char *fallback) {
    const char *value = getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// The groups and user of the settings; false when they cannot be taken.
bool dropPrivileges() {
    if (geteuid() != 0) {
        PORT_LOG(3, "Not running as root: keeping the user and groups");
        return true;
    }
    std::vector<gid_t> groups;
    std::stringstream list(setting("YQAKITTEST_GROUPS", kDefaultGroups));
    for (std::string id; std::getline(list, id, ',');) {
        char *end = nullptr;
        const unsigned long value = strtoul(id.c_str(), &end, 10);
        if (id.empty() || *end != '\0') return false;
        groups.push_back(static_cast<gid_t>(value));
    }
    char *end = nullptr;
    const char *user = setting("YQAKITTEST_USER", kDefaultUser);
    const unsigned long uid = strtoul(user, &end, 10);
    if (*end != '\0') return false;
    return setgroups(groups.size(), groups.data()) == 0 && setuid(static_cast<uid_t>(uid)) == 0;
}

void parentSignal(int signal) {
    PORT_LOG(3, "received signal %d, exiting parent...", signal);
    _exit(0);
}

// The parent waits (at most two seconds) for the child's word that it runs;
// returns only in the child.
bool daemonize() {
    // The parent's handlers are in place before the child can signal: a
    // child quick to send its word would otherwise end the parent by it.
    constexpr int kParentSignals[] = {SIGCHLD, SIGUSR1, SIGALRM};
    for (int s : kParentSignals) signal(s, parentSignal);
    const pid_t child = fork();
    if (child < 0) {
        PORT_LOG(4, "Error creating YQA test framework server\n");
        for (int s : kParentSignals) signal(s, SIG_DFL);
        return false;
    }
    if (child > 0) {
        alarm(kParentWaitSeconds);
        for (;;) pause();
    }
    for (int s : kParentSignals) signal(s, SIG_DFL);
    if (setsid() < 0) {
        PORT_LOG(4, "Exit due to fail in setsid()");
        _exit(1);
    }
    for (int ignored : {SIGTSTP, SIGTTOU, SIGTTIN, SIGHUP, SIGPIPE}) signal(ignored, SIG_IGN);
    umask(0);
    if (chdir("/") != 0) PORT_LOG(4, "chdir failed");
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (null > 2) close(null);
    }
    kill(getppid(), SIGUSR1);
    return true;
}

// A configuration file when the argument names one; otherwise plain start-up.
int startPlatform(const char *argument) {
    FILE *file = argument != nullptr ? fopen(argument, "r") : nullptr;
    if (file == nullptr) return ujo_init();
    ujoUserConfig_t config = {UJO_USER_CONFIG_VERSION, nullptr};
    int status = ujoUserConfig_parser(file, &config);
    fclose(file);
    if (status == 0) status = ujo_initWithConfig(&config);
    free(config.settings);
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 2) {
        PORT_LOG(4, "%s invalid parameters", "yqa_gateway_test_server_main");
        return 1;
    }
    const char *argument = argc == 2 ? argv[1] : nullptr;
    const int status = startPlatform(argument);
    if (status != 0) return status;
    PORT_LOG(3, "Init yqa test");
    const auto port = static_cast<uint16_t>(argument != nullptr ? atoi(argument) : kDefaultPort);
    if (!dropPrivileges()) {
        PORT_LOG(4, "Failed to set groups");
        return -1;
    }
    if (!daemonize()) return 1;

    void *room = ujoAlloc_alloc(0, 0, kQueueBytes);
    ujoMq_t queue = nullptr;
    if (room == nullptr) {
        PORT_LOG(4, "%s ujoAlloc_alloc() failed", __func__);
        return 1;
    }
    const int created = ujoMq_create(room, kQueueBytes, yqakittest::kMessageSize, &queue);
    if (created != 0) {
        PORT_LOG(4, "%s ujoMq_create failed. Status: %d", __func__, created);
        return 1;
    }
    {
        yqakittest::CommandPort commandPort(queue);
        yqakittest::KitCommands commands([&](const std::string &line) { commandPort.broadcast(line); });
        if (!commandPort.start(port)) {
            PORT_LOG(4, "Thread creation FAILED");
            return 1;
        }
        char message[yqakittest::kMessageSize];
        for (;;) {
            if (ujoMq_get(queue, message) != 0) break;
            message[sizeof message - 1] = '\0';
            if (strncmp(message, "exit", 4) == 0) break;
            std::vector<std::string> tokens;
            if (!yqakittest::tokenize(message, tokens)) {
                commandPort.broadcast("Unknown command");
                commandPort.broadcast("Done");
                continue;
            }
            commands.run(tokens);
        }
        commandPort.join();
    }
    const int deleted = ujoMq_delete(queue);
    if (deleted != 0) PORT_LOG(4, "%s ujoMq_delete failed. Status: %d", __func__, deleted);
    ujoAlloc_free(0, 0, room);
    return 0;
}
