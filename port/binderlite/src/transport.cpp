/*
 * Carries binder calls between processes over Unix sequenced-packet sockets, one packet per
 * request and one per reply. A client looks up a name, gets a proxy that owns the connection, and
 * blocks in a call until status and reply come back. On the other side a poll loop accepts
 * clients, runs their requests on the service one after another and answers on the same
 * connection. When a connection ends, its token tells the recipients linked to it, then the
 * disconnect callback runs. A host must listen before it can run, and its connection list has no
 * lock, so it belongs to the thread in the loop.
 */
#include "binderlite/binder.h"

#include "port/port_path.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace binderlite {

namespace {

thread_local const CallingContext *t_calling = nullptr;
const CallingContext kNoCaller{};

bool fillAddress(const std::string &path, sockaddr_un &addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The terminating zero must fit too: with the 108 bytes Linux gives sun_path, a path of 107
    // characters is accepted and one of 108 refused.
    if (path.size() + 1 > sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Least significant byte first, whatever the machine's own order: 0x01020304 goes out as 04 03 02
// 01, and getU32 puts it back together.
void putU32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t getU32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

/* Sends one packet with the given descriptors. 0 or -errno. */
int sendPacket(int fd, const std::vector<uint8_t> &bytes, const std::vector<int> &fds, int flags) {
    iovec iov{const_cast<uint8_t *>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    if (!fds.empty()) {
        if (fds.size() > kMaxFds) return -EINVAL;
        std::memset(control, 0, sizeof control);
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; otherwise SIGPIPE would by
        // default end the process.
        ssize_t n = ::sendmsg(fd, &msg, flags | MSG_NOSIGNAL);
        if (n >= 0) return static_cast<size_t>(n) == bytes.size() ? 0 : -EMSGSIZE;
        if (errno != EINTR) return -errno;
    }
}

/* Receives one packet. Returns its length, 0 when the peer closed, -errno on
 * failure; a truncated packet or descriptor list is -EMSGSIZE (descriptors
 * that did arrive are closed). */
ssize_t recvPacket(int fd, std::vector<uint8_t> &bytes, std::vector<int> &fds, int flags) {
    bytes.resize(kMaxPacket + 8);
    fds.clear();
    iovec iov{bytes.data(), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    for (;;) {
        n = ::recvmsg(fd, &msg, flags | MSG_CMSG_CLOEXEC);
        if (n >= 0 || errno != EINTR) break;
    }
    if (n < 0) return -errno;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int received;
                std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                fds.push_back(received);
            }
        }
    }
    // Checked only after the descriptors are collected: they are already open in this process by
    // now, and returning sooner would leak them.
    if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
        for (int f : fds) ::close(f);
        fds.clear();
        return -EMSGSIZE;
    }
    bytes.resize(static_cast<size_t>(n));
    return n;
}

/* The client's side of a connection to a service. */
class SocketBinder : public IBinder {
public:
    explicit SocketBinder(int fd) : fd_(fd) {}
    ~SocketBinder() override {
        if (fd_ >= 0) ::close(fd_);
    }

    status_t transact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags) override {
        // Held for the whole round trip. Replies carry no number that ties them to a request, so
        // two calls in flight on one connection could take each other's answers; a second caller
        // waits here, as does isBinderAlive.
        std::lock_guard<std::mutex> lock(mutex_);
        if (fd_ < 0) return DEAD_OBJECT;
        std::vector<uint8_t> packet;
        packet.reserve(8 + data.dataSize());
        putU32(packet, code);
        putU32(packet, flags);
        packet.insert(packet.end(), data.data().begin(), data.data().end());
        // Refused before anything is sent, so the connection stays usable. The 8 header bytes
        // count towards the limit.
        if (packet.size() > kMaxPacket) return BAD_VALUE;
        if (sendPacket(fd_, packet, data.fileDescriptors(), 0) != 0) return die();
        std::vector<uint8_t> in;
        std::vector<int> fds;
        ssize_t n = recvPacket(fd_, in, fds, 0);
        if (n < 4) {
            for (int f : fds) ::close(f);
            return die();
        }
        auto status = static_cast<status_t>(getU32(in.data()));
        Parcel received = Parcel::fromWire(std::vector<uint8_t>(in.begin() + 4, in.end()), std::move(fds), nullptr);
        if (reply) *reply = std::move(received);
        return status;
    }

    bool isBinderAlive() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return fd_ >= 0;
    }

private:
    // Called with mutex_ held and fd_ open. The -1 makes later calls return DEAD_OBJECT at once
    // and keeps the destructor from closing a number that may have been reused.
    status_t die() {
        ::close(fd_);
        fd_ = -1;
        return DEAD_OBJECT;
    }

    mutable std::mutex mutex_;
    int fd_;
};

/* The service's view of a client's token: alive while the client's
 * connection is open. */
class PeerToken : public IBinder {
public:
    status_t transact(uint32_t, const Parcel &, Parcel *, uint32_t) override { return UNKNOWN_TRANSACTION; }
    status_t linkToDeath(const sp<DeathRecipient> &recipient) override {
        if (!recipient) return BAD_VALUE;
        std::lock_guard<std::mutex> lock(mutex_);
        if (dead_) return DEAD_OBJECT;
        recipients_.push_back(recipient);
        return OK;
    }
    status_t unlinkToDeath(const sp<DeathRecipient> &recipient) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (dead_) return DEAD_OBJECT;
        for (auto it = recipients_.begin(); it != recipients_.end(); ++it) {
            if (*it != recipient) continue;
            recipients_.erase(it);
            return OK;
        }
        return NAME_NOT_FOUND;
    }
    bool isBinderAlive() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return !dead_;
    }
    // The flag and the swap share one lock, so a recipient is either in the list told here or
    // refused by linkToDeath. The calls come after unlocking, because a recipient may call back
    // into this token and the mutex is not recursive.
    void died() {
        std::vector<sp<DeathRecipient>> recipients;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            dead_ = true;
            recipients.swap(recipients_);
        }
        wp<IBinder> self = shared_from_this();
        for (auto &r : recipients) r->binderDied(self);
    }

private:
    mutable std::mutex mutex_;
    bool dead_ = false;
    std::vector<sp<DeathRecipient>> recipients_;
};

}  // namespace

std::string servicePath(const std::string &name) { return port::path("/dev/socket/binder/" + name); }

sp<IBinder> getService(const std::string &name) {
    // A name has to stay a single path component: "../x" would otherwise lead out of the socket
    // directory.
    if (name.empty() || name.find('/') != std::string::npos) return nullptr;
    sockaddr_un addr;
    if (!fillAddress(servicePath(name), addr)) return nullptr;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_shared<SocketBinder>(fd);
}

const CallingContext &callingContext() { return t_calling ? *t_calling : kNoCaller; }

struct ServiceHost::Connection {
    int fd = -1;
    CallingContext context;
    // Made with make_shared because died() uses shared_from_this. Parcels read from this
    // connection are given the same token, so it can outlive the Connection.
    sp<PeerToken> token = std::make_shared<PeerToken>();
};

ServiceHost::ServiceHost(std::string name, sp<BBinder> service)
    : name_(std::move(name)), path_(servicePath(name_)), service_(std::move(service)) {}

ServiceHost::~ServiceHost() {
    while (!conns_.empty()) drop(conns_.size() - 1);
    // Only a host whose listen() succeeded removes the file; one refused with EADDRINUSE would
    // otherwise delete the live host's socket.
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(path_.c_str());
    }
}

namespace {
// Creates the directories above the last component: for /a/b/c that is /a and then /a/b. Starting
// at 1 skips the root, and EEXIST is fine since another process may have been first.
int makeParents(const std::string &path) {
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        std::string dir = path.substr(0, i);
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return -errno;
    }
    return 0;
}
}  // namespace

int ServiceHost::listen() {
    if (name_.empty() || name_.find('/') != std::string::npos) return -EINVAL;
    sockaddr_un addr;
    if (!fillAddress(path_, addr)) return -ENAMETOOLONG;
    if (int rc = makeParents(path_)) return rc;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    // A socket file left by a host that died is replaced; a live one is not.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        ::close(fd);
        return -EADDRINUSE;
    }
    ::unlink(path_.c_str());
    // bind creates the file with mode 0777 less the umask: 0777 & ~0117 = 0660, so owner and group
    // can connect and others cannot.
    mode_t old = ::umask(0117);
    int rc = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    int err = errno;
    ::umask(old);
    if (rc != 0 || ::listen(fd, 64) != 0) {
        if (rc == 0) err = errno;
        ::close(fd);
        return -err;
    }
    listenFd_ = fd;
    return 0;
}

// The entry leaves conns_ before any callback runs, and conn keeps it alive until the end.
// Recipients hear of the death before onDisconnect_ does.
void ServiceHost::drop(size_t index) {
    std::unique_ptr<Connection> conn = std::move(conns_[index]);
    conns_.erase(conns_.begin() + static_cast<long>(index));
    ::close(conn->fd);
    conn->token->died();
    if (onDisconnect_) onDisconnect_(conn->context.connection);
}

void ServiceHost::serveOne(Connection &conn, bool &dropIt) {
    std::vector<uint8_t> in;
    std::vector<int> fds;
    // MSG_DONTWAIT keeps a wakeup without a packet from blocking the loop. One packet is taken per
    // round, so clients take turns.
    ssize_t n = recvPacket(conn.fd, in, fds, MSG_DONTWAIT);
    if (n == -EAGAIN || n == -EWOULDBLOCK) return;
    if (n < 8) {  // closed, failed, truncated or too short for a header
        for (int f : fds) ::close(f);
        dropIt = true;
        return;
    }
    uint32_t code = getU32(in.data());
    uint32_t flags = getU32(in.data() + 4);
    Parcel data = Parcel::fromWire(std::vector<uint8_t>(in.begin() + 8, in.end()), std::move(fds), conn.token);
    Parcel reply;
    // callingContext() describes this client for the length of the call only; a reference to it
    // must not be kept, since the Connection goes away in drop().
    t_calling = &conn.context;
    status_t status = service_->transact(code, data, &reply, flags);
    t_calling = nullptr;
    std::vector<uint8_t> out;
    out.reserve(4 + reply.dataSize());
    putU32(out, static_cast<uint32_t>(status));
    out.insert(out.end(), reply.data().begin(), reply.data().end());
    // A client that does not read its replies is not waited for.
    if (out.size() > kMaxPacket || sendPacket(conn.fd, out, reply.fileDescriptors(), MSG_DONTWAIT) != 0) dropIt = true;
}

int ServiceHost::run(int stopFd) {
    if (listenFd_ < 0) return -EBADF;
    for (;;) {
        std::vector<pollfd> pfds;
        pfds.push_back({listenFd_, POLLIN, 0});
        // poll skips negative descriptors, so a stopFd of -1 keeps its place at index 1 and never
        // fires; connections start at index 2.
        pfds.push_back({stopFd, POLLIN, 0});
        for (auto &c : conns_) pfds.push_back({c->fd, POLLIN, 0});
        int rc = ::poll(pfds.data(), pfds.size(), -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        if (stopFd >= 0 && pfds[1].revents) return 0;
        // Connections first, in reverse so dropping keeps indexes valid.
        for (size_t i = pfds.size(); i-- > 2;) {
            if (!pfds[i].revents) continue;
            size_t index = i - 2;
            // POLLHUP alone is not a reason to drop: requests sent before the client closed may
            // still be queued, and serveOne drops the connection once it reads the end.
            bool dropIt = (pfds[i].revents & (POLLERR | POLLNVAL)) != 0;
            if (!dropIt) serveOne(*conns_[index], dropIt);
            if (dropIt) drop(index);
        }
        if (pfds[0].revents & POLLIN) {
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                auto conn = std::make_unique<Connection>();
                conn->fd = fd;
                // Unlike descriptor numbers, these are not handed out again, so onDisconnect_ can
                // tell a gone client from a new one on the same fd.
                conn->context.connection = nextConnection_++;
                ucred cred{};
                socklen_t len = sizeof cred;
                if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
                    conn->context.pid = cred.pid;
                    conn->context.uid = cred.uid;
                }
                conns_.push_back(std::move(conn));
            } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: the pending client stays queued; do not
                // spin on it while others are served.
                ::poll(nullptr, 0, 10);
            }
        }
    }
}

}  // namespace binderlite
