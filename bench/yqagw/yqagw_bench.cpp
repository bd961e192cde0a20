/* The accessory gateway stack moving 1 MiB each way between a client and an
 * accessory at MTU 247 over the host's loopback transport (a Unix stream
 * socket whose packets carry a two-byte length), beside the same bytes
 * written in MTU-sized packets on that transport, in the same run. Target:
 * the stack reaches at least 0.5x the floor's throughput. */
#include "link_accessory.h"
#include "port/testing/temp_root.h"
#include "port/yqagw/host_dispatcher.h"
#include "port/yqagw/loopback.h"
#include "ujo_yqagw.h"
#include "yqagw_os.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr size_t kTotal = 1 << 20;
constexpr uint16_t kMtu = 247;
constexpr uint16_t kMessage = 65535;
constexpr double kTarget = 0.5;
constexpr int kRounds = 9;
constexpr uint8_t kAddress[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

Bytes pattern(size_t size, uint32_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 2654435761u + seed) >> 13);
    return bytes;
}

using port::yqagw::PacketReader;

bool writePacket(int fd, const uint8_t *packet, size_t length) { return port::yqagw::writePacket(fd, packet, length); }

// ---- the host: dispatcher thread, transport, client -------------------

const ujoYqaDispatcherInterfaces_t *g_dispatcher = nullptr;
int g_stackEnd = -1;

void postToStack(uint32_t event, uint16_t value, const Bytes *data = nullptr) {
    ujoYqaDispatcherMsg_t *m = g_dispatcher->getMsg();
    if (m == nullptr) return;
    m->transport = YQA_TRANSPORT_BLE;
    std::memcpy(m->address, kAddress, 6);
    m->value = value;
    if (data != nullptr) {
        m->data = osMemAlloc(data->size());
        std::memcpy(m->data, data->data(), data->size());
        m->value = static_cast<uint16_t>(data->size());
        m->dataOwned = 1;
    }
    g_dispatcher->post(event, m);
}

int transportCommand(uint32_t command, void *, const void *arguments) {
    if (command == YQA_TRANSPORT_CMD_CONNECT) {
        const auto *a = static_cast<const ujoYqaConnectArgs_t *>(arguments);
        const bool up = a->mode != YQA_CONNECT_MODE_DISCONNECT;
        postToStack(YQA_DISPATCH_CONNECTION_STATE, up ? 1 : 0);
        // As the host does: an empty packet tells the accessory its link is up.
        if (up) writePacket(g_stackEnd, nullptr, 0);
        return 0;
    }
    if (command == YQA_TRANSPORT_CMD_SEND) {
        const auto *a = static_cast<const ujoYqaSendArgs_t *>(arguments);
        if (!writePacket(g_stackEnd, a->packet, a->length)) return -1;
        postToStack(YQA_DISPATCH_DATA_SENT, 0);
        return 0;
    }
    return 0;
}

void stackReader() {
    PacketReader reader(g_stackEnd);
    Bytes packet;
    while (reader.next(packet)) postToStack(YQA_DISPATCH_DATA_RECEIVED, 0, &packet);
}

struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    bool available = false;
    Bytes atClient;
    Bytes atAccessory;
};
Progress g_progress;

void onStackEvent(const ujoYqaEvent_t *event) {
    std::lock_guard<std::mutex> lock(g_progress.mutex);
    if (event->id == YQA_EVENT_DEVICE_STATE) {
        const auto *d = static_cast<const ujoYqaDeviceStateEvent_t *>(event->data);
        if (d->state == YQA_DEVICE_CONNECTED) g_progress.available = true;
    } else if (event->id == YQA_EVENT_DATA_RECEIVED) {
        const auto *d = static_cast<const ujoYqaDataReceivedEvent_t *>(event->data);
        g_progress.atClient.insert(g_progress.atClient.end(), d->message->bytes,
                                   d->message->bytes + d->message->length);
    } else {
        return;
    }
    g_progress.changed.notify_all();
}

bool waitFor(const std::function<bool()> &done) {
    std::unique_lock<std::mutex> lock(g_progress.mutex);
    return g_progress.changed.wait_for(lock, std::chrono::seconds(120), done);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// ---- the floor: the same bytes as MTU-sized packets on the same link ----

double floorOneWay(const Bytes &bytes, Bytes &received) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
    received.clear();
    const auto start = Clock::now();
    std::thread reader([&] {
        PacketReader packets(fds[1]);
        Bytes packet;
        while (received.size() < bytes.size() && packets.next(packet))
            received.insert(received.end(), packet.begin(), packet.end());
    });
    for (size_t at = 0; at < bytes.size(); at += kMtu)
        writePacket(fds[0], bytes.data() + at, std::min<size_t>(kMtu, bytes.size() - at));
    reader.join();
    const double elapsed = seconds(start);
    close(fds[0]);
    close(fds[1]);
    return elapsed;
}

}  // namespace

int main() {
    port::testing::TempRoot root{"yqagw_bench"};
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 1;
    g_stackEnd = fds[0];
    if (!port::yqagw::startHostDispatcher(65536)) {
        fprintf(stderr, "yqagw_bench: no dispatcher\n");
        return 1;
    }
    const ujoYqaStackInterfaces_t *stack = ujoYqaStk_getStackInterfaces();
    g_dispatcher = ujoYqaStk_getDispatcherInterfaces();
    g_dispatcher->setOperations(port::yqagw::hostDispatcherOperations());
    stack->stackInit(onStackEvent, 0);
    ujoYqaStk_getTransportInterfaces()->transportInit(YQA_TRANSPORT_BLE, transportCommand, nullptr);
    uint8_t client = 0;
    stack->stackRegisterClient(&client);

    yqagw::LinkAccessory::Settings settings;
    settings.address = {kAddress[0], kAddress[1], kAddress[2], kAddress[3], kAddress[4], kAddress[5]};
    settings.mtu = kMtu;
    settings.transactionLimit = kMessage;
    settings.hello = false;  // the benchmark's transport has one link only
    yqagw::LinkAccessory accessory(fds[1], settings, [](uint8_t, const uint8_t *data, size_t length) {
        std::lock_guard<std::mutex> lock(g_progress.mutex);
        g_progress.atAccessory.insert(g_progress.atAccessory.end(), data, data + length);
        g_progress.changed.notify_all();
    });
    accessory.start();
    std::thread reader(stackReader);
    postToStack(YQA_DISPATCH_ADAPTER_STATE, 1);
    stack->stackDeviceAvailable(YQA_TRANSPORT_BLE, kAddress, 0, nullptr);
    stack->stackConnectDevice(client, 1);
    if (!waitFor([] { return g_progress.available; })) {
        fprintf(stderr, "yqagw_bench: the accessory never became available\n");
        return 1;
    }

    const Bytes down = pattern(kTotal, 1);
    const Bytes up = pattern(kTotal, 2);
    // Rounds alternate the stack and the floor, so that both meet the same
    // load on the machine; each side's median is compared.
    std::vector<double> stackDown, stackUp, floorDown, floorUp;
    bool equal = true;
    for (int round = 0; round < kRounds; ++round) {
        {
            std::lock_guard<std::mutex> lock(g_progress.mutex);
            g_progress.atAccessory.clear();
            g_progress.atClient.clear();
        }
        auto start = Clock::now();
        for (size_t at = 0; at < down.size(); at += kMessage) {
            const ujoYqaDataMessage_t message = {1, yqagw::kStreamVoice, 0,
                                                 static_cast<uint16_t>(std::min<size_t>(kMessage, down.size() - at)),
                                                 down.data() + at};
            uint8_t sequence = 0;
            if (stack->stackSendData(client, &message, &sequence) != 0) return 1;
        }
        equal = waitFor([] { return g_progress.atAccessory.size() >= kTotal; }) && equal;
        stackDown.push_back(seconds(start));
        start = Clock::now();
        accessory.upload(up);
        equal = waitFor([] { return g_progress.atClient.size() >= kTotal; }) && equal;
        stackUp.push_back(seconds(start));
        {
            std::lock_guard<std::mutex> lock(g_progress.mutex);
            equal = equal && g_progress.atAccessory == down && g_progress.atClient == up;
        }
        Bytes floorDownBytes, floorUpBytes;
        floorDown.push_back(floorOneWay(down, floorDownBytes));
        floorUp.push_back(floorOneWay(up, floorUpBytes));
        equal = equal && floorDownBytes == down && floorUpBytes == up;
    }

    const double mib = static_cast<double>(kTotal) / (1 << 20);
    const double sd = median(stackDown), su = median(stackUp), fd = median(floorDown), fu = median(floorUp);
    const double ratioDown = fd / sd;
    const double ratioUp = fu / su;
    printf("Accessory gateway, 1 MiB each way at MTU %d over a loopback stream socket (median of %d)\n", kMtu,
           kRounds);
    printf("  stack, client to accessory   %8.1f MiB/s\n", mib / sd);
    printf("  stack, accessory to client   %8.1f MiB/s\n", mib / su);
    printf("  MTU-sized writes, one way    %8.1f MiB/s\n", mib / fd);
    printf("  MTU-sized writes, other way  %8.1f MiB/s\n", mib / fu);
    printf("  ratio to the floor: %.2f down, %.2f up (target >= %.1f)%s%s\n", ratioDown, ratioUp, kTarget,
           ratioDown >= kTarget && ratioUp >= kTarget ? "" : " MISSED", equal ? "" : " RESULTS DIFFER");

    shutdown(fds[0], SHUT_RDWR);
    reader.join();
    port::yqagw::stopHostDispatcher();
    close(fds[0]);
    return equal ? 0 : 1;
}
