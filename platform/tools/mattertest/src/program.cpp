#include "program.h"

#include "callbacks.h"
#include "command_table.h"
#include "identity.h"
#include "paired_nodes.h"
#include "session.h"
#include "shell_input.h"
#include "ujo_platform.h"

#include <port/port_path.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace mattertest {

namespace {

constexpr uint32_t kTearDownPauseMs = 3000;
constexpr const char *kDefaultGroup = "2901";
constexpr const char *kDefaultUser = "5108";

const char *setting(const char *name, const char *fallback) {
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// A configuration file when the first argument names a readable one;
// otherwise plain start-up.
int startPlatform(int argc, char **argv) {
    std::FILE *file = argc >= 2 && access(argv[1], R_OK) == 0 ? std::fopen(argv[1], "r") : nullptr;
    if (file == nullptr) return ujo_init();
    ujoUserConfig_t config = {UJO_USER_CONFIG_VERSION, nullptr};
    const int status = ujoUserConfig_parser(file, &config);
    std::fclose(file);
    if (status != 0) return status;
    const int init = ujo_initWithConfig(&config);
    std::free(config.settings);
    return init;
}

// The group, then the user, of the settings; a failure is reported only.
void dropPrivileges() {
    const gid_t group = static_cast<gid_t>(std::strtoul(setting("MATTERTEST_GROUP", kDefaultGroup), nullptr, 10));
    const uid_t user = static_cast<uid_t>(std::strtoul(setting("MATTERTEST_USER", kDefaultUser), nullptr, 10));
    if (setgid(group) != 0 || setuid(user) != 0) std::fputs("Failed to set uid/gid\r\n", session().out);
}

double &duration(const char *label) { return session().durations[label]; }

bool readIdentity(Session &s) {
    unsigned long long fabric = 0, node = 0;
    unsigned role = 0;
    std::fputs("> Enter local fabric id: ", s.out);
    std::fflush(s.out);
    if (std::fscanf(s.in, "%llu", &fabric) != 1) return false;
    std::fputs("> Enter local node id: ", s.out);
    std::fflush(s.out);
    if (std::fscanf(s.in, "%llu", &node) != 1) return false;
    std::fputs("> Enter role: ", s.out);
    std::fflush(s.out);
    if (std::fscanf(s.in, "%u", &role) != 1) return false;
    for (int c; (c = std::fgetc(s.in)) != EOF && c != '\n';) {
    }
    s.identity = Identity{fabric, node, role};
    return true;
}

void resetStepDurations(Session &s) {
    static const char *const kSteps[] = {"setup_secure_channel", "request_dac_chain", "request_pai_chain",
                                         "request_attestation",  "dac_verify",        "request_csr",
                                         "send_root_cert",       "send_op_certs",     "scan_networks",
                                         "add_wifi_network",     "add_thread_network", "enable_wifi_network",
                                         "enable_thread_network"};
    s.effectiveTime = 0;
    for (const char *step : kSteps) s.durations[step] = 0;
}

// Runs one command with the given words, then its report.
int runCommand(const Command &command, int argc, char **argv, const double *overallStart) {
    Session &s = session();
    Handler handler = handlerOf(command.name);
    const int result = handler ? handler(argc, argv) : -1;
    double overall = 0;
    if (overallStart) overall = now() - *overallStart;
    printReport(command.name, result, s.effectiveTime, overallStart ? &overall : nullptr, s.out);
    return result;
}

int help(int, char **) {
    printMenu(session().out);
    return 0;
}

}  // namespace

int quitShell(int, char **) {
    std::fputs("Exiting CHIP client test app.\r\n", session().out);
    session().quit = true;
    return 0;
}

int initDeinit(int argc, char **argv) {
    if (session().interactive) return quitShell(argc, argv);
    return 0;
}

int helpCommand(int argc, char **argv) { return help(argc, argv); }

int setUp(int argc, char **argv) {
    Session &s = session();
    if (s.interactive) {
        if (!readIdentity(s)) return -1;
    } else {
        if (needsNoClient(argv[1])) {
            s.noClient = true;
            s.startTime = now();
            return 0;
        }
        if (!parseIdentity(argc, argv, s.identity)) {
            std::fputs("Invalid args given.\r\n", s.out);
            return -1;
        }
    }
    std::fputs("Initializing chip test client...\r\n", s.out);
    std::fprintf(s.out, "local_fabric_id=%llu\r\n", static_cast<unsigned long long>(s.identity.fabricId));
    std::fprintf(s.out, "local_node_id=%llu\r\n", static_cast<unsigned long long>(s.identity.nodeId));
    std::fprintf(s.out, "role=%d\r\n", static_cast<int>(s.identity.role));
    s.startTime = now();

    const ujoChip_config_t config{s.identity.role};
    double start = now();
    int rc = ujoChip_open(&s.handle, &config, myStateEventHandler);
    duration("open") = now() - start;
    if (rc != 0) {
        std::fprintf(s.out, "%s failed with error(%d)\r\n",
                     "ujoChip_open(&mChipHandle, &cli_chip_config, myStateEventHandler)", rc);
        return rc;
    }
    rc = ujoChip_setOperationalIDConfig(s.handle, ujoChip_nwConfig_t{s.identity.nodeId, s.identity.fabricId});
    if (rc != 0) {
        std::fprintf(s.out, "%s failed with error(%d)\r\n",
                     "ujoChip_setOperationalIDConfig(mChipHandle, cli_chip_nw_config)", rc);
        return rc;
    }
    const ujoChip_initParams_t init{0, s.identity.fabricId};
    start = now();
    rc = ujoChip_commissionerInit(s.handle, &commissionCallbacks(), &init);
    duration("commissioner init") = now() - start;
    if (rc != 0) {
        std::fprintf(s.out, "%s failed with error(%d)\r\n",
                     "ujoChip_commissionerInit(mChipHandle, commission_callback, &init_params)", rc);
        return rc;
    }
    if (s.interactive)
        std::fprintf(s.out, "Time taken for steps (seconds):\r\n\topen\t%f\r\n\tcommissioner init\t%f\r\n",
                     duration("open"), duration("commissioner init"));
    return 0;
}

void tearDown() {
    Session &s = session();
    if (s.noClient) return;
    ujoThread_delay(kTearDownPauseMs);
    std::fputs("Closing CHIP Test Client\r\n", s.out);
    int rc = ujoChip_clusterShutdownAllSubscriptions();
    if (rc != 0) {
        std::fprintf(s.out, "ujoChip_clusterShutdownAllSubscriptions() failed with error(%d)\r\n", rc);
    } else {
        double start = now();
        rc = ujoChip_commissionerDeinit(s.handle);
        const double deinit = now() - start;
        if (rc != 0) {
            std::fprintf(s.out, "ujoChip_commissionerDeinit() failed with error(%d)\r\n", rc);
        } else {
            start = now();
            rc = ujoChip_close(s.handle);
            const double close = now() - start;
            if (rc != 0)
                std::fprintf(s.out, "ujoChip_close() failed with error(%d)\r\n", rc);
            else
                std::fprintf(s.out, "\tcommissioner deinit sec:\t%f\r\n\tclose sec:\t%f\r\n", deinit, close);
            s.handle = nullptr;
        }
    }
    s.releaseMaterial();
}

void runShell() {
    Session &s = session();
    while (!s.quit) {
        s.lastStatus = kNoStatus;
        resetStepDurations(s);
        std::fputs("> ", s.out);
        std::fflush(s.out);
        std::string line;
        if (!readShellLine(s.in, line)) break;
        if (line.empty()) continue;
        const Command *command = findCommand(line);
        if (!command) {
            std::fprintf(s.out, "Error: invalid CHIP tool CLI given:\r\n> %s\r\n", line.c_str());
            std::fputs("type help for a list of commands \r\n", s.out);
            continue;
        }
        runCommand(*command, 0, nullptr, nullptr);
        if (leavesPendingCharacter(line)) std::fgetc(s.in);
        std::fputs("\r\n", s.out);
    }
}

int runProgram(int argc, char **argv) {
    Session &s = session();
    if (s.pairedNodeFile.empty()) s.pairedNodeFile = port::path(kPairedNodeFile);
    const int platform = startPlatform(argc, argv);
    if (platform != 0) return platform;
    std::fputs("-----QCS CHIP test CLI-----\r\n", s.out);
    dropPrivileges();
    if (menuInstead(argc, argv)) {
        printMenu(s.out);
        return -1;
    }
    s.interactive = argc < 2;
    s.quit = false;
    s.noClient = false;
    s.effectiveTime = 0;
    const int rc = setUp(argc, argv);
    if (rc != 0) {
        std::fprintf(s.out, "%s failed with error(%d)\r\n", "chip_test_cli_setup(argc, argv)", rc);
        return rc;
    }
    if (s.interactive) {
        runShell();
    } else if (const Command *command = checkCommandLine(argc, argv, s.out)) {
        const double start = s.startTime;
        runCommand(*command, argc, argv, &start);
    }
    tearDown();
    return 0;
}

}  // namespace mattertest
