/*
 * Simulates a Bluetooth LE radio from a single poll loop. Bytes from a client socket are cut into
 * frames, dispatched on their type byte, and turned into replies for the sender and frames for
 * other clients. Clients, links and delayed frames refer to each other by client id, where 0 means
 * no client. A client must say Hello before its other frames count, and must publish services
 * before others can connect to it. Advertising, writes and notifications go through deliver(),
 * which applies the pair's delay, while replies and link state go out at once through send().
 */
#include "broker.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "ujo_log.h"

namespace blemesh {
namespace air {
namespace {

constexpr char kTag[] = "meshair";
constexpr uint8_t kStatusOk = 0;
constexpr uint8_t kStatusFailed = 1;
// Bluetooth HCI error codes, carried in the first byte of a ConnState frame so that clients see
// the reasons a real controller would give.
constexpr uint8_t kReasonTimeout = 0x08;
constexpr uint8_t kReasonRemote = 0x13;
constexpr uint8_t kReasonConnectFailed = 0x3e;

// Puts the smaller address first, so "link A B" and "link B A" reach the same settings and a
// lookup works in either direction.
std::pair<Address, Address> pairKey(const Address &a, const Address &b) {
    return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
}

// Creates each directory above the last component, which is left for bind() to create. The search
// starts at index 1 to skip the root slash: "/run/meshair/meshair.sock" makes "/run", then
// "/run/meshair". A directory that already exists is fine.
bool makeParents(const std::string &path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string dir = path.substr(0, at);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

Broker::Broker(BrokerOptions options) : options_(std::move(options)), random_(options_.seed) {}

Broker::~Broker() {
    for (auto &entry : clients_) close(entry.second.fd);
    if (listenFd_ >= 0) {
        close(listenFd_);
        unlink(options_.socketPath.c_str());
    }
}

bool Broker::start() {
    sockaddr_un addr{};
    // The >= keeps one byte of sun_path for the terminating NUL, which the strcpy below depends
    // on.
    if (options_.socketPath.size() >= sizeof addr.sun_path || !makeParents(options_.socketPath)) {
        ujoLog_log(0, UJO_LOG_ERROR, kTag, "bad socket path %s", options_.socketPath.c_str());
        return false;
    }
    if (!options_.pcapPath.empty() && !pcap_.open(options_.pcapPath)) {
        ujoLog_log(0, UJO_LOG_ERROR, kTag, "cannot write capture %s: %s", options_.pcapPath.c_str(), strerror(errno));
        return false;
    }
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, options_.socketPath.c_str());
    // bind() refuses a path that already exists, so a socket file left by an earlier run has to go
    // first.
    unlink(options_.socketPath.c_str());
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listenFd_, 16) != 0) {
        ujoLog_log(0, UJO_LOG_ERROR, kTag, "cannot listen on %s: %s", options_.socketPath.c_str(), strerror(errno));
        return false;
    }
    return true;
}

void Broker::run(int commandFd) {
    std::string commandBuffer;
    while (!quit_) {
        // The poll set has a fixed layout: the listening socket, then the command descriptor if
        // there is one, then the clients. ids runs parallel to the client part, so fds[next + i]
        // belongs to ids[i]. Both are rebuilt on each pass because clients come and go.
        std::vector<pollfd> fds{{listenFd_, POLLIN, 0}};
        if (commandFd >= 0) fds.push_back({commandFd, POLLIN, 0});
        std::vector<int> ids;
        for (auto &entry : clients_) {
            fds.push_back({entry.second.fd, POLLIN, 0});
            ids.push_back(entry.first);
        }
        // With nothing queued, poll() may sleep indefinitely. Otherwise it wakes for the earliest
        // delivery, and an overdue one gives 0 rather than a negative value, which would mean no
        // timeout.
        int timeout = -1;
        if (!pending_.empty()) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(pending_.begin()->first -
                                                                                    Clock::now());
            timeout = int(std::max<int64_t>(0, wait.count()));
        }
        // A signal only interrupts the wait: revents are still the zeros set above, so the pass
        // sends what is due and polls again.
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
        flushDue();
        if (fds[0].revents & POLLIN) acceptClient();
        size_t next = 1;
        if (commandFd >= 0) {
            if (fds[1].revents & (POLLIN | POLLHUP)) {
                char buffer[512];
                const ssize_t n = read(commandFd, buffer, sizeof buffer);
                if (n <= 0) return;  // the controlling process went away
                commandBuffer.append(buffer, size_t(n));
                // One read may hold several commands or only part of one. Complete lines are
                // answered in order, and an unfinished tail stays in the buffer for the next read.
                for (size_t nl; (nl = commandBuffer.find('\n')) != std::string::npos;) {
                    const std::string reply = handleCommand(commandBuffer.substr(0, nl));
                    commandBuffer.erase(0, nl + 1);
                    std::printf("%s\n", reply.c_str());
                    std::fflush(stdout);
                }
            }
            next = 2;
        }
        // Works from the id snapshot, not from clients_, because accepting or dropping a client
        // changes that map during the pass.
        for (size_t i = 0; i < ids.size(); ++i)
            if (fds[next + i].revents & (POLLIN | POLLHUP | POLLERR)) readClient(ids[i]);
    }
}

// All verbs except "quit" need a valid address as their first argument, which is parsed before the
// verb is looked at. "link" takes addresses that have not connected yet, so a pair can be set up
// in advance, while "on" and "off" need a registered device.
std::string Broker::handleCommand(const std::string &line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "quit") {
        quit_ = true;
        return "ok quit";
    }
    std::string first;
    Address a{};
    if (!(in >> first) || !parseAddress(first, a)) return "error " + line;
    if (verb == "link") {
        std::string second;
        Address b{};
        if (!(in >> second) || !parseAddress(second, b)) return "error " + line;
        // Creates the entry on first use. Later commands change only the keys they name, so "link
        // A B loss 10" keeps a delay set earlier.
        PairSettings &s = pairs_[pairKey(a, b)];
        std::string key;
        long value = 0;
        while (in >> key >> value) {
            if (key == "rssi" && value >= -127 && value <= 20) s.rssi = int8_t(value);
            else if (key == "loss" && value >= 0 && value <= 100) s.lossPercent = int(value);
            else if (key == "delay" && value >= 0 && value <= 60000) s.delayMs = int(value);
            else return "error " + line;
        }
        return "ok " + line;
    }
    const int id = findByAddress(a);
    if (id == 0) return "error unknown device " + first;
    if (verb == "off" || verb == "on") {
        const bool off = verb == "off";
        // Only the flag changes here. The scanning state and published services are kept, so a
        // device switched on again receives advertising without sending a new Scan frame.
        clients_[id].off = off;
        if (off) tearDownLinks(id, kReasonTimeout);
        send(id, Writer(Type::AdapterState).u8(kStatusOk).u8(off ? 0 : 1));
        return "ok " + line;
    }
    return "error " + line;
}

// The new client has an id but no address yet. It stays unregistered, and so invisible to
// findByAddress(), until its Hello arrives.
void Broker::acceptClient() {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    Client client;
    client.fd = fd;
    clients_.emplace(nextClientId_++, std::move(client));
}

void Broker::readClient(int id) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    uint8_t buffer[4096];
    // Reads once per wake-up, so the loop never blocks on this client. If more bytes are waiting,
    // the next poll() reports them.
    const ssize_t n = read(it->second.fd, buffer, sizeof buffer);
    if (n <= 0) {
        dropClient(id, "closed");
        return;
    }
    it->second.input.append(buffer, size_t(n));
    Bytes frame;
    for (;;) {
        // 0 means the buffer holds no complete frame yet, and a negative result means the length
        // cannot be right. The stream has no point to resume from after that, so the client is
        // dropped.
        const int got = it->second.input.next(frame);
        if (got == 0) return;
        if (got < 0) {
            dropClient(id, "broken frame length");
            return;
        }
        handleFrame(id, frame);
        // Handling a frame may drop the client, as a bad Hello does, which leaves the old iterator
        // dangling. Look it up again before touching its buffer.
        it = clients_.find(id);
        if (it == clients_.end()) return;
    }
}

// The order matters: tearDownLinks() reads this client's address from clients_ and still writes to
// its descriptor, so it has to run before the close and the erase.
void Broker::dropClient(int id, const char *why) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    ujoLog_log(0, UJO_LOG_INFO, kTag, "client %s gone: %s", formatAddress(it->second.address).c_str(), why);
    if (it->second.registered) {
        std::printf("bye %s\n", formatAddress(it->second.address).c_str());
        std::fflush(stdout);
    }
    tearDownLinks(id, kReasonTimeout);
    close(it->second.fd);
    clients_.erase(it);
    // Queued frames for this id can no longer be delivered. Frames this client sent to others stay
    // queued and still arrive.
    for (auto p = pending_.begin(); p != pending_.end();) p = p->second.client == id ? pending_.erase(p) : std::next(p);
}

// Expects at least one byte: frame[0] is the type and the Reader covers what follows. Handlers
// that take the Reader deal with bad input themselves; the inline cases report it through ok.
void Broker::handleFrame(int id, const Bytes &frame) {
    Reader r(frame.data() + 1, frame.size() - 1);
    const Type type = Type(frame[0]);
    Client &c = clients_[id];
    if (type != Type::Hello && !c.registered) {
        ujoLog_log(0, UJO_LOG_WARNING, kTag, "dropped frame 0x%02x before hello", frame[0]);
        return;
    }
    if (c.off && type != Type::Hello) return;  // a switched-off controller sends nothing
    bool ok = true;
    switch (type) {
    case Type::Hello: onHello(id, r); return;
    case Type::Scan: {
        uint8_t enable = 0;
        ok = r.u8(enable);
        // Only a real change is printed, so a client repeating its Scan frame adds no lines for
        // the controlling process.
        if (ok && c.scanning != (enable != 0)) {
            c.scanning = enable != 0;
            std::printf("scan %s %d\n", formatAddress(c.address).c_str(), c.scanning ? 1 : 0);
            std::fflush(stdout);
        }
        break;
    }
    case Type::Adv: onAdv(id, r); return;
    case Type::Connect: onConnect(id, r); return;
    case Type::Cancel: return;  // connections are made at once; nothing waits
    case Type::Disconnect: onDisconnect(id, r); return;
    case Type::Mtu: onMtu(id, r); return;
    case Type::Discover: onDiscover(id, r, false); return;
    case Type::GetServices: onDiscover(id, r, true); return;
    case Type::SetNotify: onSetNotify(id, r); return;
    case Type::Write: onWrite(id, r, false); return;
    case Type::Notify: onWrite(id, r, true); return;
    case Type::Services: {
        std::vector<Service> services;
        // The list is replaced only if the whole frame parses with nothing left over; otherwise
        // the earlier services stay in place.
        ok = r.services(services) && r.atEnd();
        if (ok) {
            c.services = services;
            std::printf("gatt %s %zu\n", formatAddress(c.address).c_str(), services.size());
            std::fflush(stdout);
        }
        break;
    }
    case Type::ConnParam: return;
    default: ok = false; break;
    }
    if (!ok)
        ujoLog_log(0, UJO_LOG_WARNING, kTag, "dropped malformed frame 0x%02x from %s", frame[0],
                   formatAddress(c.address).c_str());
}

void Broker::onHello(int id, Reader &r) {
    Client &c = clients_[id];
    Address a{};
    // Addresses must be unique among registered clients, since findByAddress() returns the first
    // match. dropClient() destroys the entry c refers to, so nothing may use c afterwards.
    if (c.registered || !r.address(a) || findByAddress(a) != 0) {
        dropClient(id, "bad or repeated hello");
        return;
    }
    c.address = a;
    c.registered = true;
    std::printf("hello %s\n", formatAddress(a).c_str());
    std::fflush(stdout);
}

// Each Adv frame is a single advertising event. The sender is told that advertising started, the
// data is offered once to each scanning client, and the sender is told that it stopped. Interval
// and duration are read only to reach the fields behind them.
void Broker::onAdv(int id, Reader &r) {
    uint8_t instance = 0, connectable = 0;
    uint16_t interval = 0, duration = 0;
    if (!r.u8(instance) || !r.u16(interval) || !r.u16(duration) || !r.u8(connectable)) return;
    const Bytes data = r.rest();
    const bool valid = instance <= 3 && !data.empty() && data.size() <= kMaxAdvData;
    send(id, Writer(Type::AdvState).u8(valid ? kStatusOk : kStatusFailed).u8(instance).u8(1));
    if (!valid) return;
    const Client &sender = clients_[id];
    // The capture takes the data as sent, before padding, and is written even if nobody is
    // scanning.
    pcap_.advertising(sender.address, connectable != 0, data);
    Bytes padded = data;
    // Scan results carry a fixed-size data field, so shorter data is filled up with zeros.
    padded.resize(kScanDataSize, 0);
    for (auto &entry : clients_) {
        const Client &to = entry.second;
        if (entry.first == id || !to.registered || !to.scanning || to.off) continue;
        const PairSettings s = pair(id, entry.first);
        // Loss is drawn separately for each receiver. The draw is 0 to 99, so 30 percent drops on
        // 0 to 29 and 100 drops on every draw. Without loss no number is drawn, which leaves the
        // seeded sequence untouched.
        if (s.lossPercent > 0 && int(random_() % 100) < s.lossPercent) continue;
        deliver(id, entry.first, Writer(Type::ScanResult).address(sender.address).i8(s.rssi).data(padded));
    }
    send(id, Writer(Type::AdvState).u8(kStatusOk).u8(instance).u8(0));
}

// Connecting succeeds or fails at once. The peer must be another registered client that is
// switched on and has published services; otherwise the caller gets a ConnState with handle 0.
void Broker::onConnect(int id, Reader &r) {
    Address peerAddress{};
    if (!r.address(peerAddress)) return;
    const int peer = findByAddress(peerAddress);
    if (peer == 0 || peer == id || clients_[peer].off || clients_[peer].services.empty()) {
        send(id, Writer(Type::ConnState).u8(kReasonConnectFailed).u8(0).u16(0).address(peerAddress));
        return;
    }
    // Handles cycle through 1 to 0x0eff: the step turns 5 into 6 and 0x0eff back into 1. Handles
    // still in use are skipped, and the search resumes after the last one given out, so a freed
    // handle is not reused straight away.
    uint16_t handle = nextHandle_;
    while (links_.count(handle) || handle == 0) handle = uint16_t(handle % 0x0eff + 1);
    nextHandle_ = uint16_t(handle % 0x0eff + 1);
    Link link;
    link.central = id;
    link.peripheral = peer;
    // The low bit keeps the address from being zero. The draw comes from the same generator as
    // packet loss, so a connection shifts later loss results.
    link.accessAddress = random_() | 1;
    links_[handle] = link;
    send(id, Writer(Type::ConnState).u8(kStatusOk).u8(1).u16(handle).address(peerAddress));
    send(peer, Writer(Type::ConnState).u8(kStatusOk).u8(1).u16(handle).address(clients_[id].address));
}

// Succeeds only if id is one of the link's two ends, so a client cannot act on a link between
// others. On failure link and peer are left as they were. The pointer is valid until the link is
// erased.
bool Broker::linkOf(int id, uint16_t handle, Link *&link, int &peer) {
    auto it = links_.find(handle);
    if (it == links_.end() || (it->second.central != id && it->second.peripheral != id)) return false;
    link = &it->second;
    peer = it->second.central == id ? it->second.peripheral : it->second.central;
    return true;
}

void Broker::onDisconnect(int id, Reader &r) {
    uint16_t handle = 0;
    Link *link = nullptr;
    int peer = 0;
    if (!r.u16(handle) || !linkOf(id, handle, link, peer)) return;
    // peer was copied out by linkOf(), so both ends can still be told after the link is gone. The
    // caller sees success and the other end sees a remote disconnect.
    links_.erase(handle);
    send(id, Writer(Type::ConnState).u8(kStatusOk).u8(0).u16(handle).address(clients_[peer].address));
    send(peer, Writer(Type::ConnState).u8(kReasonRemote).u8(0).u16(handle).address(clients_[id].address));
}

void Broker::onMtu(int id, Reader &r) {
    uint16_t handle = 0, mtu = 0;
    Link *link = nullptr;
    int peer = 0;
    if (!r.u16(handle) || !r.u16(mtu)) return;
    // 23 is the smallest ATT MTU in Bluetooth LE and the value a link starts with. A smaller
    // request fails and leaves the link's MTU unchanged.
    if (!linkOf(id, handle, link, peer) || mtu < 23) {
        send(id, Writer(Type::MtuDone).u8(kStatusFailed).u16(handle).u16(23));
        return;
    }
    link->mtu = std::min(mtu, kMaxMtu);
    send(id, Writer(Type::MtuDone).u8(kStatusOk).u16(handle).u16(link->mtu));
    send(peer, Writer(Type::MtuDone).u8(kStatusOk).u16(handle).u16(link->mtu));
}

// Discovery needs no exchange with the peer, because its services are already stored here.
// Discover only reports whether the link is usable; GetServices returns the list, which is empty
// for a bad link.
void Broker::onDiscover(int id, Reader &r, bool services) {
    uint16_t handle = 0;
    Link *link = nullptr;
    int peer = 0;
    if (!r.u16(handle)) return;
    const bool ok = linkOf(id, handle, link, peer);
    if (!services) {
        send(id, Writer(Type::Discovered).u8(ok ? kStatusOk : kStatusFailed).u16(handle));
        return;
    }
    static const std::vector<Service> kNone;
    send(id, Writer(Type::GattDb).u16(handle).services(ok ? clients_[peer].services : kNone));
}

void Broker::onSetNotify(int id, Reader &r) {
    uint16_t handle = 0, service = 0, characteristic = 0;
    uint8_t enable = 0;
    Link *link = nullptr;
    int peer = 0;
    if (!r.u16(handle) || !r.u8(enable) || !r.u16(service) || !r.u16(characteristic)) return;
    // Only the central may subscribe, which makes peer the peripheral whose services are searched.
    // The setting is passed on but not stored, and onWrite() does not look at it.
    bool ok = linkOf(id, handle, link, peer) && link->central == id && attHandle(peer, service, characteristic) != 0;
    if (ok) deliver(id, peer, Writer(Type::NotifyEnabled).u16(handle).u8(enable).u16(service).u16(characteristic));
    send(id, Writer(Type::NotifySet)
                 .u8(ok ? kStatusOk : kStatusFailed)
                 .u16(handle)
                 .u8(enable)
                 .u16(service)
                 .u16(characteristic));
}

void Broker::onWrite(int id, Reader &r, bool notify) {
    uint16_t handle = 0, service = 0, characteristic = 0;
    Link *link = nullptr;
    int peer = 0;
    if (!r.u16(handle) || !r.u16(service) || !r.u16(characteristic)) return;
    const Bytes value = r.rest();
    // link stays null when the lookup fails, so linked has to come first in the condition below.
    // With the initial MTU of 23 a value may have 1 to 20 bytes.
    const bool linked = linkOf(id, handle, link, peer);
    // Writes go from the central, notifications from the peripheral; a
    // value is at most MTU - 3 bytes.
    const bool ok = linked && (notify ? link->peripheral == id : link->central == id) && !value.empty() &&
                    value.size() + 3 <= link->mtu &&
                    attHandle(link->peripheral, service, characteristic) != 0;
    if (!ok) {
        ujoLog_log(0, UJO_LOG_WARNING, kTag, "refused %s of %zu bytes on link %u", notify ? "notification" : "write",
                   value.size(), handle);
        if (!notify) send(id, Writer(Type::Written).u8(kStatusFailed).u16(handle).u16(service).u16(characteristic));
        return;
    }
    const uint16_t att = attHandle(link->peripheral, service, characteristic);
    if (notify) {
        // Captured when accepted, so with a delay set the pcap time is earlier than the arrival at
        // the peer.
        pcap_.attNotify(link->accessAddress, att, value);
        deliver(id, peer, Writer(Type::Notification).u16(handle).u16(service).u16(characteristic).data(value));
        return;
    }
    pcap_.attWrite(link->accessAddress, att, value);
    deliver(id, peer, Writer(Type::WriteReceived).u16(handle).u16(service).u16(characteristic).data(value));
    // Sent without the pair's delay: it says the write was accepted, and may reach the central
    // before the peripheral has the value.
    send(id, Writer(Type::Written).u8(kStatusOk).u16(handle).u16(service).u16(characteristic));
}

void Broker::tearDownLinks(int id, uint8_t reason) {
    for (auto it = links_.begin(); it != links_.end();) {
        const Link &l = it->second;
        if (l.central != id && l.peripheral != id) {
            ++it;
            continue;
        }
        const int peer = l.central == id ? l.peripheral : l.central;
        const uint16_t handle = it->first;
        // Erasing ends the life of l, which is why peer and handle are copied first. Sending does
        // not touch links_, so the returned iterator stays good.
        it = links_.erase(it);
        send(peer, Writer(Type::ConnState).u8(reason).u8(0).u16(handle).address(clients_[id].address));
        send(id, Writer(Type::ConnState).u8(reason).u8(0).u16(handle).address(clients_[peer].address));
    }
}

void Broker::send(int id, const Writer &w) { sendFrame(id, w.frame()); }

// Loops because a stream socket may take only part of a frame, and a cut frame would spoil all
// that follow. It never drops the client itself, so callers can send while iterating over clients_
// or links_.
void Broker::sendFrame(int id, const Bytes &frame) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::send(it->second.fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the reader sees the hang-up and drops the client
        done += size_t(n);
    }
}

void Broker::deliver(int from, int to, const Writer &w) {
    const PairSettings s = pair(from, to);
    if (s.delayMs <= 0) {
        send(to, w);
        return;
    }
    // The due time is fixed now, so a later "link" command does not move frames already queued.
    // Entries with equal times keep their insertion order in a multimap.
    pending_.emplace(Clock::now() + std::chrono::milliseconds(s.delayMs), Delivery{to, w.frame()});
}

void Broker::flushDue() {
    // The time is read once, so frames that fall due during this loop wait for the next pass.
    const auto now = Clock::now();
    while (!pending_.empty() && pending_.begin()->first <= now) {
        const Delivery d = pending_.begin()->second;
        pending_.erase(pending_.begin());
        sendFrame(d.client, d.frame);
    }
}

// Returns 0 if there is no match, which is free because client ids start at 1. Unregistered
// clients are skipped, as their address is not set yet.
int Broker::findByAddress(const Address &a) const {
    for (const auto &entry : clients_)
        if (entry.second.registered && entry.second.address == a) return entry.first;
    return 0;
}

// Falls back to the default RSSI with no loss or delay if either client is gone or the pair was
// never configured.
PairSettings Broker::pair(int a, int b) const {
    PairSettings s;
    s.rssi = options_.defaultRssi;
    auto ca = clients_.find(a), cb = clients_.find(b);
    if (ca == clients_.end() || cb == clients_.end()) return s;
    auto it = pairs_.find(pairKey(ca->second.address, cb->second.address));
    return it == pairs_.end() ? s : it->second;
}

// Computes the handle from the published services instead of storing it. Example: a service with a
// notifying and a plain characteristic has its declaration at 1, the first characteristic at 2, 3
// (value) and 4 (CCCD), and the second at 5 and 6 (value), so the next service starts at 7.
// Returns 0, which is never a valid ATT handle, if nothing matches.
uint16_t Broker::attHandle(int peripheral, uint16_t service, uint16_t characteristic) const {
    auto it = clients_.find(peripheral);
    if (it == clients_.end()) return 0;
    // Handles as a GATT server would lay them out: each service declaration
    // followed by (declaration, value[, CCCD]) per characteristic.
    uint16_t handle = 1;
    for (const Service &s : it->second.services) {
        ++handle;
        for (const Characteristic &c : s.characteristics) {
            const uint16_t value = uint16_t(handle + 1);
            if (s.uuid == service && c.uuid == characteristic) return value;
            handle = uint16_t(handle + (c.notify ? 3 : 2));
        }
    }
    return 0;
}

}  // namespace air
}  // namespace blemesh
