// Cloud topics of the messaging stand-in: subscriptions by topic name, each
// subscribing process with an inbox datagram socket that publishers (the
// ujomsg tool) send "topic\0payload" to; and the outbox of queued messages.
#include "ujo_messaging.h"
#include "ujo_messaging_control.h"
#include "topics.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "port/port_fs.h"
#include "hex.h"
#include "port/port_path.h"

namespace {

constexpr int kNullArgument = -9;
constexpr int kInvalid = -11;
constexpr int kFailed = -1;
constexpr const char *kOutbox = "/messaging/outbox.jsonl";

// Entries are only added, so the callback and whatever context points to must stay usable for the
// rest of the process. Subscribing the same pair twice gives two calls per message.
struct Subscription {
    std::string topic;
    ujoMessaging_receiveCb_t callback;
    void *context;
};

// Lives for the process: the receive thread may run until the very end.
struct Topics {
    // Guards the three fields below.
    std::mutex mutex;
    std::vector<Subscription> subscriptions;
    int inbox = -1;
    pid_t owner = -1;  // a forked child needs an inbox and a thread of its own
};

Topics &topics() {
    static Topics *instance = new Topics;
    return *instance;
}

// A JSON string of `text`, every byte outside printable ASCII escaped.
std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7f) {
            // An escape takes six characters and the terminating NUL, seven in all.
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Matches are copied under the lock and called after it is released, in subscription order, so a
// callback may itself subscribe without deadlock. The result counts the callbacks called, whatever
// they return.
int deliver(const std::string &topic, const std::string &payload) {
    std::vector<Subscription> matching;
    {
        std::lock_guard<std::mutex> lock(topics().mutex);
        for (const auto &subscription : topics().subscriptions)
            if (subscription.topic == topic) matching.push_back(subscription);
    }
    const ujoMessaging_received_t message{topic.c_str(), uint32_t(payload.size()), payload.c_str()};
    for (const auto &subscription : matching) subscription.callback(&message, subscription.context);
    return int(matching.size());
}

void receiveLoop(int fd) {
    std::vector<char> buffer(ujomsg::kMaxDatagram);
    for (;;) {
        // Each recv takes one whole datagram, and any part beyond the buffer is cut off. An empty
        // datagram gives 0 and is dropped below for lack of a separator.
        const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return;
        }
        const auto end = buffer.begin() + got;
        // Only the first NUL separates: for "news\0hi", got is 7 and the separator is at 4, giving
        // topic "news" and a payload of length 2. Later NULs stay in the payload.
        const auto separator = std::find(buffer.begin(), end, '\0');
        if (separator == end) continue;  // not a topic message
        deliver(std::string(buffer.begin(), separator), std::string(separator + 1, end));
    }
}

// The process's inbox, bound and served once; false when it cannot be.
bool openInbox() {
    Topics &state = topics();
    // The caller holds the state's mutex. After a fork the child inherits the descriptor number
    // but not the receive thread, so the pid must match too.
    if (state.inbox >= 0 && state.owner == getpid()) return true;
    const std::string folder = port::path(ujomsg::kInboxFolder);
    if (!port::makeFolders(folder)) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder + "/" + std::to_string(getpid());
    // An equal length is refused as well, since the terminating NUL needs a byte of sun_path.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Asks for room for several of the largest datagrams. The answer is not checked, as the inbox
    // also works with the default size.
    const int size = ujomsg::kMaxDatagram * 4;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    unlink(path.c_str());  // a pid reused after a process that left its inbox
    if (bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return false;
    }
    // Set only once bind has succeeded, so a failed attempt is tried afresh by the next
    // subscription.
    state.inbox = fd;
    state.owner = getpid();
    // A message arriving at once waits in deliver for the mutex the subscriber still holds, so it
    // finds the new subscription.
    std::thread(receiveLoop, fd).detach();
    return true;
}

}  // namespace

extern "C" {

int ujoMessaging_subscribeToTopic(const char *topic, ujoMessaging_receiveCb_t callback, void *context) {
    if (topic == nullptr || callback == nullptr) return kNullArgument;
    // Reads at most 256 bytes, so an unterminated name is not followed further: 255 passes, 256 is
    // refused.
    const size_t length = strnlen(topic, UJO_MESSAGING_MAX_TOPIC + 1);
    if (length == 0 || length > UJO_MESSAGING_MAX_TOPIC) return kInvalid;
    std::lock_guard<std::mutex> lock(topics().mutex);
    if (!openInbox()) return kFailed;
    topics().subscriptions.push_back({topic, callback, context});
    return 0;
}

// Works without the topics' lock or inbox, so a process can queue without ever subscribing. Null
// data is accepted when the length is 0.
int ujoMessaging_queue(const ujoMessaging_message_t *message, const ujoMessaging_options_t *options) {
    if (message == nullptr || message->topic == nullptr || (message->data == nullptr && message->length > 0))
        return kNullArgument;
    if (options == nullptr || message->topic[0] == '\0') return kInvalid;
    const std::string line = "{\"topic\":" + quoted(message->topic) + ",\"length\":" +
                             std::to_string(message->length) + ",\"data\":\"" + ujomsg::hex(message->data, message->length) +
                             "\",\"persistent\":" + std::to_string(options->persistent) +
                             ",\"expirySeconds\":" + std::to_string(options->expirySeconds) + "}\n";
    const std::string path = port::path(kOutbox);
    // Creates the folder part of the path, everything before the last slash.
    if (!port::makeFolders(path.substr(0, path.rfind('/')))) return kFailed;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return kFailed;
    const bool written = port::writeAll(fd, line.data(), line.size());
    ::close(fd);
    return written ? 0 : kFailed;
}

// Goes straight to deliver, not through the inbox socket, so the callbacks have returned by the
// time this does. The explicit length keeps NULs inside the payload, and a null payload of length
// 0 is delivered as an empty message.
int ujoMessagingControl_publish(const char *topic, const char *payload, uint32_t length) {
    if (topic == nullptr || (payload == nullptr && length > 0)) return 0;
    return deliver(topic, std::string(payload != nullptr ? payload : "", length));
}

}  // extern "C"
