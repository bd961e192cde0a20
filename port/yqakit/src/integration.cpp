// The kit's integration tests: each case is a fresh kit client that does one
// thing against the gateway service and the accessory at the given address.
#include "ujo_yqakit.h"
#include "ujo_yqakit_integration.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr auto kWait = std::chrono::seconds(10);
constexpr uint32_t kDataStream = 1;

// What a case's client saw.
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    bool connected = false;
    int sentStatus = -1;

    template <typename Pred>
    bool waitFor(Pred pred) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kWait, pred);
    }
};

void onPeerState(void *context, ujoYqaKitPeer_t *, int state) {
    auto *e = static_cast<Events *>(context);
    std::lock_guard<std::mutex> lock(e->mutex);
    if (state == YQAKIT_PEER_CONNECTED) e->connected = true;
    e->changed.notify_all();
}

void onDataSent(void *context, ujoYqaKitPeer_t *, int status, void *) {
    auto *e = static_cast<Events *>(context);
    std::lock_guard<std::mutex> lock(e->mutex);
    e->sentStatus = status;
    e->changed.notify_all();
}

bool parseAddress(const std::string &text, uint8_t out[6]) {
    unsigned b[6];
    char tail = 0;
    if (text.size() != 17 ||
        std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(b[i]);
    return true;
}

// A case: empty when it passed, else why it failed.
class Case {
public:
    explicit Case(const uint8_t address[6]) { std::memcpy(address_, address, sizeof address_); }
    ~Case() {
        if (client_) ujoYqaKit_client_deinit(client_);
    }
    Case(const Case &) = delete;
    Case &operator=(const Case &) = delete;

    std::string run(const std::string &name) {
        ujoYqaKitCallbacks_t callbacks{};
        callbacks.peerState = onPeerState;
        callbacks.dataSent = onDataSent;
        client_ = ujoYqaKit_client_init(&callbacks, &events_);
        if (!client_) return "no client";
        if (name == "init") return ujoYqaKit_client_deinit(release()) == 0 ? "" : "deinit failed";
        ujoYqaKitPeer_t *peer = find();
        if (!peer) return "no peer at the address";
        if (name == "peers") return "";
        if (ujoYqaKit_connect(client_, peer) != 0) return "connect refused";
        if (!events_.waitFor([&] { return events_.connected; })) return "not connected";
        if (name == "connect") return "";
        const uint8_t data[16] = {'i', 'n', 't', 'e', 'g'};
        if (ujoYqaKit_sendData(client_, peer, kDataStream, data, sizeof data, nullptr) != 0) return "send refused";
        if (!events_.waitFor([&] { return events_.sentStatus >= 0; })) return "no send result";
        return events_.sentStatus == 0 ? "" : "send failed";
    }

private:
    ujoYqaKitClient_t *release() {
        ujoYqaKitClient_t *c = client_;
        client_ = nullptr;
        return c;
    }
    // The peer whose current address is the case's.
    ujoYqaKitPeer_t *find() {
        ujoYqaKitPeer_t *peers[64] = {};
        const int count = ujoYqaKit_getPeers(client_, peers, 64);
        for (int i = 0; i < count; ++i) {
            uint8_t address[6] = {};
            if (ujoYqaKit_getPeerAddress(client_, peers[i], address) == 0 && std::memcmp(address, address_, 6) == 0)
                return peers[i];
        }
        return nullptr;
    }

    uint8_t address_[6];
    ujoYqaKitClient_t *client_ = nullptr;
    Events events_;
};

const std::vector<std::string> kCases = {"init", "peers", "connect", "data"};

}  // namespace

extern "C" int yqakit_integration_tests_main(int argc, char **argv) {
    std::vector<std::string> cases = kCases;
    uint8_t address[6] = {};
    bool haveAddress = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return 2;
        const std::string value = argv[++i];
        if (option == "-a") {
            if (!parseAddress(value, address)) return 2;
            haveAddress = true;
        } else if (option == "-t") {
            if (value == "all") continue;
            cases.clear();
            std::stringstream list(value);
            for (std::string name; std::getline(list, name, ',');) {
                bool known = false;
                for (const std::string &k : kCases) known = known || k == name;
                if (!known) return 2;
                cases.push_back(name);
            }
        } else {
            return 2;
        }
    }
    for (const std::string &name : cases)
        if (name != "init" && !haveAddress) return 2;
    int result = 0;
    for (const std::string &name : cases) {
        std::printf("[ RUN      ] %s\n", name.c_str());
        const std::string failure = Case(address).run(name);
        if (failure.empty()) {
            std::printf("[       OK ] %s\n", name.c_str());
        } else {
            std::printf("[  FAILED  ] %s: %s\n", name.c_str(), failure.c_str());
            result = 1;
        }
    }
    std::fflush(stdout);
    return result;
}
