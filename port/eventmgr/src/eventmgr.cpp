// Event manager without a daemon: subscribers bind datagram sockets in a
// folder per publisher module; publishers send to every socket there.
//
// Per process there are two event-manager threads, started on first use:
// the receiver waits on every subscriber socket of the process and calls the
// event callbacks; the sender hands queued publications to the sockets and
// then calls the completion callbacks.
#include "ujo_eventmgr.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "port/port_fs.h"
#include "port/port_path.h"
#include "ujo_log.h"

namespace {

const char kTag[] = "EventMgr";
constexpr uint32_t kWireMagic = 0x314d5645;  // "EVM1" as little-endian bytes
constexpr size_t kWireHeader = 17;           // magic, module, group, event, length
// A subscriber whose socket is full gets its events later, in order, from a
// queue of its own, so that a slow reader delays nobody else. One that
// never reads keeps at most this many waiting; further events for it are
// dropped with a log line.
constexpr size_t kMaxWaitingPerSubscriber = 4096;
constexpr auto kRetryFullSockets = std::chrono::milliseconds(5);

enum : int {
    kOk = 0,
    kOutOfHandles = -5,
    kUnsupported = -6,
    kUnknown = -8,
    kNull = -9,
    kRange = -10,
    kBad = -11,
    kIo = -13,
};

void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct GroupSubscription {
    bool all = false;  // every event of the group
    uint32_t mask = 0;
};

struct Subscriber {
    uint64_t id = 0;
    uint32_t module = 0;
    ujoEventMgr_callback_t callback = nullptr;
    void *userData = nullptr;
    int fd = -1;
    std::string path;
    std::map<uint8_t, GroupSubscription> groups;
    bool running = false;  // its callback is being called
    ~Subscriber() {
        if (fd >= 0) close(fd);
    }
};

struct Publisher {
    uint64_t id = 0;
    uint32_t module = 0;
    bool notify = false;
    ujoEventMgr_callback_t completion = nullptr;
    void *userData = nullptr;
    bool running = false;
};

struct Publication {
    uint64_t publisherId;
    uint32_t module;
    uint8_t group;
    uint32_t event;
    std::vector<uint8_t> payload;
};

// The record handed to callbacks, with the payload right behind it.
class EventRecord {
public:
    EventRecord(uint32_t module, uint8_t group, uint32_t event, const uint8_t *payload, uint32_t length)
        : storage_((sizeof(ujoEventMgr_eventParams_s) + length + 7) / 8 + 1) {
        auto *p = reinterpret_cast<ujoEventMgr_eventParams_s *>(storage_.data());
        p->moduleId = module;
        p->groupId = group;
        p->eventId = event;
        p->length = length;
        uint8_t *bytes = reinterpret_cast<uint8_t *>(storage_.data()) + sizeof(ujoEventMgr_eventParams_s);
        if (length) memcpy(bytes, payload, length);
        p->payload = length ? bytes : nullptr;
    }
    ujoEventMgr_eventParams_s *params() { return reinterpret_cast<ujoEventMgr_eventParams_s *>(storage_.data()); }

private:
    std::vector<uint64_t> storage_;
};

std::string baseFolder() { return port::path("/dev/socket/eventmgr"); }
std::string moduleFolder(uint32_t module) { return baseFolder() + "/" + std::to_string(module); }

// The event-manager folders are shared by every user (sticky, like /tmp)
// since sockets of all daemons meet there.
bool makeSharedFolder(const std::string &path) {
    if (mkdir(path.c_str(), 0755) == 0) return chmod(path.c_str(), 01777) == 0;
    return errno == EEXIST;
}

// Opens a module folder for use: it must be a real folder, not a link a
// peer left in the shared base folder to point publishers and subscribers
// somewhere else. -1 (errno set) otherwise.
int openModuleFolder(const std::string &folder) {
    return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The address of socket `name` in the folder open as `folderFd`; going
// through the descriptor keeps socket paths short and pinned to that folder.
bool socketAddress(int folderFd, const std::string &name, sockaddr_un *addr, socklen_t *len) {
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    const std::string full = "/proc/self/fd/" + std::to_string(folderFd) + "/" + name;
    if (full.size() >= sizeof addr->sun_path) return false;
    memcpy(addr->sun_path, full.c_str(), full.size() + 1);
    *len = socklen_t(offsetof(sockaddr_un, sun_path) + full.size() + 1);
    return true;
}

// The same rule both ways: events pass between processes of one user, and
// from or to root.
bool peerAllowed(uid_t peer) {
    uid_t me = geteuid();
    return me == 0 || peer == me || peer == 0;
}

class Runtime {
public:
    std::mutex mutex;
    std::condition_variable changed;  // a callback finished, or the queue grew
    std::map<uint64_t, std::shared_ptr<Subscriber>> subscribers;
    std::map<uint64_t, std::shared_ptr<Publisher>> publishers;
    std::deque<Publication> queue;
    uint64_t nextId = 1;

    bool startLocked() {
        if (started_) return true;
        epollFd_ = epoll_create1(EPOLL_CLOEXEC);
        wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        sendFd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (epollFd_ < 0 || wakeFd_ < 0 || sendFd_ < 0) {
            closeAll();
            return false;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = 0;
        if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev) != 0) {
            closeAll();
            return false;
        }
        try {
            receiver_ = std::thread([this] { receive(); });
            try {
                sender_ = std::thread([this] { send(); });
            } catch (...) {
                stopping_ = true;
                wake();
                receiver_.join();
                throw;
            }
        } catch (...) {
            stopping_ = false;
            closeAll();
            return false;
        }
        receiverId_ = receiver_.get_id();
        senderId_ = sender_.get_id();
        started_ = true;
        return true;
    }

    bool watch(const std::shared_ptr<Subscriber> &s) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = s->id;
        return epoll_ctl(epollFd_, EPOLL_CTL_ADD, s->fd, &ev) == 0;
    }
    void unwatch(const std::shared_ptr<Subscriber> &s) { epoll_ctl(epollFd_, EPOLL_CTL_DEL, s->fd, nullptr); }

    bool onReceiver() const { return started_ && std::this_thread::get_id() == receiverId_; }
    bool onSender() const { return started_ && std::this_thread::get_id() == senderId_; }

    ~Runtime() {
        std::vector<std::string> paths;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto &s : subscribers) paths.push_back(s.second->path);
            if (!started_) return;
            stopping_ = true;
            wake();
            changed.notify_all();
        }
        for (std::thread *t : {&receiver_, &sender_}) {
            if (!t->joinable()) continue;
            if (t->get_id() == std::this_thread::get_id())
                t->detach();
            else
                t->join();
        }
        for (auto &p : paths) unlink(p.c_str());
        closeAll();
    }

    // In a forked child: the threads do not exist; the sockets must not stay
    // open here, or events for the parent would pile up in them.
    void abandonInChild() {
        for (auto &s : subscribers) {
            if (s.second->fd >= 0) close(s.second->fd);
            s.second->fd = -1;
        }
        closeAll();
        started_ = false;
    }

private:
    void wake() {
        uint64_t one = 1;
        (void)!write(wakeFd_, &one, sizeof one);
    }

    void closeAll() {
        for (int *fd : {&epollFd_, &wakeFd_, &sendFd_}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
    }

    void receive() {
        epoll_event events[16];
        std::vector<uint8_t> buf(kWireHeader + UJO_EVENTMGR_MAX_PAYLOAD + 1);
        while (true) {
            int n = epoll_wait(epollFd_, events, 16, -1);
            if (n < 0 && errno != EINTR) break;
            for (int i = 0; i < n; ++i) {
                // epoll_event is packed: its key is copied out, never bound
                // by reference.
                const uint64_t key = events[i].data.u64;
                if (key == 0) {
                    uint64_t drain;
                    (void)!read(wakeFd_, &drain, sizeof drain);
                    continue;
                }
                std::shared_ptr<Subscriber> s;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    auto it = subscribers.find(key);
                    if (it != subscribers.end()) s = it->second;
                }
                if (s) drain(s, buf);
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping_) break;
        }
    }

    // Reads every waiting datagram of one subscriber socket.
    void drain(const std::shared_ptr<Subscriber> &s, std::vector<uint8_t> &buf) {
        while (true) {
            iovec iov{buf.data(), buf.size()};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            ssize_t got = recvmsg(s->fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
            if (got < 0) {
                if (errno == EINTR) continue;
                return;  // EAGAIN: drained
            }
            const ucred *cred = nullptr;
            for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS)
                    cred = reinterpret_cast<const ucred *>(CMSG_DATA(c));
            if (!cred || !peerAllowed(cred->uid)) {
                ujo_log(0, UJO_LOG_WARNING, kTag, "event from uid %d refused by subscriber of module %u",
                        cred ? int(cred->uid) : -1, s->module);
                continue;
            }
            if ((msg.msg_flags & MSG_TRUNC) || size_t(got) < kWireHeader || get32(buf.data()) != kWireMagic) continue;
            uint32_t module = get32(buf.data() + 4);
            uint8_t group = buf[8];
            uint32_t event = get32(buf.data() + 9);
            uint32_t length = get32(buf.data() + 13);
            if (length != size_t(got) - kWireHeader || module != s->module) continue;
            ujoEventMgr_callback_t cb;
            void *ud;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!subscribers.count(s->id)) return;  // deregistered meanwhile
                auto g = s->groups.find(group);
                if (g == s->groups.end() || !(g->second.all || (g->second.mask & event) != 0)) continue;
                s->running = true;
                cb = s->callback;
                ud = s->userData;
            }
            EventRecord record(module, group, event, buf.data() + kWireHeader, length);
            cb(record.params(), ud);
            std::lock_guard<std::mutex> lock(mutex);
            s->running = false;
            changed.notify_all();
        }
    }

    void send() {
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            auto ready = [this] { return stopping_ || !queue.empty(); };
            if (waiting_.empty())
                changed.wait(lock, ready);
            else
                changed.wait_for(lock, kRetryFullSockets, ready);
            if (stopping_) return;
            if (!waiting_.empty()) {
                lock.unlock();
                sendWaiting();
                lock.lock();
            }
            if (queue.empty()) continue;
            Publication pub = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            deliver(pub);
            lock.lock();
            auto it = publishers.find(pub.publisherId);
            if (it == publishers.end() || !it->second->notify || !it->second->completion) continue;
            std::shared_ptr<Publisher> p = it->second;
            p->running = true;
            lock.unlock();
            EventRecord record(pub.module, pub.group, pub.event, pub.payload.data(), uint32_t(pub.payload.size()));
            p->completion(record.params(), p->userData);
            lock.lock();
            p->running = false;
            changed.notify_all();
        }
    }

    using Wire = std::shared_ptr<const std::vector<uint8_t>>;
    enum class Sent { Done, Full, Gone };

    // One datagram to one subscriber socket of the module folder, never
    // waiting for room.
    Sent sendOne(int folderFd, const std::string &name, const std::vector<uint8_t> &wire, uint32_t module) {
        sockaddr_un addr;
        socklen_t len;
        if (!socketAddress(folderFd, name, &addr, &len)) return Sent::Gone;
        while (true) {
            ssize_t r = sendto(sendFd_, wire.data(), wire.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                               reinterpret_cast<sockaddr *>(&addr), len);
            if (r >= 0) return Sent::Done;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return Sent::Full;
            if (errno == ECONNREFUSED) {
                unlinkat(folderFd, name.c_str(), 0);  // its process is gone
            } else if (errno != ENOENT) {
                ujo_log(0, UJO_LOG_WARNING, kTag, "event of module %u not delivered to %s: %s", module, name.c_str(),
                        strerror(errno));
            }
            return Sent::Gone;
        }
    }

    // Queues a datagram behind those already waiting for the socket.
    void keepWaiting(uint32_t module, const std::string &name, const Wire &wire) {
        auto &q = waiting_[{module, name}];
        if (q.size() >= kMaxWaitingPerSubscriber) {
            ujo_log(0, UJO_LOG_WARNING, kTag, "event of module %u dropped for %s: %zu events wait for it already",
                    module, name.c_str(), q.size());
            return;
        }
        q.push_back(wire);
    }

    // Sends what waits for sockets that were full, in order, as far as
    // they take it now.
    void sendWaiting() {
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            uint32_t module = it->first.first;
            const std::string &name = it->first.second;
            int folderFd = openModuleFolder(moduleFolder(module));
            auto &q = it->second;
            while (folderFd >= 0 && !q.empty()) {
                Sent r = sendOne(folderFd, name, *q.front(), module);
                if (r == Sent::Full) break;
                if (r == Sent::Gone) q.clear();
                else q.pop_front();
            }
            if (folderFd < 0) q.clear();
            else close(folderFd);
            it = q.empty() ? waiting_.erase(it) : std::next(it);
        }
    }

    // Hands one event to every subscriber socket of its module.
    void deliver(const Publication &pub) {
        auto built = std::make_shared<std::vector<uint8_t>>(kWireHeader + pub.payload.size());
        std::vector<uint8_t> &wire = *built;
        Wire shared = built;
        put32(wire.data(), kWireMagic);
        put32(wire.data() + 4, pub.module);
        wire[8] = pub.group;
        put32(wire.data() + 9, pub.event);
        put32(wire.data() + 13, uint32_t(pub.payload.size()));
        if (!pub.payload.empty()) memcpy(wire.data() + kWireHeader, pub.payload.data(), pub.payload.size());
        const std::string folder = moduleFolder(pub.module);
        int folderFd = openModuleFolder(folder);
        if (folderFd < 0) {
            if (errno != ENOENT)  // ENOENT: nobody ever subscribed to this module
                ujo_log(0, UJO_LOG_WARNING, kTag, "module folder %s unusable: %s", folder.c_str(), strerror(errno));
            return;
        }
        int listFd = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
        DIR *dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
        if (!dir) {
            if (listFd >= 0) close(listFd);
            close(folderFd);
            return;
        }
        std::vector<std::string> names;
        while (dirent *e = readdir(dir))
            if (e->d_type == DT_SOCK || e->d_type == DT_UNKNOWN)
                if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(dir);
        for (const std::string &name : names) {
            // Only sockets, and only of a user that may receive our events:
            // another user's socket here would otherwise read them.
            struct stat st{};
            if (fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode) ||
                !peerAllowed(st.st_uid))
                continue;
            // Behind what already waits for this socket, to keep the order.
            auto w = waiting_.find({pub.module, name});
            if (w != waiting_.end() && !w->second.empty()) {
                keepWaiting(pub.module, name, shared);
                continue;
            }
            if (sendOne(folderFd, name, wire, pub.module) == Sent::Full) keepWaiting(pub.module, name, shared);
        }
        close(folderFd);
    }

    bool started_ = false;
    bool stopping_ = false;
    int epollFd_ = -1;
    int wakeFd_ = -1;
    int sendFd_ = -1;
    std::thread receiver_;
    std::thread sender_;
    // Datagrams waiting for full subscriber sockets (module, socket name);
    // the sender thread's own.
    std::map<std::pair<uint32_t, std::string>, std::deque<Wire>> waiting_;
    std::thread::id receiverId_;
    std::thread::id senderId_;
};

// The process's runtime, made on first use. A forked child starts without
// one and makes its own on first use: the child of a threaded process may
// not allocate before it execs (another thread may have held the
// allocator's lock at the fork), so the fork handler only lets the parent's
// go.
std::atomic<Runtime *> g_runtime{nullptr};
std::mutex g_making;      // held while the first use makes the runtime
bool g_shutDown = false;  // no runtime is made again once the process ends
std::once_flag g_once;

// A parent's runtime, kept (not freed) in a forked child: its threads are
// not there to be joined. Fixed room, nothing allocated at the fork; past
// it, the oldest stays unreferenced.
constexpr size_t kAbandonedRoom = 16;
Runtime *g_abandoned[kAbandonedRoom] = {};
size_t g_abandonedCount = 0;

void childAfterFork() {
    new (&g_making) std::mutex;  // a parent thread may have held it
    Runtime *parent = g_runtime.exchange(nullptr);
    if (!parent) return;
    new (&parent->mutex) std::mutex;  // a parent thread may have held it
    parent->abandonInChild();
    g_abandoned[g_abandonedCount++ % kAbandonedRoom] = parent;
}

Runtime *runtime() {
    std::call_once(g_once, [] { pthread_atfork(nullptr, nullptr, childAfterFork); });
    if (Runtime *made = g_runtime.load(std::memory_order_acquire)) return made;
    std::lock_guard<std::mutex> lock(g_making);
    if (g_shutDown) return nullptr;
    if (!g_runtime.load(std::memory_order_relaxed)) g_runtime.store(new Runtime, std::memory_order_release);
    return g_runtime.load(std::memory_order_relaxed);
}

// Threads stop and sockets go away when the process ends normally.
struct Shutdown {
    ~Shutdown() {
        Runtime *r = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_making);
            g_shutDown = true;
            r = g_runtime.exchange(nullptr);
        }
        delete r;
    }
} g_shutdown;

template <typename Handle>
uint64_t idOf(Handle h) {
    return uint64_t(reinterpret_cast<uintptr_t>(h));
}
template <typename Handle>
Handle handleOf(uint64_t id) {
    return reinterpret_cast<Handle>(uintptr_t(id));
}

std::shared_ptr<Subscriber> findSubscriber(Runtime &r, const ujoEventMgr_subscriberHandle_t *h, int *status) {
    if (!h) {
        *status = kNull;
        return nullptr;
    }
    auto it = r.subscribers.find(idOf(*h));
    if (it == r.subscribers.end()) {
        *status = kUnknown;
        return nullptr;
    }
    return it->second;
}

}  // namespace

extern "C" int ujoEventMgr_setCallbackSubscribeParams(ujoEventMgr_subscriberParams_t *params,
                                                      ujoEventMgr_callback_t callback, void *userData) {
    if (!params || !callback) return kNull;
    params->kind = UJO_EVENTMGR_CALLBACK_KIND;
    params->callback = callback;
    params->userData = userData;
    return kOk;
}

extern "C" int ujoEventMgr_registerSubscriber(ujoModules_moduleId_t moduleId,
                                              const ujoEventMgr_subscriberParams_t *params,
                                              ujoEventMgr_subscriberHandle_t *handle) {
    if (!params || !handle || !params->callback) return kNull;
    if (params->kind != UJO_EVENTMGR_CALLBACK_KIND) return kUnsupported;
    Runtime *rp = runtime();
    if (!rp) return kIo;
    Runtime &r = *rp;
    const std::string base = baseFolder();
    const std::string folder = moduleFolder(moduleId);
    if (!port::makeFolders(base.substr(0, base.rfind('/')), 0755) || !makeSharedFolder(base) ||
        !makeSharedFolder(folder))
        return kIo;

    auto s = std::make_shared<Subscriber>();
    s->module = moduleId;
    s->callback = params->callback;
    s->userData = params->userData;
    s->fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s->fd < 0) return kIo;
    int on = 1;
    setsockopt(s->fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);

    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.startLocked()) return kIo;
    if (r.nextId == UINT64_MAX) return kOutOfHandles;
    s->id = r.nextId++;
    const std::string name = std::to_string(getpid()) + "." + std::to_string(s->id);
    s->path = folder + "/" + name;
    int folderFd = openModuleFolder(folder);
    if (folderFd < 0) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "module folder %s unusable: %s", folder.c_str(), strerror(errno));
        return kIo;
    }
    unlinkat(folderFd, name.c_str(), 0);  // a leftover of an earlier process with our pid
    sockaddr_un addr;
    socklen_t len;
    bool ok = socketAddress(folderFd, name, &addr, &len) && bind(s->fd, reinterpret_cast<sockaddr *>(&addr), len) == 0;
    // Who may publish is checked per datagram.
    if (ok) fchmodat(folderFd, name.c_str(), 0666, 0);
    close(folderFd);
    if (!ok) return kIo;
    if (!r.watch(s)) {
        unlink(s->path.c_str());
        return kIo;
    }
    r.subscribers.emplace(s->id, s);
    *handle = handleOf<ujoEventMgr_subscriberHandle_t>(s->id);
    return kOk;
}

extern "C" int ujoEventMgr_subscribe(ujoEventMgr_subscriberHandle_t *handle, uint8_t groupId, uint32_t eventMask) {
    Runtime *rp = runtime();
    if (!rp) return kIo;
    std::lock_guard<std::mutex> lock(rp->mutex);
    int status;
    auto s = findSubscriber(*rp, handle, &status);
    if (!s) return status;
    GroupSubscription &g = s->groups[groupId];
    if (eventMask == 0) {
        g.all = true;
        g.mask = 0;
    } else if (!g.all) {
        g.mask |= eventMask;
    }
    return kOk;
}

extern "C" int ujoEventMgr_unsubscribe(ujoEventMgr_subscriberHandle_t *handle, uint8_t groupId, uint32_t eventMask) {
    Runtime *rp = runtime();
    if (!rp) return kIo;
    std::lock_guard<std::mutex> lock(rp->mutex);
    int status;
    auto s = findSubscriber(*rp, handle, &status);
    if (!s) return status;
    auto it = s->groups.find(groupId);
    if (it == s->groups.end()) return kUnknown;
    GroupSubscription &g = it->second;
    if (eventMask == 0) {
        s->groups.erase(it);
        return kOk;
    }
    if (g.all) {
        g.all = false;
        g.mask = ~eventMask;
    } else {
        if ((g.mask & eventMask) == 0) return kUnknown;
        g.mask &= ~eventMask;
    }
    if (!g.all && g.mask == 0) s->groups.erase(it);
    return kOk;
}

extern "C" int ujoEventMgr_deregisterSubscriber(ujoEventMgr_subscriberHandle_t *handle) {
    Runtime *rp = runtime();
    if (!rp) return kIo;
    std::unique_lock<std::mutex> lock(rp->mutex);
    int status;
    auto s = findSubscriber(*rp, handle, &status);
    if (!s) return status;
    rp->subscribers.erase(s->id);
    rp->unwatch(s);
    unlink(s->path.c_str());
    if (!rp->onReceiver()) rp->changed.wait(lock, [&] { return !s->running; });
    *handle = nullptr;
    return kOk;  // the socket closes when the receiver lets go of it too
}

extern "C" int ujoEventMgr_setPublishNotifications(ujoEventMgr_callback_t completion, void *userData, int notify,
                                                   ujoEventMgr_publisherOptions_t *options) {
    if (!options) return kNull;
    if (notify != 0 && notify != 1) return kBad;
    if (notify && !completion) return kNull;
    options->notify = uint8_t(notify);
    options->completion = completion;
    options->userData = userData;
    return kOk;
}

extern "C" int ujoEventMgr_registerPublisherEx(ujoModules_moduleId_t moduleId,
                                               const ujoEventMgr_publisherOptions_t *options,
                                               ujoEventMgr_publisherHandle_t *handle) {
    if (!handle) return kNull;
    if (options && options->notify > 1) return kBad;
    if (options && options->notify && !options->completion) return kNull;
    Runtime *rp = runtime();
    if (!rp) return kIo;
    std::lock_guard<std::mutex> lock(rp->mutex);
    if (!rp->startLocked()) return kIo;
    if (rp->nextId == UINT64_MAX) return kOutOfHandles;
    auto p = std::make_shared<Publisher>();
    p->id = rp->nextId++;
    p->module = moduleId;
    if (options) {
        p->notify = options->notify == 1;
        p->completion = options->completion;
        p->userData = options->userData;
    }
    rp->publishers.emplace(p->id, p);
    *handle = handleOf<ujoEventMgr_publisherHandle_t>(p->id);
    return kOk;
}

extern "C" int ujoEventMgr_registerPublisher(ujoModules_moduleId_t moduleId, ujoEventMgr_publisherHandle_t *handle) {
    return ujoEventMgr_registerPublisherEx(moduleId, nullptr, handle);
}

extern "C" int ujoEventMgr_setPublishParams(const void *data, uint32_t size, ujoEventMgr_publishParams_t *params) {
    if (!params || (!data && size > 0)) return kNull;
    if (size > UJO_EVENTMGR_MAX_PAYLOAD) return kRange;
    params->data = size ? data : nullptr;
    params->length = size;
    return kOk;
}

extern "C" int ujoEventMgr_publish(ujoEventMgr_publisherHandle_t *handle, uint8_t groupId, uint32_t eventId,
                                   const ujoEventMgr_publishParams_t *params) {
    if (!handle) return kNull;
    uint32_t length = params ? params->length : 0;
    if (length > UJO_EVENTMGR_MAX_PAYLOAD) return kRange;
    if (length > 0 && !params->data) return kNull;
    Runtime *rp = runtime();
    if (!rp) return kIo;
    Publication pub{0, 0, groupId, eventId, {}};
    if (length) {
        const auto *bytes = static_cast<const uint8_t *>(params->data);
        pub.payload.assign(bytes, bytes + length);
    }
    std::lock_guard<std::mutex> lock(rp->mutex);
    auto it = rp->publishers.find(idOf(*handle));
    if (it == rp->publishers.end()) return kUnknown;
    pub.publisherId = it->second->id;
    pub.module = it->second->module;
    rp->queue.push_back(std::move(pub));
    rp->changed.notify_all();
    return kOk;
}

extern "C" int ujoEventMgr_deregisterPublisher(ujoEventMgr_publisherHandle_t *handle) {
    if (!handle) return kNull;
    Runtime *rp = runtime();
    if (!rp) return kIo;
    std::unique_lock<std::mutex> lock(rp->mutex);
    auto it = rp->publishers.find(idOf(*handle));
    if (it == rp->publishers.end()) return kUnknown;
    std::shared_ptr<Publisher> p = it->second;
    rp->publishers.erase(it);
    if (!rp->onSender()) rp->changed.wait(lock, [&] { return !p->running; });
    *handle = nullptr;
    return kOk;
}
