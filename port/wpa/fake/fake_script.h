// The script of fakewpad, the stand-in for what of the supplicant needs a
// radio or the vendor driver. One instruction a line, fields after the first
// blank separated by tabs; in texts "\n", "\t" and "\\" stand for a newline,
// a tab and a backslash:
//
//   ap <bssid>\t<freq>\t<level>\t<flags>\t<ssid>   an access point seen
//   clear-aps                                      forget them all
//   reply <command>\t<reply>                       the reply to a command
//                                                  (a later one replaces it)
//   reply-prefix <prefix>\t<reply>                 to every command so begun
//   after <command>\t<notification>                sent to the monitors once
//                                                  <command> is answered
//   event <notification>                           sent to the monitors now
//   bss-reply-max <bytes>                          the longest BSS reply
//
// Commands are matched without the "IFNAME=<name> " that selects an
// interface of the global control interface.
#ifndef PORT_WPA_FAKE_SCRIPT_H
#define PORT_WPA_FAKE_SCRIPT_H

#include <stddef.h>

#include <string>
#include <vector>

namespace port {
namespace wpa {
namespace fake {

struct AccessPoint {
    std::string bssid;
    unsigned frequency = 0;
    int level = 0;
    std::string flags;
    std::string ssid;
};

struct Instruction {
    enum class Kind { AccessPoint, ClearAccessPoints, Reply, ReplyPrefix, After, Event, BssReplyMax } kind;
    AccessPoint accessPoint;
    std::string command;  // command, prefix
    std::string text;     // reply, notification
    size_t number = 0;
};

constexpr size_t kMaxBssReply = 65536;

// One line (no newline); false with `error` for a line that is none of the
// above. Empty lines and lines starting with '#' give `empty`.
bool parseInstruction(const std::string &line, Instruction &out, bool &empty, std::string &error);

// The reply to "BSS RANGE=<first>-" over `aps` (ids are their positions):
// the entries from `first` on, each "id=", "bssid=", "freq=", "level=",
// "flags=", "ssid=" lines and "====", cut at `limit` bytes (an entry may be
// cut in the middle, as a reply longer than the client's buffer is).
std::string bssPage(const std::vector<AccessPoint> &aps, size_t first, size_t limit);

// "IFNAME=<name> <command>" without the selector, and the name.
std::string withoutInterface(const std::string &command, std::string *interface = nullptr);

}  // namespace fake
}  // namespace wpa
}  // namespace port

#endif
