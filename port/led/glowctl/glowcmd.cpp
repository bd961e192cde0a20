// glowcmd: calls the LED controller's operations.
//
//   glowcmd <operation> [arguments]   one call, its result on one line
//   glowcmd -i                        operations read from standard input,
//                                     one per line, each answered by a line
//
// Operations: ping, start <name> [passThrough [finishOnBlank]], stop,
// handoff, stopall, stopname <name>, active, autostart, autostop,
// setbrightness <n>, getbrightness, ledcount.
// In the interactive mode the process holds one client token: "start" and
// "stop" pass it, and each notification the controller sends it prints
// "released". A single call passes no token (it would die with the command).
#include <glowctl/IGlowCtl.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using corvane::IGlowCtl;
using binderlite::sp;

std::mutex g_output;

void say(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_output);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class ClientToken : public binderlite::BBinder {
protected:
    binderlite::status_t onTransact(uint32_t code, const binderlite::Parcel& data, binderlite::Parcel*,
                                    uint32_t) override {
        if (code != IGlowCtl::kReleasedCode) return binderlite::UNKNOWN_TRANSACTION;
        if (!data.enforceInterface(IGlowCtl::kClientTokenDescriptor)) return binderlite::PERMISSION_DENIED;
        say("released");
        return binderlite::OK;
    }
};

bool toInt(const std::string& text, int32_t& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

// One operation; false when the words are not one.
bool run(IGlowCtl& glow, const sp<binderlite::IBinder>& token, const std::vector<std::string>& words) {
    if (words.empty()) return false;
    const std::string& op = words[0];
    const auto name = [&] { return binderlite::utf8ToUtf16(words.size() > 1 ? words[1] : ""); };
    int32_t number = 0;
    std::string result;
    if (op == "ping" && words.size() == 1) {
        result = std::to_string(glow.ping());
    } else if (op == "start" && words.size() >= 2 && words.size() <= 4) {
        int32_t passThrough = 0;
        int32_t finishOnBlank = 1;
        if (words.size() > 2 && !toInt(words[2], passThrough)) return false;
        if (words.size() > 3 && !toInt(words[3], finishOnBlank)) return false;
        result = std::to_string(glow.startAnimation(token, name(), passThrough, finishOnBlank));
    } else if (op == "stop" && words.size() == 1) {
        result = std::to_string(glow.stopAnimation(token));
    } else if (op == "handoff" && words.size() == 1) {
        result = std::to_string(glow.handoff());
    } else if (op == "stopall" && words.size() == 1) {
        result = std::to_string(glow.stopAllAnimations());
    } else if (op == "stopname" && words.size() == 2) {
        result = std::to_string(glow.stopAnimationByName(name()));
    } else if (op == "active" && words.size() == 1) {
        result = binderlite::utf16ToUtf8(glow.getActiveAnimations());
    } else if (op == "autostart" && words.size() == 1) {
        result = std::to_string(glow.startAutoBrightness());
    } else if (op == "autostop" && words.size() == 1) {
        result = std::to_string(glow.stopAutoBrightness());
    } else if (op == "setbrightness" && words.size() == 2 && toInt(words[1], number)) {
        result = std::to_string(glow.setBrightness(number));
    } else if (op == "getbrightness" && words.size() == 1) {
        result = std::to_string(glow.getBrightness());
    } else if (op == "ledcount" && words.size() == 1) {
        result = std::to_string(glow.getLedCount());
    } else {
        return false;
    }
    say(op + " " + result);
    return true;
}

std::vector<std::string> split(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

int usage() {
    std::fprintf(stderr,
                 "usage: glowcmd ping | start <name> [passThrough [finishOnBlank]] | stop | handoff | stopall |\n"
                 "               stopname <name> | active | autostart | autostop | setbrightness <n> |\n"
                 "               getbrightness | ledcount\n"
                 "       glowcmd -i   (operations from standard input)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const sp<IGlowCtl> glow = IGlowCtl::getService();
    if (!glow) {
        std::fprintf(stderr, "glowcmd: the service \"%s\" cannot be reached\n", IGlowCtl::kServiceName);
        return 1;
    }
    if (std::string(argv[1]) != "-i") {
        return run(*glow, nullptr, std::vector<std::string>(argv + 1, argv + argc)) ? 0 : usage();
    }
    const auto token = std::make_shared<ClientToken>();
    say("ready");
    for (std::string line; std::getline(std::cin, line);) {
        const auto words = split(line);
        if (!words.empty() && !run(*glow, token, words)) say("bad " + line);
    }
    return 0;
}
