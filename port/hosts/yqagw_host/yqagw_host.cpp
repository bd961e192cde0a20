// yqagw_host: the service host that loads the accessory gateway stack. It
// supplies the stack's dispatcher (one dispatcher thread), its event
// callback and loopback transports: accessories (simulators) connect to the
// links socket, one Unix stream socket per link, and introduce themselves
// with a hello naming the transport kind, address and MTU.
// Kit clients (port/yqakit) connect to the kit socket: each connection is
// one client of the stack.
//   yqagw_host [--library <path>] [--links <device path>] [--kit <device path>] [--script <file>]
// The script sets adapter states and offers accessories, one command a line:
//   adapter <kind> <0|1>
//   offer <kind> <aa:bb:cc:dd:ee:ff> [<beacon hex>]
//   connect <device handle>      (the host's client connects the device)
//   scan                         (the host's client starts discovery)
//   advert <kind> <aa:bb:cc:dd:ee:ff> <signal> <advertisement hex>
// The host registers one client of its own and prints what it sees:
//   ready devices=<count> (both sockets served), state <handle> <state> <status>, data <handle> <stream> <length>,
//   discovered <hash>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "port/port_path.h"
#include "port/yqagw/host_dispatcher.h"
#include "port/yqagw/kit_server.h"
#include "port/yqagw/loopback.h"
#include "ujo_yqagw.h"

namespace {

using Address = std::array<uint8_t, 6>;
using Bytes = std::vector<uint8_t>;

constexpr const char *kDefaultLibrary = "libujo_yqagw.so";
constexpr const char *kDefaultLinks = "/dev/socket/yqagw_links";
constexpr const char *kDefaultKit = "/dev/socket/yqakit";
constexpr uint32_t kQueueLength = 65536;
constexpr int kBacklog = 16;

// The tables that loadStack fetches from the library. Only dispatcherOps comes from the host
// itself, and it is handed to the stack in main.
struct Stack {
    const ujoYqaStackInterfaces_t *stack = nullptr;
    const ujoYqaDiscoveryInterfaces_t *discovery = nullptr;
    const ujoYqaCustomCommandInterfaces_t *custom = nullptr;
    const ujoYqaCloudPairingInterfaces_t *pairing = nullptr;
    const ujoYqaFirmwareInterfaces_t *firmware = nullptr;
    const ujoYqaBulkDataServerInterfaces_t *bulk = nullptr;
    const ujoYqaBulkDataClientInterfaces_t *bulkClient = nullptr;
    const ujoYqaDisabledInterfaces_t *fitnessClient = nullptr;
    const ujoYqaDisabledInterfaces_t *fitnessCommon = nullptr;
    const ujoYqaTransportInterfaces_t *transport = nullptr;
    const ujoYqaDispatcherInterfaces_t *dispatcher = nullptr;
    void *(*memAlloc)(size_t) = nullptr;
    const ujoYqaDispatcherOps_t *dispatcherOps = port::yqagw::hostDispatcherOperations();
};
// Filled in main before a dispatcher, link or kit thread is started, and only read after that.
Stack g_lib;
// onStop writes to the second end and main polls the first, so a signal becomes an ordinary poll
// event.
int g_stopPipe[2] = {-1, -1};
// The handle of the host's own client. Events for other clients still go to the kit server but are
// not printed.
uint8_t g_client = 0;
// Null until main has built the server, so the callbacks test it first.
port::yqagw::KitServer *g_kit = nullptr;

// Messages come from the stack's dispatcher table, and go back through the
// operations' release when they cannot be posted.
void hostRelease(ujoYqaDispatcherMsg_t *message) { g_lib.dispatcherOps->release(message); }

// Fills a message from the stack's table and posts it; false when there is no message, no memory
// or no room for it. With non-empty data the value passed in is replaced by the data's size, so a
// further number has to travel in argument, as an advert's signal does.
bool postToStack(uint32_t event, uint8_t kind, const Address &address, uint16_t value, const Bytes *data = nullptr,
                 uint16_t argument = 0) {
    ujoYqaDispatcherMsg_t *m = g_lib.dispatcher->getMsg();
    if (m == nullptr) return false;
    m->transport = kind;
    std::memcpy(m->address, address.data(), address.size());
    m->value = value;
    m->argument = argument;
    if (data != nullptr && !data->empty()) {
        // The message gets a copy of its own, because the caller's vector may be gone by the time
        // the dispatcher thread handles it. The library's allocator is used since dataOwned hands
        // the buffer over with the message.
        m->data = g_lib.memAlloc(data->size());
        if (m->data == nullptr) {
            hostRelease(m);
            return false;
        }
        std::memcpy(m->data, data->data(), data->size());
        m->value = static_cast<uint16_t>(data->size());
        m->dataOwned = 1;
    }
    return g_lib.dispatcher->post(event, m) == 0;
}

// The accessories advertising nearby (the script's advert lines): each scan
// that starts sees them again.
struct Advert {
    uint8_t kind;
    Address address;
    Bytes data;
    int16_t signal;
};
// Guards g_adverts: the script appends to it on the main thread while a discovery command may be
// replaying it.
std::mutex g_advertsMutex;
std::vector<Advert> g_adverts;

// The signal crosses as its 16-bit pattern: -60 travels as 65476.
bool postAdvert(const Advert &a) {
    return postToStack(YQA_DISPATCH_DISCOVERED, a.kind, a.address, 0, &a.data,
                       static_cast<uint16_t>(a.signal));
}

// Posts a fresh message for each remembered advert of this kind, in script order. The list itself
// is kept, so the next scan finds it unchanged.
void replayAdverts(uint8_t kind) {
    std::lock_guard<std::mutex> lock(g_advertsMutex);
    for (const Advert &a : g_adverts)
        if (a.kind == kind) postAdvert(a);
}

// ---- loopback links -----------------------------------------------------

struct Link {
    // Owned by the serveLink thread that accepted it, which alone closes it. Other code only
    // writes to it or shuts it down.
    int fd = -1;
    uint16_t mtu = 0;
    // False from the hello until the stack asks for the connection, and again once the stack has
    // disconnected it.
    bool connected = false;
};
using LinkKey = std::pair<uint8_t, Address>;

// Guards both maps together. A connect command either finds the link or leaves a request that the
// arriving link finds; with separate locks the two could miss each other.
std::mutex g_linksMutex;
// Keyed by transport kind and address, so one address may have a link on each kind.
std::map<LinkKey, Link> g_links;
std::map<LinkKey, uint32_t> g_pending;  // connect requests waiting for their link

// Under g_linksMutex, so that nothing the link delivers is posted before
// its connection (connections are rare: the queue has room for them).
void connectLink(const LinkKey &key, Link &link) {
    link.connected = true;
    // An empty packet, 00 00 on the wire, tells the accessory that it is connected. It goes out
    // before the stack hears of the connection, so it precedes the packets the stack sends in
    // answer.
    port::yqagw::writePacket(link.fd, nullptr, 0);
    // The connection is posted before its MTU, so the stack knows the device when the MTU message
    // comes.
    postToStack(YQA_DISPATCH_CONNECTION_STATE, key.first, key.second, 1);
    postToStack(YQA_DISPATCH_MTU_CHANGED, key.first, key.second, link.mtu);
}

// The stack calls this for the transport kinds registered in main. The context is no address but
// the kind itself, cast to a pointer. Commands not handled here are answered with 0, and -1 is
// returned only for a send that failed.
int transportCommand(uint32_t command, void *context, const void *arguments) {
    const auto kind = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(context));
    // Connect and disconnect share this command and differ only in the mode.
    if (command == YQA_TRANSPORT_CMD_CONNECT) {
        const auto *a = static_cast<const ujoYqaConnectArgs_t *>(arguments);
        LinkKey key{kind, {}};
        std::memcpy(key.second.data(), a->address, 6);
        std::lock_guard<std::mutex> lock(g_linksMutex);
        auto link = g_links.find(key);
        if (a->mode == YQA_CONNECT_MODE_DISCONNECT) {
            // Also cancels a request still waiting for its link, so an accessory that arrives
            // later is not connected on its behalf.
            g_pending.erase(key);
            if (link != g_links.end() && link->second.connected) {
                // Cleared before the shutdown, so that serveLink, when it leaves its loop, does
                // not post the disconnection a second time.
                link->second.connected = false;
                postToStack(YQA_DISPATCH_CONNECTION_STATE, kind, key.second, 0);
                // Shutdown wakes the link's blocked read with an end of stream but leaves the
                // descriptor open; serveLink then erases the link and closes it.
                shutdown(link->second.fd, SHUT_RDWR);
            }
            return 0;
        }
        // No accessory with this address yet: the request is kept, and serveLink completes it
        // after the hello. The stack gets 0 now and learns of the connection from the later
        // message.
        if (link == g_links.end()) {
            g_pending[key] = a->mode;
            return 0;
        }
        // Connecting a link that is already connected posts nothing, so the stack sees one
        // connection message per connection.
        if (!link->second.connected) connectLink(key, link->second);
        return 0;
    }
    if (command == YQA_TRANSPORT_CMD_DISCOVERY) {
        const auto *a = static_cast<const ujoYqaDiscoveryArgs_t *>(arguments);
        // Only a flag of 1 starts a replay; another value, or a missing flag, changes nothing
        // here.
        if (a != nullptr && a->flag != nullptr && *a->flag == 1) replayAdverts(kind);
        return 0;
    }
    if (command == YQA_TRANSPORT_CMD_SEND) {
        const auto *a = static_cast<const ujoYqaSendArgs_t *>(arguments);
        LinkKey key{kind, {}};
        std::memcpy(key.second.data(), a->address, 6);
        int fd = -1;
        {
            std::lock_guard<std::mutex> lock(g_linksMutex);
            auto link = g_links.find(key);
            // A packet for an absent or unconnected link is refused at once and not kept for
            // later.
            if (link == g_links.end() || !link->second.connected) return -1;
            fd = link->second.fd;
        }
        if (!port::yqagw::writePacket(fd, a->packet, a->length)) return -1;
        // Posted once the whole frame has been handed to the socket, which does not mean that the
        // accessory has read it.
        postToStack(YQA_DISPATCH_DATA_SENT, kind, key.second, 0);
        return 0;
    }
    return 0;
}

// Runs on a detached thread of its own for each accepted accessory: hello, registration, then
// packets until the stream ends. It owns fd and closes it on every way out.
void serveLink(int fd) {
    port::yqagw::PacketReader reader(fd);
    Bytes packet;
    port::yqagw::Hello hello;
    // The first packet has to be the hello, since kind and address in it decide under which key
    // the link is kept. The read waits without a time limit, which holds up this thread alone.
    if (!reader.next(packet) || !port::yqagw::decodeHello(packet, hello)) {
        fprintf(stderr, "yqagw_host: a link without a valid hello\n");
        close(fd);
        return;
    }
    const LinkKey key{hello.kind, hello.address};
    {
        std::lock_guard<std::mutex> lock(g_linksMutex);
        // The earlier link keeps the address and the newcomer is closed. Replacing the entry would
        // leave the first thread working on a link that is not its own.
        if (g_links.count(key) != 0) {
            fprintf(stderr, "yqagw_host: a second link for one address\n");
            close(fd);
            return;
        }
        // Registering the link and looking for a waiting request happen under one lock, so a
        // connect command cannot slip in between them.
        Link &link = g_links[key];
        link.fd = fd;
        link.mtu = hello.mtu;
        // Without a waiting request the link stays registered but unconnected until
        // transportCommand is asked to connect it.
        if (g_pending.erase(key) != 0) connectLink(key, link);
    }
    // Ends when the accessory closes, on a read error, or after the shutdown made for a
    // disconnect.
    while (reader.next(packet)) {
        bool connected = false;
        {
            std::lock_guard<std::mutex> lock(g_linksMutex);
            // Read anew for each packet, because the stack may connect or disconnect in the
            // meantime. What arrives while the link is unconnected is read and dropped.
            connected = g_links[key].connected;
        }
        // Posted without the lock: the post may wait for room while the
        // dispatcher thread needs the lock for a transport command.
        if (connected) postToStack(YQA_DISPATCH_DATA_RECEIVED, key.first, key.second, 0, &packet);
    }
    std::lock_guard<std::mutex> lock(g_linksMutex);
    // Only a link that the accessory ended is still marked connected here. For one the stack
    // disconnected, transportCommand has posted this state already.
    if (g_links[key].connected) postToStack(YQA_DISPATCH_CONNECTION_STATE, key.first, key.second, 0);
    // Frees the key, so the same accessory can come back with a new socket and a new hello.
    g_links.erase(key);
    close(fd);
}

// ---- the host's client ----------------------------------------------------

void onEvent(const ujoYqaEvent_t *event) {
    // The kit server gets every event, whichever client it is for. The client tests below limit
    // only what is printed.
    if (g_kit != nullptr) g_kit->onEvent(*event);
    if (event->id == YQA_EVENT_DEVICE_STATE) {
        const auto *d = static_cast<const ujoYqaDeviceStateEvent_t *>(event->data);
        if (d->client != g_client) return;
        // The handle is put together from two bytes, low byte first: 0x01 0x02 gives 513.
        printf("state %d %u %u\n", d->device[0] | d->device[1] << 8, d->state, d->status);
    } else if (event->id == YQA_EVENT_DATA_RECEIVED) {
        const auto *d = static_cast<const ujoYqaDataReceivedEvent_t *>(event->data);
        if (d->client != g_client) return;
        printf("data %d %u %u\n", d->message->device, d->message->stream, d->message->length);
    } else {
        return;
    }
    // Output to a pipe is held back in blocks; the flush lets a reader see each line as it
    // happens.
    fflush(stdout);
}

// The init calls in main take a bare function without an object, so this and the similar callbacks
// below reach the server through g_kit.
void onCustomCommand(const ujoYqaEvent_t *event) {
    if (g_kit != nullptr) g_kit->onCustomCommandEvent(*event);
}

void onCloudPairing(const ujoYqaEvent_t *event) {
    if (g_kit != nullptr) g_kit->onCloudPairingEvent(*event);
}

void onFirmware(const ujoYqaEvent_t *event) {
    if (g_kit != nullptr) g_kit->onFirmwareEvent(*event);
}

void onBulkServer(const ujoYqaEvent_t *event) {
    if (g_kit != nullptr) g_kit->onBulkServerEvent(*event);
}

void onBulkClient(const ujoYqaEvent_t *event) {
    if (g_kit != nullptr) g_kit->onBulkClientEvent(*event);
}

void onDiscovered(const ujoYqaEvent_t *event) {
    const auto *d = static_cast<const ujoYqaDiscoveredEvent_t *>(event->data);
    if (g_kit != nullptr) g_kit->onDiscoveredEvent(*d);
    if (d->client != g_client) return;
    // The hash is the 26 bytes at offset 44 of the device record. They are copied with a fixed
    // length, so no terminating zero is needed in the record.
    const std::string hash(reinterpret_cast<const char *>(d->device + 44), 26);
    printf("discovered %s\n", hash.c_str());
    fflush(stdout);
}

// Reads six hexadecimal numbers of at most two digits with colons between them; in
// aa:bb:cc:dd:ee:ff, 0xaa becomes out[0]. out is left untouched unless all six are read.
bool parseAddress(const std::string &text, Address &out) {
    unsigned b[6];
    if (sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) return false;
    for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(b[i]);
    return true;
}

// Two digits make one byte: 0aff gives 0x0a and 0xff. An odd length is refused, while an empty
// text succeeds with no bytes, so a caller that needs data checks for that. After false, out may
// hold the pairs before the bad one.
bool parseHex(const std::string &text, Bytes &out) {
    if (text.size() % 2 != 0) return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        char *end = nullptr;
        const std::string pair = text.substr(i, 2);
        const long value = strtol(pair.c_str(), &end, 16);
        // strtol stops at the first character that is no digit, so a pair such as 0g ends one
        // character early and is refused.
        if (end != pair.c_str() + 2) return false;
        out.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

// False (with the line named) at the first command it cannot run.
bool runScript(const std::string &file) {
    std::ifstream in(file);
    if (!in) {
        fprintf(stderr, "yqagw_host: cannot read %s\n", file.c_str());
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string command, address, beacon;
        int kind = -1;
        // Blank lines and lines whose first word begins with # are passed over.
        if (!(words >> command) || command[0] == '#') continue;
        // The second word is read the same way for every command: it is the transport kind for
        // most, the device handle for connect, and not used for scan. If it is no number the
        // stream stays failed, so the later reads from this line fail too and the line is refused.
        words >> kind;
        if (command == "scan") {
            if (g_lib.discovery->startDiscovery(g_client, 0, nullptr) == 0) continue;
            fprintf(stderr, "yqagw_host: script line refused: %s\n", line.c_str());
            return false;
        }
        if (command == "connect") {
            // Here the number is a device handle from 1 to 254, so the transport range checked
            // below does not apply.
            if (kind > 0 && kind < 255 && g_lib.stack->stackConnectDevice(g_client, static_cast<uint16_t>(kind)) == 0)
                continue;
            fprintf(stderr, "yqagw_host: script line refused: %s\n", line.c_str());
            return false;
        }
        // The same range of kinds for which main registers a transport.
        bool ok = kind >= 0 && kind <= YQA_TRANSPORT_USB;
        if (ok && command == "adapter") {
            int up = -1;
            ok = static_cast<bool>(words >> up) && (up == 0 || up == 1);
            if (ok) postToStack(YQA_DISPATCH_ADAPTER_STATE, static_cast<uint8_t>(kind), {}, static_cast<uint16_t>(up));
        } else if (ok && command == "advert") {
            Address a{};
            Bytes data;
            int signal = 0;
            // The signal must fit a signed byte, -128 to 127, and at least one byte of
            // advertisement is required.
            ok = static_cast<bool>(words >> address >> signal >> beacon) && parseAddress(address, a) &&
                 parseHex(beacon, data) && !data.empty() && signal >= -128 && signal <= 127;
            if (ok) {
                const Advert advert{static_cast<uint8_t>(kind), a, data, static_cast<int16_t>(signal)};
                // Posted at once for a scan that is already running, and then remembered for the
                // scans that start later.
                ok = postAdvert(advert);
                std::lock_guard<std::mutex> lock(g_advertsMutex);
                g_adverts.push_back(advert);
            }
        } else if (ok && command == "offer") {
            Address a{};
            Bytes data;
            ok = static_cast<bool>(words >> address) && parseAddress(address, a);
            // The beacon may be left out; the stack then gets a size of 0 and a null pointer.
            if (ok && words >> beacon) ok = parseHex(beacon, data);
            ok = ok && g_lib.stack->stackDeviceAvailable(static_cast<uint8_t>(kind), a.data(),
                                                         static_cast<uint16_t>(data.size()),
                                                         data.empty() ? nullptr : data.data()) == 0;
        } else {
            ok = false;
        }
        if (!ok) {
            fprintf(stderr, "yqagw_host: script line refused: %s\n", line.c_str());
            return false;
        }
    }
    return true;
}

// Gives a listening Unix stream socket at the path, or -1 with nothing left open.
int listenOn(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero, which the zeroed addr supplies: of the
    // 108 bytes Linux has here, 107 can be used.
    if (path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A socket file left by an earlier run would make bind fail with EADDRINUSE.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, kBacklog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool loadStack(const std::string &library) {
    // The handle is not closed on purpose of use: the tables and functions kept in g_lib lie
    // inside the loaded library. RTLD_NOW makes an unresolved function fail here and not at its
    // first call.
    void *handle = dlopen(library.c_str(), RTLD_NOW);
    if (handle == nullptr) {
        fprintf(stderr, "yqagw_host: %s\n", dlerror());
        return false;
    }
    using Getter = const void *(*)();
    // Each named function takes nothing and returns the address of its table. A missing symbol
    // gives null, which the one test at the end catches.
    auto get = [&](const char *name) -> const void * {
        auto getter = reinterpret_cast<Getter>(dlsym(handle, name));
        return getter != nullptr ? getter() : nullptr;
    };
    g_lib.stack = static_cast<const ujoYqaStackInterfaces_t *>(get("ujoYqaStk_getStackInterfaces"));
    g_lib.transport = static_cast<const ujoYqaTransportInterfaces_t *>(get("ujoYqaStk_getTransportInterfaces"));
    g_lib.dispatcher = static_cast<const ujoYqaDispatcherInterfaces_t *>(get("ujoYqaStk_getDispatcherInterfaces"));
    g_lib.discovery = static_cast<const ujoYqaDiscoveryInterfaces_t *>(get("ujoYqaStk_getDiscoveryInterfaces"));
    g_lib.custom = static_cast<const ujoYqaCustomCommandInterfaces_t *>(get("ujoYqaStk_getCustomCommandInterfaces"));
    g_lib.pairing = static_cast<const ujoYqaCloudPairingInterfaces_t *>(get("ujoYqaStk_getCloudPairingInterfaces"));
    g_lib.firmware = static_cast<const ujoYqaFirmwareInterfaces_t *>(get("ujoYqaStk_getFirmwareInterfaces"));
    g_lib.bulk = static_cast<const ujoYqaBulkDataServerInterfaces_t *>(get("ujoYqaStk_getBulkDataServerInterfaces"));
    g_lib.bulkClient =
        static_cast<const ujoYqaBulkDataClientInterfaces_t *>(get("ujoYqaStk_getBulkDataClientInterfaces"));
    g_lib.fitnessClient = static_cast<const ujoYqaDisabledInterfaces_t *>(get("ujoYqaStk_getFitnessClientInterfaces"));
    g_lib.fitnessCommon = static_cast<const ujoYqaDisabledInterfaces_t *>(get("ujoYqaStk_getFitnessCommonInterfaces"));
    // This symbol is the allocator itself, not a getter, so it is taken without being called.
    g_lib.memAlloc = reinterpret_cast<void *(*)(size_t)>(dlsym(handle, "osMemAlloc"));
    // All tables are required, because main dereferences them without further tests.
    return g_lib.stack != nullptr && g_lib.transport != nullptr && g_lib.dispatcher != nullptr &&
           g_lib.discovery != nullptr && g_lib.custom != nullptr && g_lib.pairing != nullptr && g_lib.firmware != nullptr && g_lib.bulk != nullptr && g_lib.bulkClient != nullptr && g_lib.fitnessClient != nullptr &&
           g_lib.fitnessCommon != nullptr &&
           g_lib.memAlloc != nullptr;
}

void onStop(int) {
    const char byte = 1;
    // write() is among the calls allowed in a signal handler, which printf or a mutex is not. The
    // byte only makes the pipe readable; its value is not looked at.
    ssize_t ignored = write(g_stopPipe[1], &byte, 1);
    (void)ignored;
}

}  // namespace

int main(int argc, char **argv) {
    std::string library = kDefaultLibrary, links = kDefaultLinks, kit = kDefaultKit, script;
    // Options come in pairs of name and value, so the index moves by two.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--library") library = argv[i + 1];
        else if (option == "--links") links = argv[i + 1];
        else if (option == "--kit") kit = argv[i + 1];
        else if (option == "--script") script = argv[i + 1];
        else {
            fprintf(stderr, "usage: yqagw_host [--library <path>] [--links <device path>] [--kit <device path>] "
                    "[--script <file>]\n");
            return 2;
        }
    }
    // Writing to a peer that has closed would otherwise end the whole process; with the signal
    // ignored, write fails and writePacket returns false.
    signal(SIGPIPE, SIG_IGN);
    // The pipe has to exist before the handlers below are installed, since onStop writes to it.
    if (pipe(g_stopPipe) != 0 || !loadStack(library)) return 1;
    signal(SIGTERM, onStop);
    signal(SIGINT, onStop);

    // The dispatcher and its operations are in place before stackInit, so whatever is posted from
    // then on has a queue to go to.
    if (!port::yqagw::startHostDispatcher(kQueueLength)) {
        fprintf(stderr, "yqagw_host: no dispatcher\n");
        return 1;
    }
    g_lib.dispatcher->setOperations(g_lib.dispatcherOps);
    // The constructor takes references made from the g_lib pointers, which is why loadStack must
    // have found every table.
    static port::yqagw::KitServer kitServer(*g_lib.stack, *g_lib.custom, *g_lib.pairing, *g_lib.discovery,
                                            *g_lib.firmware, *g_lib.bulk,
                                            *g_lib.bulkClient, *g_lib.fitnessClient, *g_lib.fitnessCommon);
    // Set before stackInit installs onEvent, so that the first events reach the server too.
    g_kit = &kitServer;
    g_lib.stack->stackInit(onEvent, 0);
    // The loop variable is pointer-sized because the kind itself is passed as the context, which
    // transportCommand casts back.
    for (uintptr_t kind = 0; kind <= YQA_TRANSPORT_USB; ++kind)
        g_lib.transport->transportInit(static_cast<uint8_t>(kind), transportCommand, reinterpret_cast<void *>(kind));
    // Fills g_client, which the script's scan and connect commands pass to the stack.
    g_lib.stack->stackRegisterClient(&g_client);
    g_lib.discovery->init(onDiscovered, 0);
    g_lib.custom->init(onCustomCommand, 0);
    g_lib.pairing->init(onCloudPairing, 0);
    g_lib.firmware->init(onFirmware, 0);
    g_lib.bulkClient->init(onBulkClient, 0);
    g_lib.bulk->init(onBulkServer, 0);

    const std::string linksPath = port::path(links);
    const int listenFd = listenOn(linksPath);
    if (listenFd < 0) {
        fprintf(stderr, "yqagw_host: cannot serve %s\n", linksPath.c_str());
        return 1;
    }
    const std::string kitPath = port::path(kit);
    const int kitFd = listenOn(kitPath);
    if (kitFd < 0) {
        fprintf(stderr, "yqagw_host: cannot serve %s\n", kitPath.c_str());
        return 1;
    }
    // Both sockets already listen, but nothing is accepted until the loop below: peers that
    // connect during the script wait in the backlog. A connect request handled meanwhile finds no
    // link and waits in g_pending.
    if (!script.empty() && !runScript(script)) return 2;
    // Printed after the script, so this line also says that its commands were accepted.
    printf("ready devices=%d\n", g_lib.stack->stackGetDeviceCount());
    fflush(stdout);

    for (;;) {
        pollfd fds[3] = {{listenFd, POLLIN, 0}, {kitFd, POLLIN, 0}, {g_stopPipe[0], POLLIN, 0}};
        // A signal interrupts poll with an error; the next round then finds the stop pipe
        // readable.
        if (poll(fds, 3, -1) < 0) continue;
        if (fds[2].revents != 0) break;
        if ((fds[0].revents & POLLIN) != 0) {
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            // From here the new thread owns fd. It is detached, so a slow accessory does not hold
            // up the accepting of others.
            if (fd >= 0) std::thread(serveLink, fd).detach();
        }
        if ((fds[1].revents & POLLIN) != 0) {
            const int fd = accept4(kitFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) std::thread([fd] { g_kit->serve(fd); }).detach();
        }
    }
    // Link threads may still be inside the stack: end without unwinding.
    fflush(stdout);
    // _exit runs no cleanup, so the flush above and the removal of the socket files are done by
    // hand.
    unlink(linksPath.c_str());
    unlink(kitPath.c_str());
    // A normal return would destroy the static server and the maps while detached threads still
    // use them.
    _exit(0);
}
