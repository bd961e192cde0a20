// fakewpad: a supplicant control socket that answers what needs a radio or
// the vendor driver (scan results, signal polls, driver and vendor commands,
// their notifications) from a script, and passes every other command to a
// real supplicant when one is given.
//
//   fakewpad [--backend <socket>] [--script <file>] <socket>
//
// It prints "ready" once it serves, and "cmd <command>" (newlines as "\n")
// for every command it gets. Lines on its standard input are script
// instructions too (fake_script.h); each is answered "ok" or "error ...",
// once applied, so a test knows when an event is out. It ends with its
// input, so a test that dies leaves no fake behind.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fake_script.h"

extern "C" {
#include <wpa_ctrl.h>
}

namespace {

using port::wpa::fake::AccessPoint;
using port::wpa::fake::Instruction;

// Size of the buffers for client commands, backend replies and relayed notifications.
constexpr size_t kDatagramMax = 65536;
constexpr size_t kDefaultBssReplyMax = 16384;

// Serves all three rule lists: `command` is a whole command or a prefix, `text` a reply or a
// notification.
struct Rule {
    std::string command;
    std::string text;
};

// The address is kept with the length the kernel reported, since both are needed to send to the
// client and to recognise it on DETACH.
struct Monitor {
    sockaddr_un address;
    socklen_t length;
};

// Holds the scripted state and serves it from one poll loop in a single thread, so nothing is
// locked. serve() has to succeed before run(), and connectBackend() is optional. apply() may be
// called before serve(), as the script file is loaded first.
class Fake {
public:
    bool serve(const std::string &path);
    bool connectBackend(const std::string &path, const std::string &folder);
    bool apply(const Instruction &i);
    int run();

private:
    void request(const char *data, size_t size, const sockaddr_un &from, socklen_t fromLength);
    // The reply, or nothing when the client gets none (the supplicant
    // behind did not answer).
    std::optional<std::string> answer(const std::string &command, const sockaddr_un &from, socklen_t fromLength);
    // False means there is no backend and the caller must answer itself. True with an empty
    // `reply` means the backend was asked and gave no answer.
    bool backendAnswer(const std::string &command, std::optional<std::string> &reply);
    void notify(const std::string &text);
    void input();
    void relay();

    int socket_ = -1;
    wpa_ctrl *backend_ = nullptr;
    wpa_ctrl *backendMonitor_ = nullptr;
    std::vector<AccessPoint> aps_;
    std::vector<Rule> replies_, prefixes_, afters_;
    std::vector<Monitor> monitors_;
    size_t bssReplyMax_ = kDefaultBssReplyMax;
    // Input received so far that does not yet end in a newline.
    std::string inputBuffer_;
    bool inputOpen_ = true;
};

// Keeps each logged command on one output line, so a reader can take the log line by line.
std::string escaped(const std::string &text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

bool Fake::serve(const std::string &path) {
    socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating null, hence >= and the + 1 in the copy.
    if (socket_ < 0 || path.size() >= sizeof address.sun_path) return false;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // bind fails on a path that already exists, such as a socket file left by an earlier run.
    unlink(path.c_str());
    return bind(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
}

// Uses two connections so that notifications arrive on one and replies on the other. The client's
// own sockets are bound in `folder`.
bool Fake::connectBackend(const std::string &path, const std::string &folder) {
    backend_ = wpa_ctrl_open2(path.c_str(), folder.c_str());
    backendMonitor_ = wpa_ctrl_open2(path.c_str(), folder.c_str());
    return backend_ && backendMonitor_ && wpa_ctrl_attach(backendMonitor_) == 0;
}

// A later reply to the same command replaces the earlier one.
void setRule(std::vector<Rule> &rules, const Instruction &i) {
    for (Rule &r : rules)
        if (r.command == i.command) {
            // The rule keeps its place in the list, which matters for prefixes, where the first
            // match wins.
            r.text = i.text;
            return;
        }
    rules.push_back({i.command, i.text});
}

bool Fake::apply(const Instruction &i) {
    switch (i.kind) {
        case Instruction::Kind::AccessPoint: aps_.push_back(i.accessPoint); break;
        case Instruction::Kind::ClearAccessPoints: aps_.clear(); break;
        case Instruction::Kind::Reply: setRule(replies_, i); break;
        case Instruction::Kind::ReplyPrefix: setRule(prefixes_, i); break;
        // These are added and not replaced, so one command can set off several notifications, sent
        // in script order.
        case Instruction::Kind::After: afters_.push_back({i.command, i.text}); break;
        case Instruction::Kind::Event: notify(i.text); break;
        case Instruction::Kind::BssReplyMax: bssReplyMax_ = i.number; break;
    }
    return true;
}

// Sends without waiting, so a monitor with a full queue misses the notification instead of
// stalling the fake.
void Fake::notify(const std::string &text) {
    for (size_t n = 0; n < monitors_.size();) {
        const Monitor &m = monitors_[n];
        ssize_t sent = sendto(socket_, text.data(), text.size(), MSG_DONTWAIT,
                              reinterpret_cast<const sockaddr *>(&m.address), m.length);
        // A monitor whose socket is gone is forgotten, as the supplicant does.
        if (sent < 0 && (errno == ECONNREFUSED || errno == ENOENT))
            monitors_.erase(monitors_.begin() + n);
        else
            ++n;
    }
}

bool Fake::backendAnswer(const std::string &command, std::optional<std::string> &reply) {
    if (!backend_) return false;
    std::vector<char> buffer(kDatagramMax);
    size_t length = buffer.size();
    // The command goes on with its interface selector, which the backend needs to pick the
    // interface. The call blocks the whole loop until the backend replies or the client times out.
    if (wpa_ctrl_request(backend_, command.data(), command.size(), buffer.data(), &length, nullptr) != 0) {
        reply.reset();  // the client sees no answer, as from the supplicant
        return true;
    }
    reply = std::string(buffer.data(), length);
    return true;
}

// The first source that knows the command answers: built-in commands, exact replies, prefixes, the
// access point list, then the backend. Scripted replies can therefore override the BSS listing and
// the backend, but not PING or a plain ATTACH or DETACH.
std::optional<std::string> Fake::answer(const std::string &command, const sockaddr_un &from, socklen_t fromLength) {
    const std::string bare = port::wpa::fake::withoutInterface(command);
    if (bare == "PING") return "PONG\n";
    // Compared with the selector still in place, so "IFNAME=<name> ATTACH" is not handled here and
    // goes on to the rules and the backend.
    if (command == "ATTACH") {
        monitors_.push_back({from, fromLength});
        return "OK\n";
    }
    if (command == "DETACH") {
        for (size_t n = 0; n < monitors_.size(); ++n)
            if (monitors_[n].length == fromLength && memcmp(&monitors_[n].address, &from, fromLength) == 0) {
                monitors_.erase(monitors_.begin() + n);
                return "OK\n";
            }
        return "FAIL\n";
    }
    for (const Rule &r : replies_)
        if (r.command == bare) return r.text;
    // The first matching prefix in script order wins, not the longest, so a narrower prefix has to
    // come earlier.
    for (const Rule &r : prefixes_)
        if (bare.compare(0, r.command.size(), r.command) == 0) return r.text;
    unsigned long first = 0;
    int used = 0;
    // %n is stored only once the dash has matched. "BSS RANGE=5-" gives first 5 and used 12, while
    // "BSS RANGE=5" leaves used at 0 and falls through to the backend.
    if (sscanf(bare.c_str(), "BSS RANGE=%lu-%n", &first, &used) == 1 && used > 0)
        return port::wpa::fake::bssPage(aps_, first, bssReplyMax_);
    std::optional<std::string> reply;
    if (backendAnswer(command, reply)) return reply;
    return "UNKNOWN COMMAND\n";
}

// The command is logged before it is answered, so a test sees it even when the client gets no
// reply.
void Fake::request(const char *data, size_t size, const sockaddr_un &from, socklen_t fromLength) {
    const std::string command(data, size);
    printf("cmd %s\n", escaped(command).c_str());
    // Output to a pipe is buffered in blocks, so a test waiting for this line would hang without
    // the flush.
    fflush(stdout);
    // An empty reply is sent too: it ends a paged listing.
    const std::optional<std::string> reply = answer(command, from, fromLength);
    if (reply)
        sendto(socket_, reply->data(), reply->size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr *>(&from),
               fromLength);
    const std::string bare = port::wpa::fake::withoutInterface(command);
    // Runs after the reply is sent, so a client that is also a monitor is sent its reply first.
    // The notifications go out even when there was no reply.
    for (const Rule &r : afters_)
        if (r.command == bare) notify(r.text);
}

void Fake::input() {
    char buffer[4096];
    // One read for each wake-up from poll, so it does not block. It may bring part of a line or
    // several lines.
    ssize_t n = read(0, buffer, sizeof buffer);
    if (n <= 0) {
        inputOpen_ = false;  // the fake ends with its input
        return;
    }
    inputBuffer_.append(buffer, static_cast<size_t>(n));
    // Applies the complete lines and leaves the rest in the buffer for the next read.
    for (size_t end; (end = inputBuffer_.find('\n')) != std::string::npos;) {
        const std::string line = inputBuffer_.substr(0, end);
        inputBuffer_.erase(0, end + 1);
        Instruction i;
        bool empty = false;
        std::string error;
        // Empty lines and comments get neither "ok" nor "error", so a test must not wait for an
        // answer to them.
        if (!port::wpa::fake::parseInstruction(line, i, empty, error))
            printf("error %s\n", error.c_str());
        else if (!empty && apply(i))
            printf("ok\n");
        fflush(stdout);
    }
}

void Fake::relay() {
    std::vector<char> buffer(kDatagramMax);
    // Empties the queue in one go; a failure gives -1 and ends the loop as well.
    while (wpa_ctrl_pending(backendMonitor_) > 0) {
        size_t length = buffer.size();
        if (wpa_ctrl_recv(backendMonitor_, buffer.data(), &length) != 0) return;
        notify(std::string(buffer.data(), length));
    }
}

int Fake::run() {
    printf("ready\n");
    fflush(stdout);
    std::vector<char> buffer(kDatagramMax);
    for (;;) {
        // poll skips an entry with a negative descriptor, so without a backend the third one never
        // reports anything.
        struct pollfd fds[3] = {{socket_, POLLIN, 0},
                                {0, POLLIN, 0},
                                {backendMonitor_ ? wpa_ctrl_get_fd(backendMonitor_) : -1, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (fds[0].revents & POLLIN) {
            sockaddr_un from{};
            socklen_t fromLength = sizeof from;
            ssize_t n = recvfrom(socket_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&from),
                                 &fromLength);
            // An empty datagram carries no command and is ignored.
            if (n > 0) request(buffer.data(), static_cast<size_t>(n), from, fromLength);
        }
        // A closed pipe may report only POLLHUP; the read then returns 0 and marks the input as
        // ended.
        if (fds[1].revents & (POLLIN | POLLHUP)) input();
        if (!inputOpen_) return 0;
        if (fds[2].revents & POLLIN) relay();
        // Losing the backend ends the fake with an error, after any waiting notifications were
        // passed on.
        if (fds[2].revents & (POLLHUP | POLLERR)) return 1;
    }
}

// Stops at the first bad line and names it by file and number, so a test does not run on half a
// script.
bool loadScript(Fake &fake, const std::string &file) {
    std::ifstream in(file);
    if (!in) {
        fprintf(stderr, "fakewpad: cannot read %s\n", file.c_str());
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        Instruction i;
        bool empty = false;
        std::string error;
        if (!port::wpa::fake::parseInstruction(line, i, empty, error)) {
            fprintf(stderr, "fakewpad: %s:%d: %s\n", file.c_str(), number, error.c_str());
            return false;
        }
        // main loads the script before any client can attach, so an "event" line in the file
        // reaches no monitor.
        if (!empty) fake.apply(i);
    }
    return true;
}

int usage() {
    fprintf(stderr, "usage: fakewpad [--backend <socket>] [--script <file>] <socket>\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    std::string backend, script;
    int next = 1;
    // Each option takes a value. With "--script sock" alone, "sock" is taken as the script, next
    // becomes 3 and the check below finds no socket path.
    for (; next + 1 < argc && strncmp(argv[next], "--", 2) == 0; next += 2) {
        if (strcmp(argv[next], "--backend") == 0)
            backend = argv[next + 1];
        else if (strcmp(argv[next], "--script") == 0)
            script = argv[next + 1];
        else
            return usage();
    }
    if (next + 1 != argc) return usage();
    const std::string path = argv[next];
    Fake fake;
    // Loaded before the socket exists, so the first client already meets the scripted replies.
    if (!script.empty() && !loadScript(fake, script)) return 1;
    if (!fake.serve(path)) {
        fprintf(stderr, "fakewpad: cannot serve %s: %s\n", path.c_str(), strerror(errno));
        return 1;
    }
    // The folder of the fake's own socket: "/tmp/a/sock" gives "/tmp/a", and a bare name gives "",
    // which is passed on as ".".
    const std::string folder = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    if (!backend.empty() && !fake.connectBackend(backend, folder.empty() ? "." : folder)) {
        fprintf(stderr, "fakewpad: cannot reach the supplicant at %s\n", backend.c_str());
        return 1;
    }
    return fake.run();
}
