// The Bluetooth layer as a client of the meshair broker: requests become
// frames, and one reader thread turns the broker's frames into callbacks.
#include "blemesh_btal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "air_protocol.h"
#include "port/port_path.h"
#include "ujo_log.h"

namespace {

using blemesh::air::Address;
using blemesh::air::Bytes;
using blemesh::air::FrameBuffer;
using blemesh::air::Reader;
using blemesh::air::Type;
using blemesh::air::Writer;

// Holds the process's one connection to the broker in a Radio and offers it through C functions. A
// request is checked, built as a Writer frame and written whole by send(); answers come back on
// the reader thread that init() starts, which cuts the stream into frames and lets dispatch() call
// the matching callback. One mutex guards the socket, settings and link set, and callbacks run
// with it released, so they may issue requests themselves. When the stream ends, lost() reports
// the open links as down and closes the socket, after which init() can connect again.
constexpr char kTag[] = "blemesh_btal";
constexpr char kDefaultSocket[] = "/run/meshair/meshair.sock";
constexpr int kFail = -1;
// The status connState receives for links that end because the broker's connection did.
constexpr uint8_t kReasonLost = 0x08;

// While a reader runs it owns the descriptor: it alone closes it, in lost(), and other threads at
// most shut it down. The C functions below reach into the fields directly and must hold mutex_
// when they do.
class Radio {
public:
    int init(const blemeshBtal_callbacks_t *callbacks);
    int deinit();
    int send(const Writer &w);
    bool running() {
        std::lock_guard<std::mutex> lock(mutex_);
        return fd_ >= 0;
    }

    std::mutex mutex_;  // fd, settings and the link set
    // Negative while there is no connection, which is how requests are refused and how init()
    // knows it may connect.
    int fd_ = -1;
    // Once set it stays set, so an address drawn at random is kept for later connections too.
    bool addressSet_ = false;
    Address address_{};
    blemeshBtal_callbacks_t callbacks_{};
    blemeshBtal_serverCallbacks_t server_{};
    // Kept across connections, because init() has to announce the services again to each new one.
    std::vector<blemesh::air::Service> services_;
    // Handles reported up and not yet down. Without this record lost() could not tell the user
    // which links ended.
    std::set<uint16_t> links_;
    // Stays joinable after its loop has ended, until init() or deinit() collects it.
    std::thread reader_;

private:
    void readLoop(int fd);
    void dispatch(const Bytes &frame);
    void lost();
};

Radio &radio() {
    static Radio *r = new Radio();  // never destroyed: the reader may outlive static destruction
    return *r;
}

// A variable that is set but empty counts as unset.
std::string socketPath() {
    const char *env = std::getenv("MESHAIR_SOCKET");
    return env && *env ? env : port::path(kDefaultSocket);
}

// A BLEMESH_BDADDR that does not parse is passed over in favour of a random address. A short read
// from urandom discards the bytes it got, which leaves c0:00:00:00:00:00.
Address chooseAddress() {
    Address a{};
    const char *env = std::getenv("BLEMESH_BDADDR");
    if (env && blemesh::air::parseAddress(env, a)) return a;
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (read(fd, a.data(), a.size()) != ssize_t(a.size())) a = Address{};
        close(fd);
    }
    // A first byte of 0x15, for example, becomes 0xd5.
    a[0] |= 0xc0;  // a random static address has its top two bits set
    return a;
}

// Connects, starts the reader and announces the device: Hello with the address, then any services
// set earlier. It refuses when already connected. The callback table is copied, so the caller's
// need not outlive the call.
int Radio::init(const blemeshBtal_callbacks_t *callbacks) {
    if (!callbacks) return kFail;
    std::unique_lock<std::mutex> lock(mutex_);
    if (fd_ >= 0) return kFail;
    // The reader of an earlier, lost connection may still be finishing its
    // callbacks; it takes this lock, so wait for it without holding it.
    std::thread previous = std::move(reader_);
    lock.unlock();
    if (previous.joinable()) {
        // This is init() called from a callback that lost() is making, on the old reader itself. A
        // thread cannot join itself, so it is let go; it has just local copies left to work
        // through.
        if (previous.get_id() == std::this_thread::get_id()) previous.detach();
        else previous.join();
    }
    lock.lock();
    // Checked again, because another thread may have connected while the lock was released.
    if (fd_ >= 0) return kFail;
    const std::string path = socketPath();
    sockaddr_un addr{};
    // A path as long as the field is refused too, which leaves room for the terminating zero that
    // strcpy writes below.
    if (path.size() >= sizeof addr.sun_path) return kFail;
    // Close-on-exec keeps the connection out of programs this process starts; one that held it
    // would keep the connection open.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ujoLog_log(0, UJO_LOG_ERROR, kTag, "cannot reach the radio at %s: %s", path.c_str(), strerror(errno));
        if (fd >= 0) close(fd);
        return kFail;
    }
    // Done after connecting, so a failed attempt does not fix an address and setAddress or the
    // environment can still decide it.
    if (!addressSet_) {
        address_ = chooseAddress();
        addressSet_ = true;
    }
    callbacks_ = *callbacks;
    links_.clear();
    // The descriptor and callbacks are in place before the reader starts, and the lock is held
    // until reader_ is assigned. The reader needs the same lock to dispatch a frame, so it cannot
    // see a half-made connection.
    fd_ = fd;
    reader_ = std::thread([this, fd] { readLoop(fd); });
    // send() takes the mutex itself and it is not recursive, so it has to be free here.
    lock.unlock();
    if (send(Writer(Type::Hello).address(address_)) != 0) return kFail;
    std::vector<blemesh::air::Service> services;
    {
        // Copied under the lock and sent after it is released, for the same reason.
        std::lock_guard<std::mutex> l(mutex_);
        services = services_;
    }
    if (!services.empty()) return send(Writer(Type::Services).services(services));
    return 0;
}

// Ends the connection and waits for the reader, so once it returns 0 no callback is running or
// will follow. Links still open are reported down while it waits. The address, the services and
// the server callbacks are kept for the next init().
int Radio::deinit() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Called from a callback, this would make the reader wait for itself, so it is refused.
    if (reader_.joinable() && reader_.get_id() == std::this_thread::get_id()) return kFail;
    // Shutdown makes the reader's read() return 0, and the reader then closes the socket. Closing
    // it here could hand its number to another file while the reader still uses it.
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    lock.unlock();
    // Joined without the lock, because lost() needs it to finish.
    if (reader_.joinable()) reader_.join();
    lock.lock();
    links_.clear();
    callbacks_ = blemeshBtal_callbacks_t{};
    return 0;
}

// Holds the lock for the whole frame, so frames from different threads cannot mix in the stream.
// An empty frame is refused.
int Radio::send(const Writer &w) {
    const Bytes frame = w.frame();
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0 || frame.empty()) return kFail;
    size_t done = 0;
    while (done < frame.size()) {
        // Without MSG_NOSIGNAL, writing to a broker that has gone would raise SIGPIPE and could
        // end the process; this way it is an ordinary error.
        const ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return kFail;
        // The socket may take part of a frame: if 25 of 40 bytes went out, the next turn sends the
        // other 15.
        done += size_t(n);
    }
    return 0;
}

// The body of the reader thread. Every way out of the loop leads to lost(), so the socket is
// closed once for each connection.
void Radio::readLoop(int fd) {
    FrameBuffer buffer;
    uint8_t chunk[4096];
    Bytes frame;
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // One read may bring several frames or a piece of one. The buffer keeps an unfinished
        // piece until later bytes complete it.
        buffer.append(chunk, size_t(n));
        int got;
        while ((got = buffer.next(frame)) == 1) dispatch(frame);
        // A stream has no other frame boundaries to fall back on, so after a broken one the
        // connection is given up.
        if (got < 0) {
            ujoLog_log(0, UJO_LOG_ERROR, kTag, "broken frame from the radio");
            break;
        }
    }
    lost();
}

// The broker went away (or deinit closed the socket): every link is gone.
void Radio::lost() {
    // Both are taken out under the lock and used after it is released, so that a callback may call
    // back into this layer, even init().
    std::set<uint16_t> links;
    blemeshBtal_callbacks_t callbacks;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        links.swap(links_);
        callbacks = callbacks_;
        // Closing and marking it closed happen under one lock, so send() cannot use a stale
        // descriptor.
        close(fd_);
        fd_ = -1;
    }
    if (!links.empty()) ujoLog_log(0, UJO_LOG_ERROR, kTag, "radio connection lost; %zu links torn down", links.size());
    // The link set holds handles but no addresses, so the callback gets zeros in place of the
    // peer's address.
    static const uint8_t kNoAddress[6] = {0};
    for (uint16_t handle : links)
        if (callbacks.connState) callbacks.connState(kReasonLost, 0, handle, kNoAddress);
}

// The returned entries point into storage, which must outlive them and stay unchanged while they
// are in use.
std::vector<blemeshBtal_service_t> flatten(const std::vector<blemesh::air::Service> &services,
                                           std::vector<std::vector<blemeshBtal_characteristic_t>> &storage) {
    std::vector<blemeshBtal_service_t> out;
    storage.clear();
    storage.reserve(services.size());
    for (const auto &s : services) {
        std::vector<blemeshBtal_characteristic_t> chars;
        for (const auto &c : s.characteristics) chars.push_back({c.uuid, uint8_t(c.notify ? 1 : 0)});
        // Moved into storage first, so that the pointer on the next line is taken from the vector
        // that stays.
        storage.push_back(std::move(chars));
        out.push_back({s.uuid, uint8_t(storage.back().size()), storage.back().data()});
    }
    return out;
}

// The first byte is the type and the rest its fields, so a frame must not be empty. Fields are
// read in wire order, and && stops at the first that is missing, in which case no callback is
// made.
void Radio::dispatch(const Bytes &frame) {
    Reader r(frame.data() + 1, frame.size() - 1);
    blemeshBtal_callbacks_t cb;
    blemeshBtal_serverCallbacks_t server;
    {
        // Copies both tables, so the callbacks below run without the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        cb = callbacks_;
        server = server_;
    }
    uint8_t status = 0, state = 0, u = 0;
    uint16_t handle = 0, a = 0, b = 0;
    Address address{};
    bool ok = true;
    switch (Type(frame[0])) {
    case Type::AdapterState:
        ok = r.u8(status) && r.u8(state);
        if (ok && cb.adapterState) cb.adapterState(status, state);
        break;
    case Type::ConnState:
        ok = r.u8(status) && r.u8(state) && r.u16(handle) && r.address(address);
        if (!ok) break;
        {
            // The set is updated before the user hears of it. A connection attempt that failed
            // arrives with state 0, and erasing a handle that was not in the set changes nothing.
            std::lock_guard<std::mutex> lock(mutex_);
            if (state) links_.insert(handle);
            else links_.erase(handle);
        }
        if (cb.connState) cb.connState(status, state, handle, address.data());
        break;
    case Type::MtuDone:
        ok = r.u8(status) && r.u16(handle) && r.u16(a);
        if (ok && cb.configMtu) cb.configMtu(status, handle, a);
        break;
    case Type::Discovered:
        ok = r.u8(status) && r.u16(handle);
        if (ok && cb.discoverService) cb.discoverService(status, handle);
        break;
    case Type::GattDb: {
        std::vector<blemesh::air::Service> services;
        ok = r.u16(handle) && r.services(services);
        if (!ok) break;
        // Holds the characteristics the flat list points to, so it must live until the callback
        // returns.
        std::vector<std::vector<blemeshBtal_characteristic_t>> storage;
        const auto flat = flatten(services, storage);
        // This frame carries no status, so success is reported. An empty database gives a null
        // pointer and count 0.
        if (cb.getService) cb.getService(0, handle, flat.empty() ? nullptr : flat.data(), uint8_t(flat.size()));
        break;
    }
    case Type::NotifySet:
        ok = r.u8(status) && r.u16(handle) && r.u8(u) && r.u16(a) && r.u16(b);
        if (ok && cb.setNotification) cb.setNotification(status, handle, u, a, b);
        break;
    case Type::Notification: {
        ok = r.u16(handle) && r.u16(a) && r.u16(b);
        const Bytes data = r.rest();
        if (ok && cb.notification) cb.notification(handle, a, b, data.data(), uint16_t(data.size()));
        break;
    }
    case Type::Written:
        ok = r.u8(status) && r.u16(handle) && r.u16(a) && r.u16(b);
        if (ok && cb.writeCharacteristic) cb.writeCharacteristic(status, handle, a, b);
        break;
    case Type::ScanResult: {
        blemeshBtal_scanRecord_t record{};
        int8_t rssi = 0;
        ok = r.address(address) && r.i8(rssi);
        const Bytes data = r.rest();
        // Data of another length is dropped as malformed, neither padded nor cut; the copy into
        // the record below depends on this.
        ok = ok && data.size() == blemesh::air::kScanDataSize;
        if (!ok) break;
        std::memcpy(record.address, address.data(), 6);
        std::memcpy(record.data, data.data(), data.size());
        record.rssi = rssi;
        if (cb.scanResult) cb.scanResult(&record, 1);
        break;
    }
    case Type::AdvState:
        ok = r.u8(status) && r.u8(u) && r.u8(state);
        if (ok && cb.advState) cb.advState(status, u, state);
        break;
    // This and the next case concern a device that serves GATT, so they go to the server's table.
    // A callback left null ignores the frame.
    case Type::WriteReceived: {
        ok = r.u16(handle) && r.u16(a) && r.u16(b);
        const Bytes data = r.rest();
        if (ok && server.written) server.written(handle, a, b, data.data(), uint16_t(data.size()));
        break;
    }
    case Type::NotifyEnabled:
        ok = r.u16(handle) && r.u8(u) && r.u16(a) && r.u16(b);
        if (ok && server.notificationEnabled) server.notificationEnabled(handle, u, a, b);
        break;
    default: ok = false; break;
    }
    // The frame's boundaries were sound, so this one frame is dropped and reading goes on, unlike
    // the broken framing in readLoop().
    if (!ok) ujoLog_log(0, UJO_LOG_WARNING, kTag, "dropped malformed frame 0x%02x from the radio", frame[0]);
}

Address toAddress(const uint8_t *a) {
    Address out{};
    std::memcpy(out.data(), a, out.size());
    return out;
}

}  // namespace

extern "C" {

int blemeshBtal_init(const blemeshBtal_callbacks_t *callbacks) { return radio().init(callbacks); }
int blemeshBtal_deinit(void) { return radio().deinit(); }

int blemeshBtal_startScan(void) { return radio().send(Writer(Type::Scan).u8(1)); }
int blemeshBtal_stopScan(void) { return radio().send(Writer(Type::Scan).u8(0)); }

// Shared by both kinds of advertising. Bad arguments are refused here, before anything reaches the
// broker.
static int advertise(uint8_t instance, uint16_t interval, uint16_t duration, bool connectable, const uint8_t *data,
                     uint8_t length) {
    if (instance > 3 || !data || length == 0 || length > blemesh::air::kMaxAdvData) return kFail;
    return radio().send(
        Writer(Type::Adv).u8(instance).u16(interval).u16(duration).u8(connectable ? 1 : 0).data(data, length));
}

int blemeshBtal_startAdv(uint8_t instance, uint16_t interval_ms, uint16_t duration_ms, const uint8_t *data,
                         uint8_t length) {
    return advertise(instance, interval_ms, duration_ms, false, data, length);
}

int blemeshBtal_startConnectableAdv(uint8_t instance, const uint8_t *data, uint8_t length) {
    // The caller cannot choose the timing: it is fixed at a 100 ms interval for 1000 ms.
    return advertise(instance, 100, 1000, true, data, length);
}

int blemeshBtal_connect(const uint8_t address[6], int flags) {
    if (!address) return kFail;
    return radio().send(Writer(Type::Connect).address(toAddress(address)));
}

int blemeshBtal_cancelConnect(const uint8_t address[6]) {
    if (!address) return kFail;
    return radio().send(Writer(Type::Cancel).address(toAddress(address)));
}

int blemeshBtal_disconnect(uint16_t handle) {
    // Handle 0 means no link, as in the report of a failed connection, so each request on a link
    // refuses it.
    if (handle == 0) return kFail;
    return radio().send(Writer(Type::Disconnect).u16(handle));
}

int blemeshBtal_configMtu(uint16_t handle, uint16_t mtu) {
    if (handle == 0) return kFail;
    return radio().send(Writer(Type::Mtu).u16(handle).u16(mtu));
}

int blemeshBtal_discoverService(uint16_t handle) {
    if (handle == 0) return kFail;
    return radio().send(Writer(Type::Discover).u16(handle));
}

int blemeshBtal_getService(uint16_t handle) {
    if (handle == 0) return kFail;
    return radio().send(Writer(Type::GetServices).u16(handle));
}

int blemeshBtal_setNotification(uint16_t handle, uint8_t enable, uint16_t service, uint16_t characteristic) {
    if (handle == 0) return kFail;
    return radio().send(Writer(Type::SetNotify).u16(handle).u8(enable).u16(service).u16(characteristic));
}

// No callback answers this request, so the return value is all the caller learns.
int blemeshBtal_connParameterUpdate(uint16_t handle, uint16_t interval, uint16_t timeout) {
    if (handle == 0) return kFail;
    return radio().send(Writer(Type::ConnParam).u16(handle).u16(interval).u16(timeout));
}

int blemeshBtal_writeCharacteristic(uint16_t handle, uint16_t service, uint16_t characteristic, const uint8_t *data,
                                    uint16_t length) {
    // The limit here is the largest value a frame may carry. The link's MTU is not checked; a
    // value too long for it is accepted and comes back through writeCharacteristic with a failure
    // status.
    if (handle == 0 || !data || length == 0 || length > blemesh::air::kMaxAttValue) return kFail;
    return radio().send(Writer(Type::Write).u16(handle).u16(service).u16(characteristic).data(data, length));
}

int blemeshBtal_notify(uint16_t handle, uint16_t service, uint16_t characteristic, const uint8_t *data,
                       uint16_t length) {
    if (handle == 0 || !data || length == 0 || length > blemesh::air::kMaxAttValue) return kFail;
    return radio().send(Writer(Type::Notify).u16(handle).u16(service).u16(characteristic).data(data, length));
}

int blemeshBtal_setAddress(const uint8_t address[6]) {
    if (!address) return kFail;
    Radio &r = radio();
    std::lock_guard<std::mutex> lock(r.mutex_);
    // Hello has already announced the address on an open connection, so it can no longer change.
    if (r.fd_ >= 0) return kFail;
    r.address_ = toAddress(address);
    r.addressSet_ = true;
    return 0;
}

// Fails until an address was set or a first init() has connected and chosen one.
int blemeshBtal_getAddress(uint8_t address[6]) {
    Radio &r = radio();
    std::lock_guard<std::mutex> lock(r.mutex_);
    if (!address || !r.addressSet_) return kFail;
    std::memcpy(address, r.address_.data(), 6);
    return 0;
}

// Copies the table; null clears it. Allowed at any time, and takes effect from the next frame
// dispatched.
int blemeshBtal_setServerCallbacks(const blemeshBtal_serverCallbacks_t *callbacks) {
    Radio &r = radio();
    std::lock_guard<std::mutex> lock(r.mutex_);
    r.server_ = callbacks ? *callbacks : blemeshBtal_serverCallbacks_t{};
    return 0;
}

// Makes a deep copy, so the caller's arrays are free afterwards. The list is built in full before
// it is stored, so a refused one leaves the earlier services in place.
int blemeshBtal_setServices(const blemeshBtal_service_t *services, uint8_t count) {
    if (!services && count) return kFail;
    std::vector<blemesh::air::Service> list;
    for (uint8_t i = 0; i < count; ++i) {
        blemesh::air::Service s;
        s.uuid = services[i].uuid;
        if (!services[i].characteristics && services[i].characteristicCount) return kFail;
        for (uint8_t c = 0; c < services[i].characteristicCount; ++c)
            s.characteristics.push_back({services[i].characteristics[c].uuid, services[i].characteristics[c].notify != 0});
        list.push_back(s);
    }
    Radio &r = radio();
    {
        std::lock_guard<std::mutex> lock(r.mutex_);
        r.services_ = list;
        if (r.fd_ < 0) return 0;  // sent at init
    }
    // Outside the block above, because send() takes the same lock.
    return r.send(Writer(Type::Services).services(list));
}

}  // extern "C"
