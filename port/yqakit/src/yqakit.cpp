// The kit client: one connection to the host's kit socket. A reader thread
// takes the host's lines (answers wake the waiting call, events become
// callbacks); a callback thread runs the callbacks in order.
#include "ujo_yqakit.h"

#include "port/port_path.h"
#include "port/yqakit/wire.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kRecordSize = 168;
constexpr size_t kDiscoveredSize = 114;
constexpr size_t kHashLength = 26;
constexpr size_t kNameAt = 8, kNameSize = 16;
constexpr size_t kTypeAt = 24, kTypeSize = 22;
constexpr size_t kSerialAt = 46, kSerialSize = 20;
constexpr size_t kFeaturesAt = 72, kAttributesAt = 76, kPropertiesAt = 80;
constexpr size_t kProductAt = 144, kTransportsAt = 146;
constexpr size_t kAssistantAt = 152, kSetupAt = 153;
constexpr size_t kLimitAt = 154;
constexpr size_t kAddressAt = 156;
constexpr int kTransports = 4;
constexpr int kGone = -1;
constexpr size_t kMaxBulkMetadata = 128;  // a transfer's metadata, as the gateway keeps it

using Words = std::vector<std::string>;

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t *p) { return static_cast<uint32_t>(le16(p)) | static_cast<uint32_t>(le16(p + 2)) << 16; }

int connectTo(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

bool toNumber(const std::string &word, long &out) {
    char *end = nullptr;
    out = strtol(word.c_str(), &end, 10);
    return !word.empty() && *end == '\0';
}

// A text word of the host ("-" or hexadecimal digits) into a terminated field.
bool textField(const std::string &word, char *field, size_t capacity) {
    std::memset(field, 0, capacity);
    if (word == "-") return true;
    std::vector<uint8_t> bytes;
    if (!port::yqakit::fromHex(word, bytes) || bytes.size() >= capacity) return false;
    std::memcpy(field, bytes.data(), bytes.size());
    return true;
}

// Hexadecimal digits ("-" for none) into a field of at most `capacity` bytes.
bool bytesField(const std::string &word, uint8_t *field, size_t capacity, uint16_t &length) {
    length = 0;
    if (word == "-") return true;
    std::vector<uint8_t> bytes;
    if (!port::yqakit::fromHex(word, bytes) || bytes.size() > capacity) return false;
    std::memcpy(field, bytes.data(), bytes.size());
    length = static_cast<uint16_t>(bytes.size());
    return true;
}

// ! bdcmnf <device> <count> (<category> <id> <index> <count> <metadata>)...
bool parseManifest(const Words &w, size_t count, std::vector<ujoYqaKitBulkManifestEntry_t> &entries) {
    if (w.size() != 4 + 5 * count) return false;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = 4 + 5 * i;
        ujoYqaKitBulkManifestEntry_t e{};
        long category = 0, index = 0, total = 0;
        if (!toNumber(w[at], category) || category < 0 || category > 0xFFFF ||
            !bytesField(w[at + 1], e.id, sizeof e.id, e.idLength) || !toNumber(w[at + 2], index) || index < 0 ||
            !toNumber(w[at + 3], total) || total < 0 ||
            !bytesField(w[at + 4], e.metadata, sizeof e.metadata, e.metadataLength))
            return false;
        e.category = static_cast<uint16_t>(category);
        e.index = static_cast<uint32_t>(index);
        e.count = static_cast<uint32_t>(total);
        entries.push_back(e);
    }
    return true;
}

// A terminated text field as a word of the kit line.
std::string textWord(const char *field, size_t capacity) {
    const size_t length = field ? strnlen(field, capacity) : 0;
    return length > 0 ? port::yqakit::toHex(reinterpret_cast<const uint8_t *>(field), length) : std::string("-");
}

// ! fwinfo <device> <version> <name> <locale> <count> (<component name> <version>)...
bool parseFirmwareInformation(const Words &w, ujoYqaKitFwInfo_t &info) {
    long version = 0, count = 0;
    if (!toNumber(w[3], version) || version < 0 || version > 0xFFFFFFFFL || !textField(w[4], info.name, sizeof info.name) ||
        !textField(w[5], info.locale, sizeof info.locale) || !toNumber(w[6], count) || count < 0 ||
        count > YQAKIT_FW_MAX_COMPONENTS || w.size() != 7 + 2 * static_cast<size_t>(count))
        return false;
    info.version = static_cast<uint32_t>(version);
    info.count = static_cast<uint8_t>(count);
    for (long i = 0; i < count; ++i) {
        long componentVersion = 0;
        ujoYqaKitFwComponent_t &component = info.components[i];
        if (!textField(w[7 + 2 * i], component.name, sizeof component.name) ||
            !toNumber(w[8 + 2 * i], componentVersion) || componentVersion < 0 || componentVersion > 0xFFFFFFFFL)
            return false;
        component.version = static_cast<uint32_t>(componentVersion);
    }
    return true;
}

}  // namespace

struct ujoYqaKitPeer {
    uint16_t handle = 0;
    std::array<uint8_t, kRecordSize> record{};
    int state = YQAKIT_PEER_DISCONNECTED;
};

struct ujoYqaKitClient {
    ujoYqaKitClient(int socket, const ujoYqaKitCallbacks_t &table, void *userContext)
        : fd(socket), callbacks(table), context(userContext), reader(socket) {}

    // One call: its answer's words (status first), or none when the host is gone.
    bool call(const std::string &request, Words &answer);
    void readLines();
    void runCallbacks();
    void post(std::function<void()> task);
    void onEvent(const Words &w);
    // The peer for this record, created on first sight (peers live as long as the client).
    ujoYqaKitPeer *peerFor(const std::vector<uint8_t> &record);
    ujoYqaKitPeer *known(const ujoYqaKitPeer_t *peer);
    // The peer of a handle, or null.
    ujoYqaKitPeer *peerOf(uint16_t handle);
    // A send result meets its context, whichever of the two comes first;
    // data and custom commands count their sequences apart.
    enum Kind : uint32_t { kData = 0, kCustom = 1, kFirmware = 2 };
    void sentResult(Kind kind, uint16_t handle, uint8_t sequence, int status, void *sendContext, bool fromCall);

    const int fd;
    const ujoYqaKitCallbacks_t callbacks;
    void *const context;
    port::yqakit::LineReader reader;

    std::mutex writeMutex;
    std::mutex mutex;  // everything below
    std::condition_variable answered;
    uint64_t nextId = 1;
    std::map<uint64_t, Words> answers;
    bool gone = false;
    std::map<uint16_t, std::unique_ptr<ujoYqaKitPeer>> peers;
    // Send results and their contexts meet here, whichever comes first.
    using SendKey = std::pair<uint32_t, uint8_t>;  // kind << 16 | handle, sequence
    std::map<SendKey, void *> sendContexts;
    std::map<SendKey, int> earlyResults;

    std::mutex taskMutex;
    std::condition_variable taskReady;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;

    std::thread readerThread;
    std::thread callbackThread;
};

namespace {

// The clients alive. A call with the handle of a client being freed, or
// freed already, fails instead of touching freed memory, and the freeing
// waits for the calls under way (woken by the connection's end).
class LiveClients {
public:
    void add(ujoYqaKitClient *client) {
        std::lock_guard<std::mutex> lock(mutex_);
        uses_[client] = 0;
    }
    // False when the client is not alive; else the call counts until leave().
    bool enter(ujoYqaKitClient *client) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = uses_.find(client);
        if (found == uses_.end() || found->second < 0) return false;
        ++found->second;
        return true;
    }
    void leave(ujoYqaKitClient *client) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --uses_[client];
        }
        left_.notify_all();
    }
    // Refuses later calls; false when the client is not alive (or ending already).
    bool end(ujoYqaKitClient *client) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = uses_.find(client);
        if (found == uses_.end() || found->second < 0) return false;
        found->second -= kEnding;
        return true;
    }
    int count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(std::count_if(uses_.begin(), uses_.end(), [](const auto &e) { return e.second >= 0; }));
    }
    // After end(): waits until no call is under way, then forgets the client.
    void forget(ujoYqaKitClient *client) {
        std::unique_lock<std::mutex> lock(mutex_);
        left_.wait(lock, [&] { return uses_[client] == -kEnding; });
        uses_.erase(client);
    }

private:
    // An ending client's count is its calls less this.
    static constexpr long kEnding = 1L << 40;
    std::mutex mutex_;
    std::condition_variable left_;
    std::map<ujoYqaKitClient *, long> uses_;
};

LiveClients &liveClients() {
    static LiveClients *live = new LiveClients;  // never destroyed: calls may come while the process exits
    return *live;
}

// One call's use of a client: empty when the client is not alive.
class ClientUse {
public:
    explicit ClientUse(ujoYqaKitClient *client)
        : client_(client != nullptr && liveClients().enter(client) ? client : nullptr) {}
    ~ClientUse() {
        if (client_ != nullptr) liveClients().leave(client_);
    }
    ClientUse(const ClientUse &) = delete;
    ClientUse &operator=(const ClientUse &) = delete;
    explicit operator bool() const { return client_ != nullptr; }

private:
    ujoYqaKitClient *const client_;
};

}  // namespace

bool ujoYqaKitClient::call(const std::string &request, Words &answer) {
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (gone) return false;
        id = nextId++;
    }
    {
        std::lock_guard<std::mutex> lock(writeMutex);
        if (!port::yqakit::writeLine(fd, std::to_string(id) + " " + request)) return false;
    }
    std::unique_lock<std::mutex> lock(mutex);
    answered.wait(lock, [&] { return gone || answers.count(id) != 0; });
    auto found = answers.find(id);
    if (found == answers.end()) return false;
    answer = std::move(found->second);
    answers.erase(found);
    return !answer.empty();
}

void ujoYqaKitClient::readLines() {
    std::string line;
    while (reader.next(line)) {
        Words w = port::yqakit::words(line);
        if (w.size() >= 3 && w[0] == "=") {
            long id = 0;
            if (!toNumber(w[1], id)) continue;
            std::lock_guard<std::mutex> lock(mutex);
            answers[static_cast<uint64_t>(id)] = Words(w.begin() + 2, w.end());
            answered.notify_all();
        } else if (w.size() >= 2 && w[0] == "!") {
            onEvent(w);
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        gone = true;
        answered.notify_all();
    }
    post([this] {
        if (callbacks.clientState) callbacks.clientState(context, YQAKIT_CLIENT_DISCONNECTED);
    });
}

void ujoYqaKitClient::onEvent(const Words &w) {
    long a = 0, b = 0;
    std::vector<uint8_t> bytes;
    if (w[1] == "state" && w.size() == 5 && toNumber(w[2], a) && port::yqakit::fromHex(w[4], bytes) &&
        bytes.size() == kRecordSize) {
        ujoYqaKitPeer *peer = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            peer = peerFor(bytes);
            peer->state = static_cast<int>(a);
        }
        const int state = static_cast<int>(a);
        post([this, peer, state] {
            if (callbacks.peerState) callbacks.peerState(context, peer, state);
        });
    } else if (w[1] == "data" && w.size() == 5 && toNumber(w[2], a) && toNumber(w[3], b) &&
               port::yqakit::fromHex(w[4], bytes)) {
        ujoYqaKitPeer *peer = peerOf(static_cast<uint16_t>(a));
        const auto stream = static_cast<uint32_t>(b);
        post([this, peer, stream, data = std::move(bytes)] {
            if (callbacks.dataReceived)
                callbacks.dataReceived(context, peer, stream, data.data(), static_cast<uint16_t>(data.size()));
        });
    } else if (w[1] == "sent" && w.size() == 5 && toNumber(w[2], a) && toNumber(w[3], b)) {
        long sequence = 0;
        if (toNumber(w[4], sequence))
            sentResult(kData, static_cast<uint16_t>(a), static_cast<uint8_t>(sequence), static_cast<int>(b), nullptr,
                       false);
    } else if (w[1] == "ccsent" && w.size() == 5 && toNumber(w[2], a) && toNumber(w[3], b)) {
        long sequence = 0;
        if (toNumber(w[4], sequence))
            sentResult(kCustom, static_cast<uint16_t>(a), static_cast<uint8_t>(sequence), static_cast<int>(b),
                       nullptr, false);
    } else if (w[1] == "fwinfo" && w.size() >= 7 && toNumber(w[2], a)) {
        ujoYqaKitFwInfo_t info{};
        if (!parseFirmwareInformation(w, info)) return;
        ujoYqaKitPeer *peer = peerOf(static_cast<uint16_t>(a));
        post([this, peer, info] {
            if (callbacks.firmwareInformation) callbacks.firmwareInformation(context, peer, &info);
        });
    } else if (w[1] == "fwsent" && w.size() == 5 && toNumber(w[2], a) && toNumber(w[3], b)) {
        long sequence = 0;
        if (toNumber(w[4], sequence))
            sentResult(kFirmware, static_cast<uint16_t>(a), static_cast<uint8_t>(sequence), static_cast<int>(b),
                       nullptr, false);
    } else if ((w[1] == "fwdone" || w[1] == "fwcommitted") && w.size() == 4 && toNumber(w[2], a) &&
               toNumber(w[3], b)) {
        ujoYqaKitPeer *peer = peerOf(static_cast<uint16_t>(a));
        const bool component = w[1] == "fwdone";
        const int confirmed = b == 0 ? 1 : 0;
        post([this, peer, component, confirmed] {
            if (component && callbacks.componentUpdateConfirmed)
                callbacks.componentUpdateConfirmed(context, peer, confirmed);
            if (!component && callbacks.commitConfirmed) callbacks.commitConfirmed(context, peer, confirmed);
        });
    } else if (w[1] == "fwprefs" && w.size() >= 5 && toNumber(w[2], a) && toNumber(w[3], b)) {
        long count = 0;
        if (!toNumber(w[4], count) || count < 0 || count > YQAKIT_FW_MAX_COMPONENTS ||
            w.size() != 5 + static_cast<size_t>(count))
            return;
        std::vector<std::array<char, 16>> names(static_cast<size_t>(count));
        for (long i = 0; i < count; ++i)
            if (!textField(w[5 + i], names[i].data(), names[i].size())) return;
        ujoYqaKitPeer *peer = peerOf(static_cast<uint16_t>(a));
        constexpr long kGatewayUnsupported = 2;
        constexpr int kUnsupported = -6;
        const int result = b == kGatewayUnsupported ? kUnsupported : static_cast<int>(b);
        post([this, peer, result, names] {
            std::vector<const char *> pointers;
            for (const auto &n : names) pointers.push_back(n.data());
            if (callbacks.updatePreferences)
                callbacks.updatePreferences(context, peer, result, static_cast<uint8_t>(pointers.size()),
                                            pointers.data());
        });
    } else if (w[1] == "bdcmnf" && w.size() >= 4 && toNumber(w[2], a) && toNumber(w[3], b)) {
        std::vector<ujoYqaKitBulkManifestEntry_t> entries;
        if (b < 0 || b > 0xFFFF || !parseManifest(w, static_cast<size_t>(b), entries)) return;
        ujoYqaKitPeer *peer = peerOf(static_cast<uint16_t>(a));
        post([this, peer, entries] {
            if (callbacks.bulkClientManifestReceived)
                callbacks.bulkClientManifestReceived(context, peer, entries.data(),
                                                     static_cast<uint16_t>(entries.size()));
        });
    } else if (w[1] == "bdsreq" && w.size() == 7 && toNumber(w[2], a) && toNumber(w[3], b)) {
        long limit = 0, validate = 0;
        if (!toNumber(w[5], limit) || !toNumber(w[6], validate)) return;
        ujoYqaKitPeer *peer = peerOf(static_cast<uint16_t>(a));
        const auto category = static_cast<uint16_t>(b);
        post([this, peer, category, limit, validate] {
            if (callbacks.bulkDataRequested)
                callbacks.bulkDataRequested(context, peer, category, static_cast<uint16_t>(limit),
                                            static_cast<int>(validate));
        });
    } else if ((w[1] == "bdsmnfwanted" || w[1] == "bdcnotified") && w.size() == 4 && toNumber(w[2], a) &&
               toNumber(w[3], b)) {
        ujoYqaKitPeer *peer = peerOf(static_cast<uint16_t>(a));
        const auto category = static_cast<uint16_t>(b);
        const bool wanted = w[1] == "bdsmnfwanted";
        post([this, peer, category, wanted] {
            if (wanted && callbacks.bulkManifestRequested) callbacks.bulkManifestRequested(context, peer, category);
            if (!wanted && callbacks.bulkClientDataNotified) callbacks.bulkClientDataNotified(context, peer, category);
        });
    } else if (w[1] == "bdssent" && w.size() == 6 && toNumber(w[2], a) && toNumber(w[3], b)) {
        long offset = 0;
        if (!toNumber(w[4], offset)) return;
        ujoYqaKitPeer *peer = peerOf(static_cast<uint16_t>(a));
        const auto category = static_cast<uint16_t>(b);
        post([this, peer, category, offset] {
            if (callbacks.bulkChunkSent) callbacks.bulkChunkSent(context, peer, category, static_cast<uint32_t>(offset), 0);
        });
    } else if (w[1] == "bdsend" && w.size() == 6 && toNumber(w[2], a) && toNumber(w[3], b)) {
        long result = 0;
        if (!toNumber(w[4], result) || (w[5] != "-" && !port::yqakit::fromHex(w[5], bytes))) return;
        ujoYqaKitPeer *peer = peerOf(static_cast<uint16_t>(a));
        const auto category = static_cast<uint16_t>(b);
        post([this, peer, category, result, checksum = std::move(bytes)] {
            if (callbacks.bulkTransferCompleted)
                callbacks.bulkTransferCompleted(context, peer, category, static_cast<int>(result), checksum.data(),
                                                static_cast<uint16_t>(checksum.size()));
        });
    } else if (w[1] == "bdcblock" && w.size() == 8 && toNumber(w[2], a) && toNumber(w[3], b)) {
        long received = 0, count = 0;
        std::vector<uint8_t> metadata;
        if (!toNumber(w[4], received) || !toNumber(w[5], count) || received < 0 || count < 0 ||
            (w[6] != "-" && !port::yqakit::fromHex(w[6], bytes)) ||
            (w[7] != "-" && !port::yqakit::fromHex(w[7], metadata)) || metadata.size() > kMaxBulkMetadata)
            return;
        ujoYqaKitPeer *peer = peerOf(static_cast<uint16_t>(a));
        const auto category = static_cast<uint16_t>(b);
        post([this, peer, category, received, count, data = std::move(bytes), metadata = std::move(metadata)] {
            if (callbacks.bulkClientDataReceived)
                callbacks.bulkClientDataReceived(context, peer, category, static_cast<uint32_t>(received),
                                                 static_cast<uint32_t>(count), data.data(),
                                                 static_cast<uint32_t>(data.size()), metadata.data(),
                                                 static_cast<uint16_t>(metadata.size()));
        });
    } else if (w[1] == "bdcstate" && w.size() == 5 && toNumber(w[2], a) && toNumber(w[3], b)) {
        long state = 0;
        if (!toNumber(w[4], state)) return;
        ujoYqaKitPeer *peer = peerOf(static_cast<uint16_t>(a));
        const auto category = static_cast<uint16_t>(b);
        const int status = static_cast<int>(state);
        post([this, peer, category, status] {
            if (callbacks.bulkClientTransferState) callbacks.bulkClientTransferState(context, peer, category, status);
        });
    } else if (w[1] == "discovered" && w.size() == 3 && port::yqakit::fromHex(w[2], bytes) &&
               bytes.size() == kDiscoveredSize) {
        post([this, record = std::move(bytes)] {
            if (callbacks.peerDiscovered)
                callbacks.peerDiscovered(context, record.data(), static_cast<uint16_t>(record.size()));
        });
    } else if (w[1] == "cpsent" && w.size() == 4 && toNumber(w[2], a) && toNumber(w[3], b)) {
        ujoYqaKitPeer *peer = peerOf(static_cast<uint16_t>(a));
        const int result = static_cast<int>(b);
        post([this, peer, result] {
            if (callbacks.cloudPairingMsgSent) callbacks.cloudPairingMsgSent(context, peer, result);
        });
    } else if (w[1] == "cprecv" && w.size() == 4 && toNumber(w[2], a) &&
               (w[3] == "-" || port::yqakit::fromHex(w[3], bytes))) {
        ujoYqaKitPeer *peer = peerOf(static_cast<uint16_t>(a));
        post([this, peer, data = std::move(bytes)] {
            if (callbacks.cloudPairingMsgReceived)
                callbacks.cloudPairingMsgReceived(context, peer, data.data(), static_cast<uint16_t>(data.size()));
        });
    } else if (w[1] == "ccrecv" && w.size() == 5 && toNumber(w[2], a) && toNumber(w[3], b) &&
               (w[4] == "-" || port::yqakit::fromHex(w[4], bytes))) {
        ujoYqaKitPeer *peer = peerOf(static_cast<uint16_t>(a));
        const auto category = static_cast<uint16_t>(b);
        post([this, peer, category, data = std::move(bytes)] {
            if (callbacks.customCommandReceived)
                callbacks.customCommandReceived(context, peer, category, data.data(),
                                                static_cast<uint16_t>(data.size()));
        });
    }
}

void ujoYqaKitClient::sentResult(Kind kind, uint16_t handle, uint8_t sequence, int status, void *sendContext,
                                 bool fromCall) {
    const SendKey key{static_cast<uint32_t>(kind) << 16 | handle, sequence};
    ujoYqaKitPeer *peer = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (fromCall) {
            auto early = earlyResults.find(key);
            if (early == earlyResults.end()) {
                sendContexts[key] = sendContext;
                return;
            }
            status = early->second;
            earlyResults.erase(early);
        } else {
            auto waiting = sendContexts.find(key);
            if (waiting == sendContexts.end()) {
                earlyResults[key] = status;
                return;
            }
            sendContext = waiting->second;
            sendContexts.erase(waiting);
        }
        auto found = peers.find(handle);
        if (found != peers.end()) peer = found->second.get();
    }
    post([this, kind, peer, status, sendContext] {
        if (kind == kData && callbacks.dataSent) callbacks.dataSent(context, peer, status, sendContext);
        if (kind == kCustom && callbacks.customCommandSent)
            callbacks.customCommandSent(context, peer, status, sendContext);
        if (kind == kFirmware && callbacks.componentUpdateSent)
            callbacks.componentUpdateSent(context, peer, status, sendContext);
    });
}

ujoYqaKitPeer *ujoYqaKitClient::peerFor(const std::vector<uint8_t> &record) {
    const uint16_t handle = le16(record.data());
    auto &slot = peers[handle];
    if (!slot) {
        slot = std::make_unique<ujoYqaKitPeer>();
        slot->handle = handle;
    }
    std::copy(record.begin(), record.end(), slot->record.begin());
    return slot.get();
}

ujoYqaKitPeer *ujoYqaKitClient::peerOf(uint16_t handle) {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = peers.find(handle);
    return found != peers.end() ? found->second.get() : nullptr;
}

ujoYqaKitPeer *ujoYqaKitClient::known(const ujoYqaKitPeer_t *peer) {
    for (auto &entry : peers)
        if (entry.second.get() == peer) return entry.second.get();
    return nullptr;
}

void ujoYqaKitClient::post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(taskMutex);
    tasks.push_back(std::move(task));
    taskReady.notify_one();
}

void ujoYqaKitClient::runCallbacks() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(taskMutex);
            taskReady.wait(lock, [&] { return stopping || !tasks.empty(); });
            if (tasks.empty()) return;
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        task();
    }
}

namespace {

int status(const Words &answer) {
    long value = kGone;
    return toNumber(answer[0], value) ? static_cast<int>(value) : kGone;
}

int simpleCall(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, const char *name) {
    if (client == nullptr) return kGone;
    uint16_t handle = 0;
    {
        std::lock_guard<std::mutex> lock(client->mutex);
        ujoYqaKitPeer *p = client->known(peer);
        if (p == nullptr) return YQAKIT_STATUS_INVALID_PEER;
        handle = p->handle;
    }
    Words answer;
    if (!client->call(std::string(name) + " " + std::to_string(handle), answer)) return kGone;
    return status(answer);
}

// Copies a terminated text field of the peer's record.
int textField(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, size_t at, size_t size, char *out) {
    if (client == nullptr || out == nullptr) return kGone;
    std::lock_guard<std::mutex> lock(client->mutex);
    ujoYqaKitPeer *p = client->known(peer);
    if (p == nullptr) return YQAKIT_STATUS_INVALID_PEER;
    std::memcpy(out, p->record.data() + at, size);
    out[size - 1] = '\0';
    return 0;
}

}  // namespace

extern "C" {

ujoYqaKitClient_t *ujoYqaKit_client_init(const ujoYqaKitCallbacks_t *callbacks, void *context) {
    const int fd = connectTo(port::path(port::yqakit::kDefaultSocket));
    if (fd < 0) return nullptr;
    auto client = std::make_unique<ujoYqaKitClient>(fd, callbacks ? *callbacks : ujoYqaKitCallbacks_t{}, context);
    std::string first;
    if (!client->reader.next(first) || first.rfind("! registered ", 0) != 0) {
        close(fd);
        return nullptr;
    }
    client->readerThread = std::thread([c = client.get()] { c->readLines(); });
    client->callbackThread = std::thread([c = client.get()] { c->runCallbacks(); });
    client->post([c = client.get()] {
        if (c->callbacks.clientState) c->callbacks.clientState(c->context, YQAKIT_CLIENT_CONNECTED);
    });
    liveClients().add(client.get());
    return client.release();
}

int ujoYqaKit_client_deinit(ujoYqaKitClient_t *client) {
    if (client == nullptr) return kGone;
    {
        const ClientUse use(client);
        if (!use || std::this_thread::get_id() == client->callbackThread.get_id()) return kGone;
    }
    if (!liveClients().end(client)) return kGone;  // another thread frees it
    shutdown(client->fd, SHUT_RDWR);  // the calls under way end with the connection
    client->readerThread.join();
    {
        std::lock_guard<std::mutex> lock(client->taskMutex);
        client->stopping = true;
        client->taskReady.notify_one();
    }
    client->callbackThread.join();
    liveClients().forget(client);
    close(client->fd);
    delete client;
    return 0;
}

int ujoYqaKit_getPeers(ujoYqaKitClient_t *client, ujoYqaKitPeer_t **out, int max) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (client == nullptr) return kGone;
    Words answer;
    std::vector<uint8_t> records;
    if (!client->call("peers", answer)) return kGone;
    const int count = status(answer);
    if (count < 0) return kGone;
    if (count > 0 && (answer.size() != 2 || !port::yqakit::fromHex(answer[1], records) ||
                      records.size() != static_cast<size_t>(count) * kRecordSize))
        return kGone;
    std::lock_guard<std::mutex> lock(client->mutex);
    int filled = 0;
    for (int i = 0; i < count; ++i) {
        const std::vector<uint8_t> record(records.begin() + i * kRecordSize, records.begin() + (i + 1) * kRecordSize);
        ujoYqaKitPeer *peer = client->peerFor(record);
        if (out != nullptr && filled < max) out[filled++] = peer;
    }
    return out != nullptr ? filled : count;
}

int ujoYqaKit_getNumberOfClients(ujoYqaKitClient_t *client) {
    const ClientUse use(client);
    if (!use) return kGone;
    return liveClients().count();
}

int ujoYqaKit_getPeerCount(ujoYqaKitClient_t *client) {
    const ClientUse use(client);
    if (!use) return kGone;
    return ujoYqaKit_getPeers(client, nullptr, 0);
}

int ujoYqaKit_getPeersWithProductType(ujoYqaKitClient_t *client, uint16_t productType, ujoYqaKitPeer_t **out,
                                      int max) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (client == nullptr) return kGone;
    const int count = ujoYqaKit_getPeers(client, nullptr, 0);
    if (count <= 0) return count;
    std::vector<ujoYqaKitPeer_t *> all(static_cast<size_t>(count));
    const int filled = ujoYqaKit_getPeers(client, all.data(), count);
    if (filled < 0) return kGone;
    std::lock_guard<std::mutex> lock(client->mutex);
    int matching = 0;
    for (int i = 0; i < filled; ++i) {
        if (le16(all[i]->record.data() + kProductAt) != productType) continue;
        if (out != nullptr && matching < max) out[matching] = all[i];
        ++matching;
    }
    return out != nullptr ? std::min(matching, max) : matching;
}

int ujoYqaKit_getPeerstate(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, int *state) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (client == nullptr || state == nullptr) return kGone;
    std::lock_guard<std::mutex> lock(client->mutex);
    ujoYqaKitPeer *p = client->known(peer);
    if (p == nullptr) return YQAKIT_STATUS_INVALID_PEER;
    *state = p->state;
    return 0;
}

int ujoYqaKit_getPeerName(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, char name[16]) {
    const ClientUse use(client);
    if (!use) return kGone;
    return textField(client, peer, kNameAt, kNameSize, name);
}

int ujoYqaKit_getPeerserialNumber(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, char serial[20]) {
    const ClientUse use(client);
    if (!use) return kGone;
    return textField(client, peer, kSerialAt, kSerialSize, serial);
}

int ujoYqaKit_getPeerType(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, char type[22]) {
    const ClientUse use(client);
    if (!use) return kGone;
    return textField(client, peer, kTypeAt, kTypeSize, type);
}

}  // extern "C"

namespace {

// Reads a number of the peer's record.
template <typename T, typename Read>
int recordValue(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, T *out, Read read) {
    if (client == nullptr || out == nullptr) return kGone;
    std::lock_guard<std::mutex> lock(client->mutex);
    ujoYqaKitPeer *p = client->known(peer);
    if (p == nullptr) return YQAKIT_STATUS_INVALID_PEER;
    *out = static_cast<T>(read(p->record.data()));
    return 0;
}

}  // namespace

extern "C" {

int ujoYqaKit_getPeerProduct(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, uint16_t *product) {
    const ClientUse use(client);
    if (!use) return kGone;
    return recordValue(client, peer, product, [](const uint8_t *r) { return le16(r + kProductAt); });
}

int ujoYqaKit_getPeerFeatures(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, uint32_t *features) {
    const ClientUse use(client);
    if (!use) return kGone;
    return recordValue(client, peer, features, [](const uint8_t *r) { return le32(r + kFeaturesAt); });
}

int ujoYqaKit_getPeerAttributes(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, uint32_t *attributes) {
    const ClientUse use(client);
    if (!use) return kGone;
    return recordValue(client, peer, attributes, [](const uint8_t *r) { return le32(r + kAttributesAt); });
}

int ujoYqaKit_getPeerFeatureProperties(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer,
                                       ujoYqaKitFeatureProperty_t properties[YQAKIT_FEATURE_PROPERTIES]) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (properties == nullptr) return kGone;
    std::lock_guard<std::mutex> lock(client->mutex);
    ujoYqaKitPeer *p = client->known(peer);
    if (p == nullptr) return YQAKIT_STATUS_INVALID_PEER;
    for (int i = 0; i < YQAKIT_FEATURE_PROPERTIES; ++i) {
        const uint8_t *pair = p->record.data() + kPropertiesAt + 8 * i;
        properties[i] = {le32(pair), le32(pair + 4)};
    }
    return 0;
}

int ujoYqaKit_isAssistantOverrideNeeded(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, int *needed) {
    const ClientUse use(client);
    if (!use) return kGone;
    return recordValue(client, peer, needed, [](const uint8_t *r) { return r[kAssistantAt] != 0; });
}

int ujoYqaKit_isSetupNeeded(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, int *needed) {
    const ClientUse use(client);
    if (!use) return kGone;
    return recordValue(client, peer, needed, [](const uint8_t *r) { return r[kSetupAt] != 0; });
}

int ujoYqaKit_isPeerTransport(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, int transport, int *supported) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (transport < 0 || transport >= kTransports) return YQAKIT_STATUS_INVALID_PEER;
    return recordValue(client, peer, supported,
                       [transport](const uint8_t *r) { return (le16(r + kTransportsAt) >> transport & 1) != 0; });
}

int ujoYqaKit_getPeerAddress(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, uint8_t address[6]) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (client == nullptr || address == nullptr) return kGone;
    std::lock_guard<std::mutex> lock(client->mutex);
    ujoYqaKitPeer *p = client->known(peer);
    if (p == nullptr) return YQAKIT_STATUS_INVALID_PEER;
    std::memcpy(address, p->record.data() + kAddressAt, 6);
    return 0;
}

int ujoYqaKit_getPeerTransactionLimit(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, uint16_t *limit) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (client == nullptr || limit == nullptr) return kGone;
    std::lock_guard<std::mutex> lock(client->mutex);
    ujoYqaKitPeer *p = client->known(peer);
    if (p == nullptr) return YQAKIT_STATUS_INVALID_PEER;
    *limit = le16(p->record.data() + kLimitAt);
    return 0;
}

int ujoYqaKit_peerAvailable(ujoYqaKitClient_t *client, int transport, const uint8_t address[6], uint16_t length,
                            const uint8_t *data) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (client == nullptr || address == nullptr || (length != 0 && data == nullptr)) return kGone;
    if (transport < 0 || transport >= kTransports) return YQAKIT_STATUS_INVALID_PEER;
    std::string request = "avail " + std::to_string(transport) + " " + port::yqakit::toHex(address, 6);
    if (length != 0) request += " " + port::yqakit::toHex(data, length);
    Words answer;
    if (!client->call(request, answer)) return kGone;
    return status(answer);
}

int ujoYqaKit_connect(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer) {
    const ClientUse use(client);
    if (!use) return kGone;
    return simpleCall(client, peer, "connect");
}

int ujoYqaKit_getFirmwareInformation(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer) {
    const ClientUse use(client);
    if (!use) return kGone;
    return simpleCall(client, peer, "fwinfo");
}

int ujoYqaKit_disconnect(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer) {
    const ClientUse use(client);
    if (!use) return kGone;
    return simpleCall(client, peer, "disconnect");
}

int ujoYqaKit_sendData(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, uint32_t stream, const uint8_t *data,
                       uint16_t length, void *sendContext) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (client == nullptr || data == nullptr || length == 0) return kGone;
    uint16_t handle = 0;
    {
        std::lock_guard<std::mutex> lock(client->mutex);
        ujoYqaKitPeer *p = client->known(peer);
        if (p == nullptr) return YQAKIT_STATUS_INVALID_PEER;
        handle = p->handle;
    }
    Words answer;
    const std::string request = "send " + std::to_string(handle) + " " + std::to_string(stream) + " " +
                                port::yqakit::toHex(data, length);
    if (!client->call(request, answer)) return kGone;
    const int result = status(answer);
    long sequence = 0;
    if (result == 0 && answer.size() == 2 && toNumber(answer[1], sequence))
        client->sentResult(ujoYqaKitClient::kData, handle, static_cast<uint8_t>(sequence), 0, sendContext, true);
    return result;
}

namespace {

int categoryCall(ujoYqaKitClient_t *client, const char *name, uint16_t category) {
    if (client == nullptr) return kGone;
    Words answer;
    if (!client->call(std::string(name) + " " + std::to_string(category), answer)) return kGone;
    return status(answer);
}

}  // namespace

int ujoYqaKit_customCommandSubscribe(ujoYqaKitClient_t *client, uint16_t category) {
    const ClientUse use(client);
    if (!use) return kGone;
    return categoryCall(client, "sub", category);
}

int ujoYqaKit_customCommandUnsubscribe(ujoYqaKitClient_t *client, uint16_t category) {
    const ClientUse use(client);
    if (!use) return kGone;
    return categoryCall(client, "unsub", category);
}

int ujoYqaKit_customCommandSendCommand(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, uint16_t category,
                                       const uint8_t *data, uint16_t length, int ack, void *commandContext) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (client == nullptr || (length != 0 && data == nullptr)) return kGone;
    uint16_t handle = 0;
    {
        std::lock_guard<std::mutex> lock(client->mutex);
        ujoYqaKitPeer *p = client->known(peer);
        if (p == nullptr) return YQAKIT_STATUS_INVALID_PEER;
        handle = p->handle;
    }
    std::string request = "ccsend " + std::to_string(handle) + " " + std::to_string(category) + " " +
                          (ack ? "1" : "0");
    if (length != 0) request += " " + port::yqakit::toHex(data, length);
    Words answer;
    if (!client->call(request, answer)) return kGone;
    const int result = status(answer);
    long sequence = 0;
    if (result == 0 && answer.size() == 2 && toNumber(answer[1], sequence))
        client->sentResult(ujoYqaKitClient::kCustom, handle, static_cast<uint8_t>(sequence), 0, commandContext, true);
    return result;
}

int ujoYqaKit_setCloudPairingClient(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer) {
    const ClientUse use(client);
    if (!use) return kGone;
    return simpleCall(client, peer, "cpclient");
}

int ujoYqaKit_sendCloudPairingMsg(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, const uint8_t *data,
                                  uint16_t length) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (client == nullptr || (length != 0 && data == nullptr)) return kGone;
    uint16_t handle = 0;
    {
        std::lock_guard<std::mutex> lock(client->mutex);
        ujoYqaKitPeer *p = client->known(peer);
        if (p == nullptr) return YQAKIT_STATUS_INVALID_PEER;
        handle = p->handle;
    }
    std::string request = "cpsend " + std::to_string(handle);
    if (length != 0) request += " " + port::yqakit::toHex(data, length);
    Words answer;
    if (!client->call(request, answer)) return kGone;
    return status(answer);
}

int ujoYqaKit_startDiscovery(ujoYqaKitClient_t *client, uint8_t count, const ujoYqaKitDiscoveryFilter_t *filters) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (client == nullptr || (count != 0 && filters == nullptr)) return kGone;
    std::string request = "dscstart";
    for (uint8_t i = 0; i < count; ++i)
        request += " " + std::to_string(filters[i].type) + " " + std::to_string(filters[i].value);
    Words answer;
    if (!client->call(request, answer)) return kGone;
    return status(answer);
}

int ujoYqaKit_stopDiscovery(ujoYqaKitClient_t *client) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (client == nullptr) return kGone;
    Words answer;
    if (!client->call("dscstop", answer)) return kGone;
    return status(answer);
}

int ujoYqaKit_getDiscoveredPeer(ujoYqaKitClient_t *client, const char *hash, ujoYqaKitPeer_t **peer) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (client == nullptr || hash == nullptr || peer == nullptr) return kGone;
    const std::string text(hash);
    if (text.size() != kHashLength ||
        !std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return YQAKIT_STATUS_INVALID_PEER;
    Words answer;
    if (!client->call("dschandle " + text, answer)) return kGone;
    long handle = 0;
    if (status(answer) != 0 || answer.size() != 2 || !toNumber(answer[1], handle)) return YQAKIT_STATUS_INVALID_PEER;
    Words record;
    std::vector<uint8_t> bytes;
    if (!client->call("peer " + std::to_string(handle), record)) return kGone;
    if (status(record) != 0 || record.size() != 2 || !port::yqakit::fromHex(record[1], bytes) ||
        bytes.size() != kRecordSize)
        return YQAKIT_STATUS_INVALID_PEER;
    std::lock_guard<std::mutex> lock(client->mutex);
    *peer = client->peerFor(bytes);
    return 0;
}

}  // extern "C"

namespace {

// A peer's handle, or 0 when the client does not know it.
uint16_t handleOf(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer) {
    std::lock_guard<std::mutex> lock(client->mutex);
    ujoYqaKitPeer *p = client->known(peer);
    return p != nullptr ? p->handle : 0;
}

// A part's call: its result, and its context kept for the part's sent report.
int partCall(ujoYqaKitClient_t *client, uint16_t handle, const std::string &request, void *updateContext) {
    Words answer;
    if (!client->call(request, answer)) return kGone;
    const int result = status(answer);
    long sequence = 0;
    if (result == 0 && answer.size() == 2 && toNumber(answer[1], sequence))
        client->sentResult(ujoYqaKitClient::kFirmware, handle, static_cast<uint8_t>(sequence), 0, updateContext,
                           true);
    return result;
}

}  // namespace

extern "C" {

int ujoYqaKit_getFirmwareUpdatePreferences(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer,
                                           const ujoYqaKitFwUpdate_t *update) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (client == nullptr || update == nullptr || update->count > YQAKIT_FW_MAX_COMPONENTS) return kGone;
    const uint16_t handle = handleOf(client, peer);
    if (handle == 0) return YQAKIT_STATUS_INVALID_PEER;
    std::string request = "fwprefs " + std::to_string(handle) + " " + std::to_string(update->version) + " " +
                          textWord(update->name, sizeof update->name) + " " +
                          textWord(update->locale, sizeof update->locale) + " " + std::to_string(update->count);
    for (uint8_t i = 0; i < update->count; ++i) {
        const ujoYqaKitFwImage_t &c = update->components[i];
        request += " " + textWord(c.name, sizeof c.name) + " " + std::to_string(c.version) + " " +
                   std::to_string(c.size) + " " + textWord(c.signature, sizeof c.signature);
    }
    Words answer;
    if (!client->call(request, answer)) return kGone;
    return status(answer);
}

int ujoYqaKit_startFirmwareUpdateWithSignature(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, const char *name,
                                               uint32_t size, const char *signature) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (client == nullptr || name == nullptr || size == 0) return kGone;
    const uint16_t handle = handleOf(client, peer);
    if (handle == 0) return YQAKIT_STATUS_INVALID_PEER;
    Words answer;
    if (!client->call("fwstart " + std::to_string(handle) + " " + textWord(name, 16) + " " + std::to_string(size) +
                          " " + textWord(signature, 65),
                      answer))
        return kGone;
    return status(answer);
}

int ujoYqaKit_updateFirmwareComponent(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, const uint8_t *data,
                                      uint16_t length, int ack, void *updateContext) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (client == nullptr || data == nullptr || length == 0) return kGone;
    const uint16_t handle = handleOf(client, peer);
    if (handle == 0) return YQAKIT_STATUS_INVALID_PEER;
    return partCall(client, handle,
                    "fwchunk " + std::to_string(handle) + " " + (ack ? "1" : "0") + " " +
                        port::yqakit::toHex(data, length),
                    updateContext);
}

int ujoYqaKit_updateFirmwareComponentSegment(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, const char *name,
                                             uint32_t offset, const uint8_t *data, uint16_t length,
                                             const char *signature, void *updateContext) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (client == nullptr || name == nullptr || data == nullptr || length == 0) return kGone;
    const uint16_t handle = handleOf(client, peer);
    if (handle == 0) return YQAKIT_STATUS_INVALID_PEER;
    return partCall(client, handle,
                    "fwseg " + std::to_string(handle) + " " + textWord(name, 16) + " " + std::to_string(offset) +
                        " " + textWord(signature, 65) + " " + port::yqakit::toHex(data, length),
                    updateContext);
}

int ujoYqaKit_commitFirmwareUpdate(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer,
                                   const ujoYqaKitFwInfo_t *information) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (client == nullptr || information == nullptr || information->count > YQAKIT_FW_MAX_COMPONENTS) return kGone;
    const uint16_t handle = handleOf(client, peer);
    if (handle == 0) return YQAKIT_STATUS_INVALID_PEER;
    std::string request = "fwcommit " + std::to_string(handle) + " " + std::to_string(information->version) + " " +
                          textWord(information->name, sizeof information->name) + " " +
                          textWord(information->locale, sizeof information->locale) + " " +
                          std::to_string(information->count);
    for (uint8_t i = 0; i < information->count; ++i)
        request += " " + textWord(information->components[i].name, sizeof information->components[i].name) + " " +
                   std::to_string(information->components[i].version);
    Words answer;
    if (!client->call(request, answer)) return kGone;
    return status(answer);
}

}  // extern "C"

namespace {

std::string bulkHeader(uint16_t category, const uint8_t *id, uint16_t idLength) {
    return std::to_string(category) + " " + (idLength > 0 ? port::yqakit::toHex(id, idLength) : std::string());
}

int bulkCall(ujoYqaKitClient_t *client, const std::string &request) {
    Words answer;
    if (!client->call(request, answer)) return kGone;
    return status(answer);
}

}  // namespace

extern "C" {

int ujoYqaKit_bulkDataServerAddManifestEntry(ujoYqaKitClient_t *client, uint16_t category, const uint8_t *id,
                                             uint16_t idLength, const uint8_t *metadata, uint16_t metadataLength) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (client == nullptr || id == nullptr || idLength == 0 || (metadataLength != 0 && metadata == nullptr))
        return kGone;
    std::string request = "bdsadd " + bulkHeader(category, id, idLength);
    if (metadataLength != 0) request += " " + port::yqakit::toHex(metadata, metadataLength);
    return bulkCall(client, request);
}

int ujoYqaKit_bulkDataServerRemoveManifestEntry(ujoYqaKitClient_t *client, uint16_t category, const uint8_t *id,
                                                uint16_t idLength) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (client == nullptr || id == nullptr || idLength == 0) return kGone;
    return bulkCall(client, "bdsrm " + bulkHeader(category, id, idLength));
}

int ujoYqaKit_bulkDataClientGetManifest(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, uint16_t category,
                                        const uint8_t *id, uint16_t idLength) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (client == nullptr || (idLength != 0 && id == nullptr)) return kGone;
    uint16_t handle = 0;
    {
        std::lock_guard<std::mutex> lock(client->mutex);
        ujoYqaKitPeer *p = client->known(peer);
        if (p == nullptr) return YQAKIT_STATUS_INVALID_PEER;
        handle = p->handle;
    }
    std::string request = "bdcmnf " + std::to_string(handle) + " " + std::to_string(category);
    if (idLength != 0) request += " " + port::yqakit::toHex(id, idLength);
    return bulkCall(client, request);
}

}  // extern "C"

namespace {

// "<device> <category> <id>" of a peer's manifest entry, or empty for an unknown peer.
std::string entryWords(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, const ujoYqaKitBulkManifestEntry_t &e) {
    std::lock_guard<std::mutex> lock(client->mutex);
    ujoYqaKitPeer *p = client->known(peer);
    if (p == nullptr) return std::string();
    return std::to_string(p->handle) + " " + bulkHeader(e.category, e.id, std::min<uint16_t>(e.idLength, 16));
}

}  // namespace

extern "C" {

int ujoYqaKit_bulkDataClientRequestTransfer(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer,
                                            const ujoYqaKitBulkManifestEntry_t *entry, uint32_t blockIndex) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (client == nullptr || entry == nullptr || entry->idLength == 0) return kGone;
    const std::string words = entryWords(client, peer, *entry);
    if (words.empty()) return YQAKIT_STATUS_INVALID_PEER;
    return bulkCall(client, "bdcrequest " + words + " " + std::to_string(blockIndex));
}

int ujoYqaKit_bulkDataClientCompleteTransfer(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer,
                                             const ujoYqaKitBulkManifestEntry_t *entry, const uint8_t *checksum,
                                             uint8_t checksumLength) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (client == nullptr || entry == nullptr || entry->idLength == 0 || (checksumLength != 0 && checksum == nullptr))
        return kGone;
    const std::string words = entryWords(client, peer, *entry);
    if (words.empty()) return YQAKIT_STATUS_INVALID_PEER;
    std::string request = "bdccomplete " + words;
    if (checksumLength != 0) request += " " + port::yqakit::toHex(checksum, checksumLength);
    return bulkCall(client, request);
}

int ujoYqaKit_bulkDataClientStopTransfer(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer) {
    const ClientUse use(client);
    if (!use) return kGone;
    return simpleCall(client, peer, "bdcstop");
}

int ujoYqaKit_bulkDataServerStartTransfer(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, uint16_t category,
                                          const uint8_t *id, uint16_t idLength, uint32_t size, uint16_t blockSize,
                                          const uint8_t *metadata, uint16_t metadataLength) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (client == nullptr || id == nullptr || idLength == 0 || (metadataLength != 0 && metadata == nullptr))
        return kGone;
    ujoYqaKitBulkManifestEntry_t entry{};
    entry.category = category;
    entry.idLength = std::min<uint16_t>(idLength, sizeof entry.id);
    std::memcpy(entry.id, id, entry.idLength);
    const std::string words = entryWords(client, peer, entry);
    if (words.empty()) return YQAKIT_STATUS_INVALID_PEER;
    std::string request = "bdsinit " + words + " " + std::to_string(size) + " " + std::to_string(blockSize);
    if (metadataLength != 0) request += " " + port::yqakit::toHex(metadata, metadataLength);
    return bulkCall(client, request);
}

int ujoYqaKit_bulkDataServerTransferChunk(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, const uint8_t *data,
                                          uint32_t length) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (client == nullptr || data == nullptr || length == 0 || length > 0xFFFF) return kGone;
    uint16_t handle = 0;
    {
        std::lock_guard<std::mutex> lock(client->mutex);
        ujoYqaKitPeer *p = client->known(peer);
        if (p == nullptr) return YQAKIT_STATUS_INVALID_PEER;
        handle = p->handle;
    }
    return bulkCall(client, "bdschunk " + std::to_string(handle) + " " + port::yqakit::toHex(data, length));
}

int ujoYqaKit_bulkDataServerSendManifest(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, uint16_t category,
                                         const ujoYqaKitBulkManifestEntry_t *entries, uint16_t count) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (client == nullptr || entries == nullptr || count == 0) return kGone;
    uint16_t handle = 0;
    {
        std::lock_guard<std::mutex> lock(client->mutex);
        ujoYqaKitPeer *p = client->known(peer);
        if (p == nullptr) return YQAKIT_STATUS_INVALID_PEER;
        handle = p->handle;
    }
    std::string request = "bdsmanifest " + std::to_string(handle) + " " + std::to_string(category);
    for (uint16_t i = 0; i < count; ++i) {
        const ujoYqaKitBulkManifestEntry_t &e = entries[i];
        const uint16_t idLength = std::min<uint16_t>(e.idLength, sizeof e.id);
        const uint16_t metadataLength = std::min<uint16_t>(e.metadataLength, sizeof e.metadata);
        if (idLength == 0) return kGone;
        request += " " + port::yqakit::toHex(e.id, idLength) + " " +
                   (metadataLength > 0 ? port::yqakit::toHex(e.metadata, metadataLength) : std::string("-"));
    }
    return bulkCall(client, request);
}

int ujoYqaKit_bulkDataServerNotifyBulkData(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, uint16_t category,
                                           const uint8_t *id, uint16_t idLength) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (client == nullptr || id == nullptr || idLength == 0) return kGone;
    uint16_t handle = 0;
    {
        std::lock_guard<std::mutex> lock(client->mutex);
        ujoYqaKitPeer *p = client->known(peer);
        if (p == nullptr) return YQAKIT_STATUS_INVALID_PEER;
        handle = p->handle;
    }
    return bulkCall(client, "bdsnotify " + std::to_string(handle) + " " + bulkHeader(category, id, idLength));
}

}  // extern "C"

namespace {

// The fitness operations: their table (0 client, 1 common) and slot.
int fitnessCall(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, int table, int operation) {
    if (client == nullptr) return kGone;
    uint16_t handle = 0;
    {
        std::lock_guard<std::mutex> lock(client->mutex);
        ujoYqaKitPeer *p = client->known(peer);
        if (p == nullptr) return YQAKIT_STATUS_INVALID_PEER;
        handle = p->handle;
    }
    return bulkCall(client, "fitness " + std::to_string(table) + " " + std::to_string(operation) + " " +
                                std::to_string(handle));
}

}  // namespace

extern "C" {

int ujoYqaKit_diagnosticsGet(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, int) {
    const ClientUse use(client);
    if (!use) return kGone;
    return simpleCall(client, peer, "diagnostics get");
}

int ujoYqaKit_diagnosticsStop(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, int) {
    const ClientUse use(client);
    if (!use) return kGone;
    return simpleCall(client, peer, "diagnostics stop");
}

int ujoYqaKit_fitnessSetClient(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer) {
    const ClientUse use(client);
    if (!use) return kGone;
    return fitnessCall(client, peer, 1, 0);
}

int ujoYqaKit_fitnessClientGetData(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, const char *) {
    const ClientUse use(client);
    if (!use) return kGone;
    return fitnessCall(client, peer, 0, 0);
}

int ujoYqaKit_fitnessClientStopData(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer) {
    const ClientUse use(client);
    if (!use) return kGone;
    return fitnessCall(client, peer, 0, 1);
}

int ujoYqaKit_fitnessSyncSession(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, const uint8_t *sessionId,
                                 uint16_t sessionIdLength, uint32_t, int workoutState) {
    const ClientUse use(client);
    if (!use) return kGone;
    if ((sessionIdLength != 0 && sessionId == nullptr) || workoutState < 0 || workoutState > 3)
        return YQAKIT_STATUS_INVALID_PEER;
    return fitnessCall(client, peer, 1, 1);
}

int ujoYqaKit_fitnessClientStartLiveData(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, const uint32_t *categories,
                                         uint8_t count) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (count != 0 && categories == nullptr) return YQAKIT_STATUS_INVALID_PEER;
    return fitnessCall(client, peer, 0, 2);
}

int ujoYqaKit_fitnessStopLiveData(ujoYqaKitClient_t *client, ujoYqaKitPeer_t *peer, const uint32_t *categories,
                                  uint8_t count) {
    const ClientUse use(client);
    if (!use) return kGone;
    if (count != 0 && categories == nullptr) return YQAKIT_STATUS_INVALID_PEER;
    return fitnessCall(client, peer, 1, 3);
}

}  // extern "C"
