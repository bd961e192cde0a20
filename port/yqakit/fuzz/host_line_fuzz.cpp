// The kit client reading arbitrary host lines: a stand-in host answers each
// call with the next input line (after one more input line sent as it is,
// an event or garbage), so answers, peer records, events and their
// callbacks all meet hostile text.
#include "port/yqakit/wire.h"
#include "ujo_yqakit.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// mkdtemp replaces the X's in place, so this must be a writable array, and it names a real folder
// only after listenAtKitSocket has run.
char folder[] = "/tmp/yqakitfuzzXXXXXX";

// The private device folder goes when the run ends.
void removeFolder() {
    // From the inside out: rmdir removes only empty directories, so the socket goes first and the
    // top folder last.
    unlink((std::string(folder) + port::yqakit::kDefaultSocket).c_str());
    rmdir((std::string(folder) + "/dev/socket").c_str());
    rmdir((std::string(folder) + "/dev").c_str());
    rmdir(folder);
}

// Runs once per process. Any failure to create the folder or to listen aborts, so that a broken
// setup does not pass for a run that found nothing.
int listenAtKitSocket() {
    if (mkdtemp(folder) == nullptr) abort();
    // Registered after mkdtemp, when the folder has its final name.
    atexit(removeFolder);
    // Set before the first client is created, as the socket lies under this private folder and not
    // at the system path.
    setenv("PORT_ROOT", folder, 1);
    const std::string dir = std::string(folder) + "/dev/socket";
    mkdir((std::string(folder) + "/dev").c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = std::string(folder) + port::yqakit::kDefaultSocket;
    // The terminator is not copied but is there, as the address starts zeroed. The path is 21 + 18
    // = 39 characters, well inside sun_path.
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) abort();
    return fd;
}

// Splits at newlines and keeps empty lines: "a\n\nb" gives "a", "" and "b". Other bytes, NUL
// included, stay in the line.
std::vector<std::string> lines(const uint8_t *data, size_t size) {
    std::vector<std::string> out;
    std::string line;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != '\n') {
            line += static_cast<char>(data[i]);
            continue;
        }
        out.push_back(line);
        line.clear();
    }
    // Added even when empty, so the result has at least one line, and input ending in a newline
    // yields an empty last one.
    out.push_back(line);
    return out;
}

// Answers every call so that no call waits for ever: an answer needs a status word.
void serve(int fd, const std::vector<std::string> &input) {
    port::yqakit::LineReader reader(fd);
    size_t next = 0;
    // Once the input is used up this gives empty strings, so a short input can still serve any
    // number of calls.
    auto take = [&] { return next < input.size() ? input[next++] : std::string(); };
    // The host speaks first, with a fixed line that uses up no input. A failed write means the
    // client has already gone.
    if (!port::yqakit::writeLine(fd, "! registered 1")) return;
    // Ends when the client closes its socket, which is what lets the host thread finish.
    for (std::string request; reader.next(request);) {
        const std::vector<std::string> w = port::yqakit::words(request);
        if (w.empty()) continue;
        // Sent unchecked and ahead of the answer, so the client meets it while its call is
        // waiting. With input lines "! x" and "0 5", a request with id 7 gets "! x" and then "= 7
        // 0 5".
        port::yqakit::writeLine(fd, take());
        std::string answer = take();
        // A blank line has no status word and a NUL would spoil the text, so either is replaced by
        // the status -1. This also covers exhausted input.
        if (port::yqakit::words(answer).empty() || answer.find('\0') != std::string::npos) answer = "-1";
        port::yqakit::writeLine(fd, "= " + w[0] + " " + answer);
    }
}

// The empty handlers still matter: a slot left empty is not called, so filling it takes the client
// through to delivering that event.
void onPeer(void *, ujoYqaKitPeer_t *, int) {}
void onData(void *, ujoYqaKitPeer_t *, uint32_t, const uint8_t *, uint16_t) {}
void onSent(void *, ujoYqaKitPeer_t *, int, void *) {}
void onCustom(void *, ujoYqaKitPeer_t *, uint16_t, const uint8_t *, uint16_t) {}
void onDiscovered(void *, const uint8_t *, uint16_t) {}
void onFirmware(void *, ujoYqaKitPeer_t *, const ujoYqaKitFwInfo_t *) {}
void onConfirmed(void *, ujoYqaKitPeer_t *, int) {}
void onPreferences(void *, ujoYqaKitPeer_t *, int, uint8_t, const char *const *) {}
void onManifest(void *, ujoYqaKitPeer_t *, const ujoYqaKitBulkManifestEntry_t *, uint16_t) {}
void onState(void *, ujoYqaKitPeer_t *, uint16_t, int) {}
void onCategory(void *, ujoYqaKitPeer_t *, uint16_t) {}
void onRequested(void *, ujoYqaKitPeer_t *, uint16_t, uint16_t, int) {}
void onChunk(void *, ujoYqaKitPeer_t *, uint16_t, uint32_t, int) {}
void onEnded(void *, ujoYqaKitPeer_t *, uint16_t, int, const uint8_t *, uint16_t) {}
// Reads every byte it is given, so a length beyond its bytes shows.
void onBlock(void *, ujoYqaKitPeer_t *, uint16_t, uint32_t, uint32_t, const uint8_t *data, uint32_t length,
             const uint8_t *metadata, uint16_t metadataLength) {
    // Volatile keeps the compiler from dropping the sums, and with them the reads that a memory
    // checker is to watch.
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + data[i]);
    for (uint16_t i = 0; i < metadataLength; ++i) sum = static_cast<uint8_t>(sum + metadata[i]);
}
void onPairing(void *, ujoYqaKitPeer_t *, const uint8_t *, uint16_t) {}
void onPairingSent(void *, ujoYqaKitPeer_t *, int) {}

// Results are mostly ignored, because the host may answer anything; what counts is that the client
// survives the answers.
void useClient(ujoYqaKitClient_t *client) {
    ujoYqaKit_getPeerCount(client);
    ujoYqaKitPeer_t *peers[4] = {};
    const int count = ujoYqaKit_getPeers(client, peers, 4);
    // The count derives from the host's answer, so it is held to the array as well; -1 runs the
    // loop zero times.
    for (int i = 0; i < count && i < 4; ++i) {
        // These sizes are the ones the kit header declares for the three getters.
        char name[16], serial[20], type[22];
        int state = 0, supported = 0;
        uint16_t limit = 0;
        ujoYqaKit_getPeerName(client, peers[i], name);
        ujoYqaKit_getPeerserialNumber(client, peers[i], serial);
        ujoYqaKit_getPeerType(client, peers[i], type);
        ujoYqaKit_getPeerstate(client, peers[i], &state);
        ujoYqaKit_isPeerTransport(client, peers[i], 1, &supported);
        ujoYqaKit_getPeerTransactionLimit(client, peers[i], &limit);
        ujoYqaKit_connect(client, peers[i]);
        const uint8_t bytes[3] = {1, 2, 3};
        ujoYqaKit_sendData(client, peers[i], 1, bytes, sizeof bytes, nullptr);
        ujoYqaKit_customCommandSendCommand(client, peers[i], 7, bytes, sizeof bytes, 1, nullptr);
        ujoYqaKit_setCloudPairingClient(client, peers[i]);
        ujoYqaKit_getFirmwareInformation(client, peers[i]);
        // Zeroed apart from the count and one size, so it describes a single component of 3 bytes
        // with empty names and signature.
        ujoYqaKitFwUpdate_t update{};
        update.count = 1;
        update.components[0].size = sizeof bytes;
        ujoYqaKit_getFirmwareUpdatePreferences(client, peers[i], &update);
        ujoYqaKit_startFirmwareUpdateWithSignature(client, peers[i], "MYFW", sizeof bytes, "SIG");
        ujoYqaKit_updateFirmwareComponent(client, peers[i], bytes, sizeof bytes, 1, nullptr);
        ujoYqaKit_updateFirmwareComponentSegment(client, peers[i], "MYFW", 0, bytes, sizeof bytes, "SIG", nullptr);
        const ujoYqaKitFwInfo_t info{};
        ujoYqaKit_commitFirmwareUpdate(client, peers[i], &info);
        ujoYqaKit_bulkDataServerNotifyBulkData(client, peers[i], 7, bytes, sizeof bytes);
        // Announces 3000 bytes in blocks of 1024, that is two full blocks and one of 952; the
        // chunk that follows carries just 3 bytes.
        ujoYqaKit_bulkDataServerStartTransfer(client, peers[i], 7, bytes, sizeof bytes, 3000, 1024, nullptr, 0);
        ujoYqaKit_bulkDataServerTransferChunk(client, peers[i], bytes, sizeof bytes);
        ujoYqaKit_fitnessSetClient(client, peers[i]);
        ujoYqaKit_fitnessSyncSession(client, peers[i], bytes, sizeof bytes, 1, 2);
        ujoYqaKit_bulkDataClientGetManifest(client, peers[i], 7, nullptr, 0);
        ujoYqaKit_bulkDataClientStopTransfer(client, peers[i]);
        // A zeroed entry with a one-byte identifier, used for both the request and the completion.
        ujoYqaKitBulkManifestEntry_t entry{};
        entry.idLength = 1;
        ujoYqaKit_bulkDataClientRequestTransfer(client, peers[i], &entry, 0);
        ujoYqaKit_bulkDataClientCompleteTransfer(client, peers[i], &entry, bytes, sizeof bytes);
        ujoYqaKit_sendCloudPairingMsg(client, peers[i], bytes, sizeof bytes);
        ujoYqaKit_disconnect(client, peers[i]);
    }
    // From here on no peer is needed, so these calls run even when the host's answers yielded
    // none.
    const uint8_t address[6] = {1, 2, 3, 4, 5, 6};
    ujoYqaKit_peerAvailable(client, 1, address, 0, nullptr);
    ujoYqaKit_customCommandSubscribe(client, 7);
    const uint8_t id[2] = {0, 1};
    ujoYqaKit_bulkDataServerAddManifestEntry(client, 7, id, sizeof id, nullptr, 0);
    ujoYqaKit_bulkDataServerRemoveManifestEntry(client, 7, id, sizeof id);
    // Type 2 filters by product type, here product type 2.
    const ujoYqaKitDiscoveryFilter_t filter{2, 2};
    ujoYqaKit_startDiscovery(client, 1, &filter);
    ujoYqaKitPeer_t *found = nullptr;
    // The hash has the 26 hexadecimal digits the call expects; whether a peer is found depends on
    // the host's answer.
    ujoYqaKit_getDiscoveredPeer(client, "02000000000934120200000001", &found);
    ujoYqaKit_stopDiscovery(client);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Created on the first input and kept for later ones; each run accepts its own connection from
    // it.
    static const int listener = listenAtKitSocket();
    const std::vector<std::string> input = lines(data, size);
    // The host needs its own thread because the client's calls wait for answers. It borrows the
    // input by reference, so it must be joined before this function returns.
    std::thread host([&] {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        serve(fd, input);
        close(fd);
    });
    // The entries follow the slot order of the kit header, and one handler fills several slots of
    // the same signature: onSent takes sent data, firmware parts and custom commands. The first
    // slot and those for diagnostics, metrics and fitness stay empty.
    static const ujoYqaKitCallbacks_t callbacks{
        nullptr, onPeer,  onData,  onSent,  onFirmware, onSent,   onConfirmed,  onConfirmed, onPreferences,
        onDiscovered, onSent,  onCustom, onCategory, onRequested, onChunk, onEnded, onManifest, onState,
        onBlock, onCategory, nullptr, nullptr, onPairing, onPairingSent, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    ujoYqaKitClient_t *client = ujoYqaKit_client_init(&callbacks, nullptr);
    if (client != nullptr) {
        useClient(client);
        // Ending the client closes its side of the socket, which ends the host's read loop. It
        // must come before the join, or the join would wait for a host that is still reading.
        ujoYqaKit_client_deinit(client);
    }
    host.join();
    return 0;
}
