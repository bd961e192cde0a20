#include "command_table.h"

#include <cstring>

namespace mattertest {
namespace {

using A = std::vector<const char *>;

const A kBleWifi{"remote_node_id", "setup_code", "discriminator", "ssid", "password",
                 "country_code", "location", "vendor_id", "product_id"};

std::vector<Command> table() {
    return {
        {"help", 0, {nullptr, false, {}, nullptr}},
        {"quit", 0, {nullptr, false, {}, nullptr}},
        {"init_deinit", 5, {"-----1. Test CHIP commissioner initialization and deinitialization-----\r", true, {}, "256 112233 0"}},
        {"pase-ble", 8, {"-----2. Test CHIP PASE secure channel setup over BLE-----\r", true,
                         {"remote_node_id", "setup_code", "discriminator"}, "256 112233 0 12344321 58317460 3840"}},
        {"prov-ble-wifi", 12, {"-----3. Test full CHIP commissioning over BLE procedure-----\r", true, kBleWifi, nullptr}},
        {"prov-onnetwork", 12, {"-----4. Test full CHIP commissioning over on_networkprocedure-----\r", true,
                                {"remote_node_id", "setup_code", "discriminator", "remote_ip", "remote_port",
                                 "country_code", "location"}, nullptr}},
        {"prov-operational", 6, {"-----5. Test CHIP operational commissioning procedure-----\r", true,
                                 {"remote_node_id"}, "256 112233 0 12344321"}},
        {"send", 9, {"-----6. Test CHIP cluster command sending-----\r", true,
                     {"remote_node_id", "remote_endpoint_id", "cluster_id", "command_id"}, "256 112233 0 12344321 1 6 1"}},
        {"read", 9, {"-----7. Test CHIP cluster attribute reading-----\r", true,
                     {"remote_node_id", "remote_endpoint_id", "cluster_id", "attribute_id"}, "256 112233 0 12344321 1 6 0 0 5"}},
        {"write-thermo", 9, {"-----27. Test CHIP Thermostat cluster attribute writing-----\r", true,
                             {"remote_node_id", "remote_endpoint_id", "attribute_id", "write_value"},
                             "256 112233 0 12344321 1 11 20"}},
        {"write-acl", 13, {"-----8. Test CHIP Access Control Cluster attribute writing for ACL-----\r", true,
                           {"remote_node_id", "remote_endpoint_id", "num_entries", "entry_i_fabric_index",
                            "entry_i_privilege", "entry_i_auth_mode", "entry_i_num_subjects", "entry_i_subject_j",
                            "...", "entry_i_subject_n", "entry_i_num_targets", "entry_i_target_j_cluster_id",
                            "entry_i_target_j_target_type", "entry_i_target_j_target_value", "...", "entry_i_target_n",
                            "...", "entry_n"},
                           "256 112233 0 9 0 1 1 5 2 1 112233 0"}},
        {"write-extension", 8, {"-----9. Test CHIP Access Control Cluster attribute writing for Access Control Extension-----\r",
                                true, {"remote_node_id", "remote_endpoint_id", "num_entries", "entry_i_fabric_index",
                                       "entry_i_extension_data"}, "256 112233 0 12344321 1 1 0 data"}},
        {"report", 12, {"-----10. Test CHIP cluster attribute reporting-----\r", true,
                        {"remote_node_id", "remote_endpoint_id", "cluster_id", "attribute_id", "min_interval",
                         "max_interval", "wait-time"}, "256 112233 0 12344321 1 6 0 1 5 20"}},
        {"unpair", 7, {"-----11. Test CHIP unpair-----\r", true, {"remote_node_id", "fabric_index"}, "256 112233 0 12344321 2"}},
        {"send_loop", 10, {"-----12. Test CHIP cluster command sending in loop-----\r", true,
                           {"remote_node_id", "remote_endpoint_id", "cluster_id", "command_id", "loops"},
                           "256 112233 0 12344321 1 6 1 10"}},
        {"read_loop", 10, {"-----13. Test CHIP cluster attribute reading in loop-----\r", true,
                           {"remote_node_id", "remote_endpoint_id", "cluster_id", "attribute_id", "loops"},
                           "256 112233 0 12344321 1 6 0 10"}},
        {"report_loop", 12, {"-----14. Test CHIP cluster attribute reporting in loop-----\r", true,
                             {"remote_node_id", "remote_endpoint_id", "cluster_id", "attribute_id", "min_interval",
                              "max_interval", "loops"}, nullptr}},
        {"get_paired_devices", 2, {"-----16. Test CHIP get paired devices-----\r", true, {}, "256 112233 0"}},
        {"open_commissioning_window", 11, {"-----15. Test CHIP open commissioning window-----\r", true,
                                           {"remote_node_id", "commissioning_timeout", "iterations", "salt",
                                            "setup_code", "discriminator"},
                                           "256 112233 0 12344321 10 1 salt 58317460 3840"}},
        {"erase_paired_device", 3, {"-----19. Test CHIP erase paired device-----\r", false, {"remote_node_id"}, "12344321"}},
        {"toggle_all_devices", 5, {"-----17. Test CHIP toggle all paired devices-----\r", true, {}, "256 112233 0"}},
        {"test-read-with-context", 7, {"-----18. Test CHIP read on-off cluster on attribute and print random number as context-----\r",
                                       true, {"remote_node_id", "remote_endpoint_id"}, "256 112233 0 12344321 1"}},
        {"test-ota-provider", 8, {"-----20. Test CHIP Ota Provider-----\r", true,
                                  {"remote_node_id", "remote_endpoint_id", "filepath"},
                                  "256 112233 0 12344321 0 /data/misc/otaFile"}},
        {"test-node-reachability", 6, {"----- Test CHIP Check Node Reachability-----\r", true, {"remote_node_id"},
                                       "256 112233 0 12344321"}},
        {"test-discover-commissionable", 5, {"----- Test CHIP Discover Commissionable Nodes -----\r", true, {}, "256 112233 0"}},
        {"prov-ble-thread", 15, {"-----22. Test commission Thread credentials over BLE and pair matter endpoints-----\r", true,
                                 {"remote_node_id", "setup_code", "discriminator", "thread_panId", "thread_extPanId",
                                  "thread_netName", "thread_netKey", "thread_channel", "country_code", "location",
                                  "vendor_id(optional)", "product_id(optional)"}, nullptr}},
        {"remove-wifi-nw", 12, {"-----24. Test Remove wifi network-----\r", true, kBleWifi, nullptr}},
        {"shutdown-sub-node", 6, {"-----25. Test Shutdown subscriptions for a node-----\r", true, {"remote_node_id"},
                                  "256 112233 0 12344321"}},
        {"shutdown-sub-all", 4, {"-----26. Test Shutdown all subscriptions-----\r", true, {}, "256 112233 0"}},
    };
}

constexpr const char *kMenuOrder[] = {"init_deinit", "pase-ble", "prov-ble-wifi", "prov-onnetwork", "prov-operational",
                                      "send", "read", "report", "unpair", "send_loop", "read_loop", "report_loop",
                                      "get_paired_devices", "toggle_all_devices", "test-read-with-context",
                                      "erase_paired_device", "prov-ble-thread", "remove-wifi-nw"};

void printHelpLine(std::FILE *out) {
    std::fputs("0. Display CHIP Tool CLI menu\r\n", out);
    std::fprintf(out, "\t%s %s\r\n\n", kProgramName, "help");
}

}  // namespace

const std::vector<Command> &commands() {
    static const std::vector<Command> all = table();
    return all;
}

const Command *findCommand(const std::string &name) {
    for (const Command &c : commands())
        if (name == c.name) return &c;
    return nullptr;
}

void printUsage(const Command &command, std::FILE *out) {
    const Usage &u = command.usage;
    if (u.title == nullptr) {
        if (std::strcmp(command.name, "help") == 0) printHelpLine(out);
        return;
    }
    std::fputs(u.title, out);
    std::fputs("\nUsage:\r\n\t", out);
    std::fprintf(out, "%s %s", kProgramName, command.name);
    if (u.identity) std::fputs(" <local_fabric_id> <local_node_id> <role>", out);
    for (const char *arg : u.args) {
        if (std::strcmp(arg, "...") == 0 || !u.identity)
            std::fprintf(out, " %s", arg);
        else
            std::fprintf(out, " <%s>", arg);
    }
    std::fputs("\r\n", out);
    if (std::strcmp(command.name, "write-acl") == 0)
        std::fputs("---------------\r\nprivilege: 1-view 2-proxy view 3-operate 4-manage 5-administer\r\n"
                   "auth_mode: 1-PASE 2-CASE 3-Group\r\ntarget_type: 0-None 1-endpoint 2-device type\r\n"
                   "---------------\r\n", out);
    if (u.example) std::fprintf(out, "Example:\r\n\t%s %s %s\n\n", kProgramName, command.name, u.example);
}

void printMenu(std::FILE *out) {
    std::fputs("-----QCS CHIP Tool CLI Menu-----\r\n", out);
    std::fputs("Usage:\r\n", out);
    std::fprintf(out, "\t%s %s <%s>\r\n\n", kProgramName, "command", "args");
    std::fputs("Menu:\r\n", out);
    printHelpLine(out);
    for (const char *name : kMenuOrder) printUsage(*findCommand(name), out);
}

bool needsNoClient(const std::string &name) { return name == "get_paired_devices" || name == "erase_paired_device"; }

bool menuInstead(int argc, const char *const *argv) {
    return argc >= 2 && argc <= 4 && !needsNoClient(argv[1]);
}

const Command *checkCommandLine(int argc, const char *const *argv, std::FILE *out) {
    if (argc < 2 || argv[1][0] == '\0') return nullptr;
    const Command *command = findCommand(argv[1]);
    if (command == nullptr) {
        std::fprintf(out, "Error: invalid CHIP tool CLI given:\r\n> %s\r\n", argv[1]);
        std::fputs("type help for a list of commands \r\n", out);
        return nullptr;
    }
    if (argc < command->minWords) {
        std::fputs("Invalid args given.\r\n\r\nCheck command usage:\r\n", out);
        printUsage(*command, out);
        return nullptr;
    }
    return command;
}

void printReport(const std::string &name, int result, double effective, const double *overall, std::FILE *out) {
    const bool menuCommand = name == "quit" || name == "help";
    if (!menuCommand && !needsNoClient(name)) std::fprintf(out, "Effective task run time: %f seconds\r\n", effective);
    if (overall) std::fprintf(out, "Overall test run time: %f seconds\r\n", *overall);
    if (menuCommand) return;
    if (result == 0)
        std::fprintf(out, "Test case [%s] PASS!\r\n", name.c_str());
    else
        std::fprintf(out, "Test case [%s] FAIL! error=%d\r\n", name.c_str(), result);
}

}  // namespace mattertest
