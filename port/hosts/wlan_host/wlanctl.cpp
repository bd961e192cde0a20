// wlanctl: talks to wlan_host.
//   wlanctl [--socket <path>] get <code> [text]
//   wlanctl [--socket <path>] set <code> [text]
//   wlanctl [--socket <path>] events [count]
// Prints a query's text, or each event as "<type>[ <payload>]" a line;
// a non-zero status goes to standard error and gives exit status 1.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "port/wlanhost/protocol.h"

namespace {

using namespace port::wlanhost;

// Returns 2, which main passes on as the exit status, so a malformed command line stays distinct
// from the 1 of a failed connection, call or status.
int usage() {
    fprintf(stderr,
            "usage: wlanctl [--socket <path>] get <code> [text]\n"
            "       wlanctl [--socket <path>] set <code> [text]\n"
            "       wlanctl [--socket <path>] events [count]\n");
    return 2;
}

// Accepts only decimal text used up to its end and within 32 bits, so the later cast to int32_t
// loses nothing: "12" passes, "12x" stops at the x, and "" leaves end equal to text. errno is
// cleared first because strtol sets it on overflow but never resets it.
bool number(const char *text, long &out) {
    char *end = nullptr;
    errno = 0;
    out = strtol(text, &end, 10);
    return end != text && *end == '\0' && errno == 0 && out >= INT32_MIN && out <= INT32_MAX;
}

// A count of zero or less means no limit, and the stream ending is then a normal finish; with a
// count of 3, an end after two events gives 1.
int events(Client &client, long count) {
    if (!client.subscribe()) {
        fprintf(stderr, "wlanctl: cannot subscribe\n");
        return 1;
    }
    for (long seen = 0; count <= 0 || seen < count; ++seen) {
        Frame event;
        if (!client.nextEvent(event)) return count <= 0 ? 0 : 1;
        printf("%d%s%s\n", event.value, event.hasText ? " " : "", event.text.c_str());
        // A piped stdout is block-buffered, so without the flush a reader would see events late.
        fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    int next = 1;
    std::string path;
    if (argc > 2 && strcmp(argv[1], "--socket") == 0) {
        path = argv[2];
        next = 3;
    }
    if (argc <= next) return usage();
    const std::string verb = argv[next];
    Client client(path);
    if (!client.connected()) {
        fprintf(stderr, "wlanctl: wlan_host is not reachable\n");
        return 1;
    }
    long value = 0;
    if (verb == "events") {
        // Without a count, value stays 0, which events() takes as unlimited.
        if (argc > next + 2 || (argc == next + 2 && !number(argv[next + 1], value))) return usage();
        return events(client, value);
    }
    if ((verb != "get" && verb != "set") || argc < next + 2 || argc > next + 3 || !number(argv[next + 1], value))
        return usage();
    Frame reply;
    const char *text = argc == next + 3 ? argv[next + 2] : nullptr;
    if (!client.call(verb == "get" ? kQuery : kCommand, static_cast<int32_t>(value), text, reply)) {
        fprintf(stderr, "wlanctl: no reply from wlan_host\n");
        return 1;
    }
    if (reply.hasText) {
        // Written by size, so a zero byte inside the text does not cut it short.
        fwrite(reply.text.data(), 1, reply.text.size(), stdout);
        if (reply.text.empty() || reply.text.back() != '\n') fputc('\n', stdout);
    }
    if (reply.value != 0) {
        fprintf(stderr, "wlanctl: status %d\n", reply.value);
        return 1;
    }
    return 0;
}
