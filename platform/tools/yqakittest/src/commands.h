// The accessory kit test program's commands and kit callbacks: each command
// line runs against the kit client library and prints its lines, then
// "<command> success|failure" and "Done". Callbacks arrive on the kit's
// thread; the state they share with the commands is under one mutex.
#ifndef YQAKITTEST_COMMANDS_H
#define YQAKITTEST_COMMANDS_H

#include "ujo_yqakit.h"

#include <array>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace yqakittest {

// A decimal number within [low, high].
bool toInt(const std::string &text, long low, long high, long &out);
// Seconds on the osal clock.
double seconds();

constexpr int kMaxClients = 2;
constexpr int kPeerSlots = 11;

class KitCommands {
public:
    using Output = std::function<void(const std::string &line)>;
    explicit KitCommands(Output output) : output_(std::move(output)) {}
    // Deregisters every client still registered.
    ~KitCommands();
    KitCommands(const KitCommands &) = delete;
    KitCommands &operator=(const KitCommands &) = delete;

    // Runs one tokenized command line ("exit" is the caller's).
    void run(const std::vector<std::string> &tokens);
    // The callbacks every client of the program registers, `this` their context.
    static const ujoYqaKitCallbacks_t &callbacks();

private:
    // A command's result: 0 success, non-zero failure, -1 "Unknown command".
    using Handler = int (KitCommands::*)(const std::vector<std::string> &);
    struct Command {
        const char *name;
        Handler handler;
        const char *description;
        const char *resultName = nullptr;  // the name its result line gives, when not its own
    };
    static const std::vector<Command> &table();

    int help(const std::vector<std::string> &);
    int reg(const std::vector<std::string> &);
    int setClient(const std::vector<std::string> &);
    int getClient(const std::vector<std::string> &);
    int dereg(const std::vector<std::string> &);
    int peerCount(const std::vector<std::string> &);
    int get(const std::vector<std::string> &);
    int getWithProduct(const std::vector<std::string> &);
    int avail(const std::vector<std::string> &);
    int connect(const std::vector<std::string> &);
    int firmwareInformation(const std::vector<std::string> &);
    int integrationTests(const std::vector<std::string> &);
    int firmwareUpdate(const std::vector<std::string> &);
    int addManifestEntry(const std::vector<std::string> &);
    int removeManifestEntry(const std::vector<std::string> &);
    int notifyBulkData(const std::vector<std::string> &);
    int getManifest(const std::vector<std::string> &);
    int stopTransfer(const std::vector<std::string> &);
    int requestTransfer(const std::vector<std::string> &);
    int startBulkTransfer(const std::vector<std::string> &);
    int timedSend(const std::vector<std::string> &);
    // Prepares a transfer of `size` bytes of the test pattern to the peer,
    // in chunks of one block; the kit's status.
    int prepareBulkTransfer(int slot, ujoYqaKitPeer_t *peer, uint16_t category, uint32_t size, uint16_t block,
                            const std::vector<uint8_t> &metadata);
    int getFitnessData(const std::vector<std::string> &);
    int diagnostics(const std::vector<std::string> &);
    int stopFitnessData(const std::vector<std::string> &);
    int syncFitnessSession(const std::vector<std::string> &);
    int liveFitnessData(const std::vector<std::string> &);
    ujoYqaKitPeer_t *fitnessPeer(const std::vector<std::string> &tokens, long &slot);
    // Makes the current client the fitness client of the slot's peer.
    void bindFitness(int slot);
    void clearPeerContext(ujoYqaKitPeer_t *peer);
    // Sends the transfer's next chunk, its number in `number`; the kit's
    // status, kNothingToSend when the data is all out.
    static constexpr int kNothingToSend = -1;
    int sendBulkChunk(uint32_t &number);
    int completeTransfer(const std::vector<std::string> &);
    static std::vector<uint8_t> testIdentifier();
    static std::vector<uint8_t> defaultImage();
    bool sendUpdatePart();
    void commitUpdate();
    int disconnect(const std::vector<std::string> &);
    int send(const std::vector<std::string> &);
    int select(const std::vector<std::string> &);
    int stressTest(const std::vector<std::string> &);
    int subscribeCategory(const std::vector<std::string> &);
    int sendCustomCommand(const std::vector<std::string> &);
    int sendCloudPairingMsg(const std::vector<std::string> &);
    int startDiscovery(const std::vector<std::string> &);
    int stopDiscovery(const std::vector<std::string> &);
    int getDiscovered(const std::vector<std::string> &);
    // Makes the current client the cloud pairing client of the slot's peer.
    void bindCloudPairing(int slot);
    // Sends packet `index` of the stress test; the time the call took is added up.
    bool sendStressPacket(uint32_t index);
    void stressSent();
    void stopStress();
    bool stressReceived(const uint8_t *data, uint16_t length);

    void print(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void describe(int slot, ujoYqaKitPeer_t *peer);
    // The slot of a peer, or -1; assigning takes the first free slot.
    int slotOf(ujoYqaKitPeer_t *peer);
    int assign(ujoYqaKitPeer_t *peer);
    // The slot named by an optional argument (default the current one); -1 when it holds no peer.
    int slotArgument(const std::vector<std::string> &tokens, size_t at);
    ujoYqaKitPeer_t *peerAt(int slot);
    ujoYqaKitClient_t *current();

    // A registered client kept for one call from a callback (or a chain of
    // them): deregistering frees a client only once no call holds it, so a
    // callback never calls a client being freed. Empty when the client was
    // no longer registered.
    class ClientHold {
    public:
        ClientHold() = default;
        ClientHold(KitCommands *owner, int index);
        ClientHold(ClientHold &&other) noexcept;
        ClientHold &operator=(ClientHold &&other) noexcept;
        ClientHold(const ClientHold &) = delete;
        ClientHold &operator=(const ClientHold &) = delete;
        ~ClientHold() { reset(); }
        ujoYqaKitClient_t *get() const { return client_; }

    private:
        void reset();
        KitCommands *owner_ = nullptr;
        int index_ = -1;
        ujoYqaKitClient_t *client_ = nullptr;
    };
    // With mutex_ held: a hold of `client` while it is registered.
    ClientHold holdLocked(ujoYqaKitClient_t *client);
    // Unregisters the client at `index`, waits for the calls holding it,
    // forgets what refers to it and frees it.
    void release(int index);

    static void onClientState(void *context, int state);
    static void onPeerState(void *context, ujoYqaKitPeer_t *peer, int state);
    static void onDataReceived(void *context, ujoYqaKitPeer_t *peer, uint32_t stream, const uint8_t *data,
                               uint16_t length);
    static void onDataSent(void *context, ujoYqaKitPeer_t *peer, int status, void *sendContext);
    static void onManifestReceived(void *context, ujoYqaKitPeer_t *peer, const ujoYqaKitBulkManifestEntry_t *entries,
                                   uint16_t count);
    static void onBulkDataRequested(void *context, ujoYqaKitPeer_t *peer, uint16_t category, uint16_t limit,
                                    int validate);
    static void onBulkChunkSent(void *context, ujoYqaKitPeer_t *peer, uint16_t category, uint32_t offset, int status);
    static void onBulkTransferCompleted(void *context, ujoYqaKitPeer_t *peer, uint16_t category, int status,
                                        const uint8_t *checksum, uint16_t checksumLength);
    static void onBulkDataReceived(void *context, ujoYqaKitPeer_t *peer, uint16_t category, uint32_t blocksReceived,
                                   uint32_t blockCount, const uint8_t *data, uint32_t length, const uint8_t *metadata,
                                   uint16_t metadataLength);
    static void onTransferState(void *context, ujoYqaKitPeer_t *peer, uint16_t category, int status);
    static void onManifestRequested(void *context, ujoYqaKitPeer_t *peer, uint16_t category);
    static void onDataNotified(void *context, ujoYqaKitPeer_t *peer, uint16_t category);
    static void onDiagnosticsReceived(void *context, ujoYqaKitPeer_t *peer, const uint8_t *data, uint32_t length);
    static void onDiagnosticsAvailable(void *context, ujoYqaKitPeer_t *peer, int type);
    static void onUpdatePreferences(void *context, ujoYqaKitPeer_t *peer, int status, uint8_t count,
                                    const char *const *names);
    static void onComponentUpdateSent(void *context, ujoYqaKitPeer_t *peer, int status, void *updateContext);
    static void onComponentUpdateConfirmed(void *context, ujoYqaKitPeer_t *peer, int confirmed);
    static void onCommitConfirmed(void *context, ujoYqaKitPeer_t *peer, int confirmed);
    static void onFirmwareInformation(void *context, ujoYqaKitPeer_t *peer, const ujoYqaKitFwInfo_t *information);
    static void onPeerDiscovered(void *context, const uint8_t *record, uint16_t length);
    static void onCloudPairingMsgReceived(void *context, ujoYqaKitPeer_t *peer, const uint8_t *data,
                                          uint16_t length);
    static void onCloudPairingMsgSent(void *context, ujoYqaKitPeer_t *peer, int status);
    static void onCustomCommandSent(void *context, ujoYqaKitPeer_t *peer, int status, void *commandContext);
    static void onCustomCommandReceived(void *context, ujoYqaKitPeer_t *peer, uint16_t category, const uint8_t *data,
                                        uint16_t length);
    static void onMetricsMapUpdated(void *context, ujoYqaKitPeer_t *peer, const ujoYqaKitMetricsMapEntry_t *entries,
                                    uint16_t count);
    static void onMetricsPushed(void *context, ujoYqaKitPeer_t *peer, const ujoYqaKitMetricsEvent_t *events,
                                uint16_t count);
    void printMetricValue(const ujoYqaKitMetricsValue_t &value);
    // One line of a peer's slot and a number.
    static void printForPeer(void *context, ujoYqaKitPeer_t *peer, const char *format, int value);
    static void onFitnessDataReceived(void *context, ujoYqaKitPeer_t *peer, const uint8_t *data, uint32_t length);
    static void onFitnessDataNotified(void *context, ujoYqaKitPeer_t *peer);
    static void onFitnessDataResponse(void *context, ujoYqaKitPeer_t *peer, uint32_t totalLength, int format,
                                      const uint8_t *checksum, uint16_t checksumLength, const uint8_t *token,
                                      uint16_t tokenLength);
    static void onFitnessStopResult(void *context, ujoYqaKitPeer_t *peer, int status);
    static void onFitnessSyncResult(void *context, ujoYqaKitPeer_t *peer, int status);
    static void onFitnessSyncReceived(void *context, ujoYqaKitPeer_t *peer, uint32_t sequenceId, int workoutState);
    static void onFitnessLiveDataReceived(void *context, ujoYqaKitPeer_t *peer, const uint8_t *data, uint32_t length);
    static void onFitnessLiveStartResult(void *context, ujoYqaKitPeer_t *peer, int status);
    static void onFitnessLiveStopResult(void *context, ujoYqaKitPeer_t *peer, int status);
    static void onFitnessLiveStopReceived(void *context, ujoYqaKitPeer_t *peer, uint8_t categoryCount);

    Output output_;
    std::mutex mutex_;  // the slots, and the clients as the callbacks read them
    std::array<ujoYqaKitClient_t *, kMaxClients> clients_{};
    int currentClient_ = 0;
    std::array<ujoYqaKitPeer_t *, kPeerSlots> slots_{};
    int currentSlot_ = 0;
    // The calls holding each client (under holdMutex_, taken after mutex_ when both are).
    std::mutex holdMutex_;
    std::condition_variable holdReleased_;
    std::array<int, kMaxClients> holds_{};

    // The packet stress test (under mutex_).
    struct Stress {
        bool sending = false, receiving = false;
        ujoYqaKitClient_t *client = nullptr;
        ujoYqaKitPeer_t *peer = nullptr;
        std::vector<uint8_t> data;
        uint32_t limit = 0, packets = 0, next = 0, sent = 0, expected = 0, received = 0;
        double sendSeconds = 0;
    } stress_;

    // Each peer's map of the metric keys it pushes, from its map updates (under mutex_).
    static constexpr size_t kMetricsMapEntries = 64;
    std::map<ujoYqaKitPeer_t *, std::vector<ujoYqaKitMetricsMapEntry_t>> metricsMaps_;

    // The categories of the manifest entries this program added, in order (under mutex_).
    static constexpr size_t kManifestEntries = 5;
    static constexpr size_t kIdentifierSize = 16;
    std::vector<uint16_t> manifests_;
    // The manifest last received from a peer (under mutex_).
    std::vector<ujoYqaKitBulkManifestEntry_t> received_;
    // The transfer from a peer under way (under mutex_).
    struct BulkReceive {
        bool hasEntry = false;
        ujoYqaKitBulkManifestEntry_t entry{};
        uint64_t bytes = 0;
        double start = 0;
    } bulkReceived_;
    // The transfer to a peer under way (under mutex_).
    struct BulkSend {
        ujoYqaKitClient_t *client = nullptr;
        ujoYqaKitPeer_t *peer = nullptr;
        int slot = 0;
        uint16_t limit = 0;
        std::vector<uint8_t> data;
        uint32_t chunk = 0;
        size_t sent = 0;
        double start = 0;
    } bulkSend_;
    // Timed sending (under mutex_): transfers again while time remains.
    struct Timed {
        bool active = false;
        int slot = 0;
        ujoYqaKitPeer_t *peer = nullptr;
        uint16_t category = 0;
        double start = 0, until = 0;
        uint64_t bytes = 0;
    } timed_;

    // The firmware update under way (under mutex_).
    struct Update {
        ujoYqaKitClient_t *client = nullptr;
        ujoYqaKitPeer_t *peer = nullptr;
        int slot = 0;
        uint16_t limit = 0;
        std::vector<uint8_t> image;
        std::string name, signature;
        uint32_t offset = 0, length = 0;
        bool fallback = false;
        bool committing = false;  // the commit went out
        double start = 0;
    } update_;
};

}  // namespace yqakittest

#endif
