// The host's kit socket with arbitrary lines from a client, over a stack
// that accepts every call.
#include "port/yqagw/kit_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

namespace {

// A constant id is enough because each input serves a single connection.
int registerClient(uint8_t *id) {
    *id = 1;
    return 0;
}
int ok8(uint8_t) { return 0; }
int connectDevice(uint8_t, uint16_t) { return 0; }
// Offers one device if the caller has room for it. The fill has no zero byte, so text fields in
// the record carry no terminator.
int devices(uint8_t *buffer, int count) {
    if (count < 1) return 0;
    std::memset(buffer, 0x41, YQA_PUBLIC_DEVICE_SIZE);
    return 1;
}
// Any handle is found; the fill differs from the 0x41 of the list, which keeps the two sources
// apart in replies.
int device(uint16_t, uint8_t *buffer) {
    std::memset(buffer, 0x42, YQA_PUBLIC_DEVICE_SIZE);
    return 0;
}
// Reads the first payload byte when the length promises one, so a pointer that does not match its
// length can show up here. An empty message leaves bytes untouched and gives sequence 0.
int sendData(uint8_t, const ujoYqaDataMessage_t *message, uint8_t *sequence) {
    *sequence = message->length > 0 ? message->bytes[0] : 0;
    return 0;
}
int available(uint8_t, const uint8_t *, uint16_t, const uint8_t *) { return 0; }
int category(uint8_t, uint16_t) { return 0; }
int customSend(uint8_t, uint16_t, uint16_t, uint16_t length, const uint8_t *bytes, uint8_t, uint8_t *sequence) {
    *sequence = length > 0 ? bytes[0] : 0;
    return 0;
}

int pairingClient(uint8_t, uint16_t) { return 0; }
int pairingSend(uint8_t, uint16_t, const ujoYqaCloudPairingMsg_t *) { return 0; }

// Slots not assigned here, such as init, stay null from the empty braces, so a call through one
// would crash. The other table builders work the same way.
ujoYqaCloudPairingInterfaces_t pairing() {
    ujoYqaCloudPairingInterfaces_t p{};
    p.setClient = pairingClient;
    p.sendMsg = pairingSend;
    return p;
}

int startDiscovery(uint8_t, uint8_t, const ujoYqaDiscoveryFilter_t *) { return 0; }
// Lets the input pick the outcome by its first character: "0a" gives handle 0, "a0" gives 5. The
// hash must not be null.
uint16_t handleOf(const char *hash) { return hash[0] == '0' ? 0 : 5; }

ujoYqaDiscoveryInterfaces_t discovery() {
    ujoYqaDiscoveryInterfaces_t d{};
    d.startDiscovery = startDiscovery;
    d.stopDiscovery = ok8;
    d.getDeviceHandle = handleOf;
    return d;
}

int firmwareInformation(uint8_t, uint16_t) { return 0; }
int startComponent(uint8_t, uint16_t, const ujoYqaFwTransfer_t *) { return 0; }
int updateComponent(uint8_t, uint16_t, const ujoYqaFwTransfer_t *chunk, uint8_t *sequence) {
    *sequence = chunk->length > 0 ? chunk->bytes[0] : 0;
    return 0;
}
int commit(uint8_t, uint16_t, const ujoYqaFwInfo_t *, uint8_t) { return 0; }
int preferences(uint8_t, uint16_t, const ujoYqaFwInfo_t *, const uint8_t *, uint16_t) { return 0; }

ujoYqaFirmwareInterfaces_t firmware() {
    ujoYqaFirmwareInterfaces_t f{};
    f.getFirmwareInformation = firmwareInformation;
    f.startComponentUpdate = startComponent;
    f.updateComponent = updateComponent;
    f.commitFirmware = commit;
    f.updatePreferences = preferences;
    return f;
}

int addEntry(uint8_t, const ujoYqaBulkEntry_t *) { return 0; }
int removeEntry(uint8_t, const ujoYqaBulkHeader_t *) { return 0; }
int notifyBulk(uint8_t, uint16_t, const ujoYqaBulkHeader_t *) { return 0; }

ujoYqaBulkDataServerInterfaces_t bulk() {
    ujoYqaBulkDataServerInterfaces_t b{};
    b.addManifestEntry = addEntry;
    b.removeManifestEntry = removeEntry;
    b.notifyBulkData = notifyBulk;
    b.initTransfer = [](uint8_t, uint16_t, const ujoYqaBulkHeader_t *, uint32_t, uint16_t, uint16_t,
                        const uint8_t *) { return 0; };
    b.startTransfer = [](uint16_t, uint32_t, const uint8_t *) { return 0; };
    return b;
}

int getManifest(uint8_t, uint16_t, uint32_t, const ujoYqaBulkHeader_t *) { return 0; }

ujoYqaBulkDataClientInterfaces_t bulkClient() {
    ujoYqaBulkDataClientInterfaces_t b{};
    b.getManifest = getManifest;
    b.requestTransfer = [](uint8_t, uint16_t, const ujoYqaBulkHeader_t *, uint32_t, uint8_t) { return 0; };
    b.completeTransfer = [](uint8_t, uint16_t, const ujoYqaBulkHeader_t *, uint8_t, const uint8_t *) { return 0; };
    // Reused because stopBulkData takes the same client and device pair.
    b.stopBulkData = connectDevice;
    return b;
}

ujoYqaCustomCommandInterfaces_t custom() {
    ujoYqaCustomCommandInterfaces_t c{};
    c.subscribe = category;
    c.unsubscribe = category;
    c.sendCommand = customSend;
    return c;
}

ujoYqaStackInterfaces_t stack() {
    ujoYqaStackInterfaces_t s{};
    s.stackRegisterClient = registerClient;
    s.stackDeregisterClient = ok8;
    s.stackGetDevices = devices;
    s.stackGetDevice = device;
    s.stackConnectDevice = connectDevice;
    s.stackDisconnectDevice = connectDevice;
    s.stackSendData = sendData;
    s.stackDeviceAvailable = available;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The tables are static because the server keeps references to them; they hold no state, so
    // sharing them between inputs carries nothing over.
    static const ujoYqaStackInterfaces_t table = stack();
    static const ujoYqaCustomCommandInterfaces_t commands = custom();
    static const ujoYqaCloudPairingInterfaces_t relay = pairing();
    static const ujoYqaDiscoveryInterfaces_t scan = discovery();
    static const ujoYqaFirmwareInterfaces_t update = firmware();
    static const ujoYqaBulkDataServerInterfaces_t bulkServer = bulk();
    static const ujoYqaBulkDataClientInterfaces_t bulkReader = bulkClient();
    // Only the first slot is filled, answering 2 (unsupported); this one table stands for both
    // fitness modules.
    static const ujoYqaDisabledInterfaces_t disabled = {{[](const void *) { return 2; }, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr}};
    int fds[2];
    // Without a socket pair the input is skipped, not reported as a failure.
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    port::yqagw::KitServer server(table, commands, relay, scan, update, bulkServer, bulkReader, disabled,
                                  disabled);
    // The client needs its own thread because serve() occupies this one; sending a large input
    // before serving could block on a full socket buffer with nobody reading.
    std::thread client([&] {
        size_t done = 0;
        while (done < size) {
            // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a server
            // that has already closed into an error return, where SIGPIPE would end the process.
            const ssize_t n = send(fds[0], data + done, size - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // Closes only the sending direction, so the server sees the end of input while its replies
        // can still be read.
        shutdown(fds[0], SHUT_WR);
        char sink[4096];
        // Drains the replies so the server cannot block on a full buffer; the loop ends once
        // serve() closes its end.
        while (read(fds[0], sink, sizeof sink) > 0) {
        }
    });
    server.serve(fds[1]);  // closes its end
    // The join comes before the close because the thread still uses fds[0] until its read loop
    // ends.
    client.join();
    close(fds[0]);
    return 0;
}
