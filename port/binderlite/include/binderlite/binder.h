/* A small binder-like object transport over Unix sequenced-packet sockets.
 *
 * There is no binder driver here. A service registers under a name by
 * listening on a socket whose path is derived from the name; a client
 * "gets the service" by connecting to it and receives a proxy object whose
 * transact() sends the request as one packet and waits for the reply.
 *
 * Parcels are encoded field by field, little-endian: int32 and int64 as
 * themselves, String16 as an int32 length in UTF-16 units (-1 for null)
 * followed by the units and a terminating zero unit, padded to 4 bytes.
 * File descriptors travel beside the packet (SCM_RIGHTS) and are written
 * in the data as their int32 index among the packet's descriptors.
 * A service "registers" under a name by binding that name's socket; the
 * socket folder is the name registry.
 * A local object written as a strong binder is a client token: it is served
 * under a name of its own by a thread of the writing process (from then on,
 * for the life of the process), so the receiver can call it, e.g. with code
 * 1 to notify its owner. The receiver's proxy "dies" when the connection the
 * token arrived on closes (the client process ended or dropped the
 * connection); other strong binders stand for the sending connection alone.
 * A token read twice from the same connection is the same proxy object, so
 * the receiver can compare tokens by pointer; its death recipients are told
 * of the token itself. */
#ifndef PORT_BINDERLITE_BINDER_H
#define PORT_BINDERLITE_BINDER_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace binderlite {

using status_t = int32_t;
enum : status_t {
    OK = 0,
    PERMISSION_DENIED = -1,
    DEAD_OBJECT = -32,
    BAD_VALUE = -22,
    NOT_ENOUGH_DATA = -61,
    UNKNOWN_TRANSACTION = -74,
    INVALID_OPERATION = -38,
    FAILED_TRANSACTION = -2147483646,
    NAME_NOT_FOUND = -2,
};

template <class T>
using sp = std::shared_ptr<T>;
template <class T>
using wp = std::weak_ptr<T>;

class IBinder;
class BBinder;

/* UTF-8 <-> UTF-16. Bytes that are not valid UTF-8 travel as the lone
 * units 0xDC00 + byte (0xDC80-0xDCFF), so every byte string survives the round trip. */
std::u16string utf8ToUtf16(const std::string &text);
std::string utf16ToUtf8(const std::u16string &text);

class Parcel {
public:
    Parcel();
    ~Parcel();
    Parcel(const Parcel &) = delete;
    Parcel &operator=(const Parcel &) = delete;
    Parcel(Parcel &&other) noexcept;
    Parcel &operator=(Parcel &&other) noexcept;

    status_t writeInt32(int32_t value);
    status_t writeInt64(int64_t value);
    status_t writeString16(const std::u16string &text);
    status_t writeString16(const char *utf8);  // null writes the null string
    status_t writeInterfaceToken(const char *descriptor);
    /* Adds `fd` to the parcel's descriptors. With `takeOwnership` the parcel
     * closes it when destroyed; without, the caller keeps it open at least
     * until the parcel is sent. */
    status_t writeFileDescriptor(int fd, bool takeOwnership = false);
    status_t writeStrongBinder(const sp<IBinder> &binder);

    status_t readInt32(int32_t *value) const;
    int32_t readInt32() const;  // 0 when no data is left
    status_t readInt64(int64_t *value) const;
    status_t readString16(std::u16string *text, bool *isNull = nullptr) const;
    bool enforceInterface(const char *descriptor) const;
    /* The descriptor stays owned by the parcel; -1 when there is none. */
    int readFileDescriptor() const;
    sp<IBinder> readStrongBinder() const;

    size_t dataSize() const { return data_.size(); }
    size_t dataPosition() const { return pos_; }
    void setDataPosition(size_t pos) const { pos_ = pos; }
    const std::vector<uint8_t> &data() const { return data_; }
    const std::vector<int> &fileDescriptors() const { return fds_; }

    /* Transport side: a parcel received from a peer. The descriptors become
     * owned by the parcel. `sender` stands for a binder written by the peer. */
    static Parcel fromWire(std::vector<uint8_t> data, std::vector<int> ownedFds, sp<IBinder> sender);

private:
    status_t read(void *out, size_t len) const;
    void pad();
    void closeOwned();

    std::vector<uint8_t> data_;
    std::vector<int> fds_;
    std::vector<bool> ownsFd_;
    std::vector<sp<IBinder>> objects_;  // binders written in this process
    sp<IBinder> sender_;
    mutable size_t pos_ = 0;
};

class IBinder : public std::enable_shared_from_this<IBinder> {
public:
    class DeathRecipient {
    public:
        virtual ~DeathRecipient() = default;
        virtual void binderDied(const wp<IBinder> &who) = 0;
    };

    virtual ~IBinder() = default;
    virtual status_t transact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags = 0) = 0;
    virtual status_t linkToDeath(const sp<DeathRecipient> &recipient) { return INVALID_OPERATION; }
    /* Takes back one link of `recipient`; NAME_NOT_FOUND when it has none. */
    virtual status_t unlinkToDeath(const sp<DeathRecipient> &recipient) { return INVALID_OPERATION; }
    virtual BBinder *localBinder() { return nullptr; }
    virtual bool isBinderAlive() const { return true; }
};

/* A local object: transactions go to onTransact. */
class BBinder : public IBinder {
public:
    status_t transact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags = 0) override;
    BBinder *localBinder() override { return this; }

protected:
    virtual status_t onTransact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags);
};

class IInterface {
public:
    virtual ~IInterface() = default;
    virtual sp<IBinder> asBinder() = 0;
};

/* Path of the socket a named service listens on (a device path under
 * "/dev/socket/binder", redirected by PORT_ROOT). */
std::string servicePath(const std::string &name);

/* Connects to the named service; null when it cannot be reached. */
sp<IBinder> getService(const std::string &name);

/* Who is calling: set by the service host while a transaction runs. */
struct CallingContext {
    uint64_t connection = 0;  // unique per client connection, never 0 for a call
    pid_t pid = -1;
    uid_t uid = static_cast<uid_t>(-1);
};
const CallingContext &callingContext();

/* Serves one local object under a name on the calling thread. */
class ServiceHost {
public:
    ServiceHost(std::string name, sp<BBinder> service);
    ~ServiceHost();
    ServiceHost(const ServiceHost &) = delete;
    ServiceHost &operator=(const ServiceHost &) = delete;

    /* Creates and binds the socket (mode 0660). Fails when another host
     * already serves the name. 0 or -errno. */
    int listen();
    /* Serves until `stopFd` becomes readable (or, with -1, forever). */
    int run(int stopFd);
    /* Called on the serving thread after a client's connection closed (and
     * after the death notifications of its token). */
    void setDisconnectHandler(std::function<void(uint64_t connection)> handler) { onDisconnect_ = std::move(handler); }

private:
    struct Connection;
    void serveOne(Connection &conn, bool &drop);
    void drop(size_t index);

    std::string name_;
    std::string path_;
    sp<BBinder> service_;
    int listenFd_ = -1;
    uint64_t nextConnection_ = 1;
    std::vector<std::unique_ptr<Connection>> conns_;
    std::function<void(uint64_t)> onDisconnect_;
};

/* Largest packet either side accepts, and most descriptors per packet. */
constexpr size_t kMaxPacket = 64 * 1024;
constexpr size_t kMaxFds = 16;

}  // namespace binderlite

#endif
