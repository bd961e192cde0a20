#include "wlancore/ZeroTouch.h"

#include <stdio.h>

#include <boost/algorithm/string.hpp>
#include <exception>
#include <sstream>

#include "Log.h"
#include "wlancore/Supplicant.h"

namespace wlan {

namespace {
constexpr const char *kModule = "wifi_mgr";
constexpr unsigned kDumpReplySize = 1024;
}  // namespace

template <typename F>
void ZeroTouch::guarded(const char *function, F body) {
    try {
        body();
    } catch (const std::exception &e) {
        WLAN_LOG(kLogError, "%s: %s(%d): %s", kModule, function, __LINE__, e.what());
    }
}

void ZeroTouch::doZqsInit() {
    guarded("void WifiManager::doZqsInit()", [&] {
        WLAN_LOG(kLogProgress, "%s: Start ZQS init", kModule);
        WLAN_LOG(kLogProgress, "%s: Start ZQS init: starting socks server", kModule);
        doZqsInitDaemon();
        char command[32] = {};
        snprintf(command, sizeof command, "ZQS_CANDIDATE_INIT");
        control_.wpaCommand(command);
    });
}

void ZeroTouch::doZqsDeInit() {
    guarded("void WifiManager::doZqsDeInit()", [&] {
        WLAN_LOG(kLogProgress, "%s: Start ZQS deinit", kModule);
        WLAN_LOG(kLogProgress, "%s: ZQS deinit: Stopping socks server", kModule);
        doZqsDeInitDaemon();
        char command[32] = {};
        snprintf(command, sizeof command, "ZQS_CANDIDATE_DEINIT");
        control_.wpaCommand(command);
    });
}

void ZeroTouch::doZqsAdd(const std::string &candidate) {
    guarded("void WifiManager::doZqsAdd(const std::string &)", [&] {
        WLAN_LOG(kLogProgress, "%s: Start ZQS add", kModule);
        char command[256] = {};
        snprintf(command, sizeof command, "ZQS_CANDIDATE_ADD %s", candidate.c_str());
        control_.wpaCommand(command);
    });
}

void ZeroTouch::doZqsRemove(const std::string &candidate) {
    guarded("void WifiManager::doZqsRemove(const std::string &)", [&] {
        WLAN_LOG(kLogProgress, "%s: Start ZQS remove", kModule);
        char command[64] = {};
        snprintf(command, sizeof command, "ZQS_CANDIDATE_REMOVE %s", candidate.c_str());
        control_.wpaCommand(command);
    });
}

void ZeroTouch::doHideSsid() {
    guarded("void WifiManager::doHideSsid()", [&] {
        WLAN_LOG(kLogProgress, "%s: Start ZQS hide ssid", kModule);
        char command[32] = {};
        snprintf(command, sizeof command, "SET HIDE_AUTO_GO_SSID 1");
        control_.wpaCommand(command);
    });
}

void parseZqsTable(const std::string &reply, std::vector<ZqsCandidateItem> &out) {
    std::istringstream lines(reply.substr(0, reply.find('\0')));
    std::string line;
    std::getline(lines, line);  // the column header
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        std::vector<std::string> fields;
        boost::algorithm::split(fields, line, boost::is_any_of("\t"), boost::algorithm::token_compress_on);
        if (fields.size() >= 3) out.push_back({fields[1], fields[2]});
    }
}

void ZeroTouch::wpaGetZqsTable(std::vector<ZqsCandidateItem> &out) {
    char reply[kDumpReplySize + 1] = {};
    unsigned length = kDumpReplySize;
    char command[64] = {};
    snprintf(command, sizeof command, "ZQS_CANDIDATE_DUMP");
    control_.wpaCommandRsp(command, reply, length);
    parseZqsTable(reply, out);
}

}  // namespace wlan
