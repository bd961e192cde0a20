/* The service table of the platform's service manager (ujo-initd).
 *
 * One service a line, blank-separated words, '#' starts a comment line:
 *
 *   <name> <options> <program> [argument...]
 *
 * <name>: 1 to 64 of letters, digits, '_', '-' and '.' (the name that
 * "ctl.start"/"ctl.stop"/"ctl.restart" carry and "init.svc.<name>" shows).
 * <options>: comma-separated, from "start" (started with the manager;
 * otherwise only on "ctl.start") and "oneshot" (not started again when it
 * exits); "-" for none. A word "{<device path>}" in the program or its
 * arguments stands for that device path under the device root
 * (port::path), so a table is the same on the device and in a test. */
#ifndef PORT_INITD_SERVICE_TABLE_H
#define PORT_INITD_SERVICE_TABLE_H

#include <string>
#include <vector>

namespace port {
namespace initd {

struct Service {
    std::string name;
    bool startAtBoot = false;
    bool oneshot = false;
    std::vector<std::string> argv;
};

constexpr size_t kMaxNameLength = 64;
constexpr size_t kMaxServices = 64;

/* Parses a whole table; false with `error` naming the line and the fault
 * (bad name, unknown option, no program, a name twice, too many). */
bool parseServiceTable(const std::string &text, std::vector<Service> &services, std::string &error);

/* The property that shows a service's state. */
std::string stateProperty(const std::string &name);

}  // namespace initd
}  // namespace port

#endif
