// The manager's receiving side for monitor tests, and finding a service's
// process.
#ifndef WLANCORE_TESTS_MONITOR_SUPPORT_H
#define WLANCORE_TESTS_MONITOR_SUPPORT_H

#include <dirent.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "wlancore/Monitor.h"
#include "wlancore/Supplicant.h"

namespace wlan_test {

// The manager's receiving side over a real control connection.
class Receiver : public wlan::SupplicantControl, public wlan::MonitorTarget {
public:
    Receiver() : wlan::SupplicantControl("wlan0") {}
    // Both bases have this call, and one override serves them. The qualified name keeps it from
    // calling itself.
    int onSupplicantReceive(char *buf, int size, int timeoutMs) override {
        return wlan::SupplicantControl::onSupplicantReceive(buf, size, timeoutMs);
    }
    void wifiMonitorEvent(const char *text, int len) override {
        std::lock_guard<std::mutex> hold(mutex_);
        events_.emplace_back(text, size_t(len));
    }
    void checkSupplicant() override { ++restarts; }
    bool saw(const std::string &part) {
        std::lock_guard<std::mutex> hold(mutex_);
        for (const std::string &e : events_)
            if (e.find(part) != std::string::npos) return true;
        return false;
    }
    // Returns a copy made under the lock, so a test can compare it while the monitor adds more.
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> hold(mutex_);
        return events_;
    }
    std::atomic<int> restarts{0};

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// The one child process of `parent`, or 0.
inline int childOf(int parent) {
    DIR *proc = opendir("/proc");
    int found = 0;
    // If /proc can't be opened the loop doesn't run and the result is 0.
    while (dirent *entry = proc ? readdir(proc) : nullptr) {
        const int pid = atoi(entry->d_name);
        // atoi gives 0 for names that aren't numbers, such as "self".
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The process name stands in parentheses and may itself hold spaces or ')'. In "12 (a) b)
        // S 7" only the last ')' ends it, and skipping two characters leaves "S 7": the state,
        // then the parent. A process that has already gone gives an empty line and is skipped.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) found = pid;
    }
    if (proc) closedir(proc);
    return found;
}

}  // namespace wlan_test

#endif
