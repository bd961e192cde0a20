/* Finding, stopping and restarting processes. */
#ifndef BRACKD_PROCESSUTIL_H
#define BRACKD_PROCESSUTIL_H

#include "brackd-utility_export.h"

#include <string>
#include <vector>

namespace util {

class BRACKD_UTILITY_EXPORT ProcessUtil {
public:
    /* Asks init to restart its service `name` (system property
     * "ctl.restart"); true when the request was written. */
    static bool restartProcessByName(const std::string &name);
    /* Pids of the processes whose name is exactly `name`. */
    static std::vector<int> getPidsByProcessName(const std::string &name);
    /* Sends SIGTERM to the process `pid` (a positive pid); true when sent. */
    static bool killProcess(int pid);
};

}  // namespace util

#endif
