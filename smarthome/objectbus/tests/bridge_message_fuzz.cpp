// Texts from leaves reach the bridge: whatever they hold, the bridge logs
// and drops what it cannot use, keeps serving, and never crashes.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "palloxbus/Bridge.h"

using namespace pallox::outreach;

namespace {

// A leaf's place: sends the fuzz texts and waits for the answer to a
// request after each, so every text has been handled before the next.
class Peer : public Connector::IConnectorAcceptor, public Connector::IConnectorHandler {
public:
    std::shared_ptr<Connector::IConnectorHandler> acceptConnection(std::shared_ptr<Connector> connector) override {
        mConnector = std::move(connector);
        return std::shared_ptr<Connector::IConnectorHandler>(std::shared_ptr<Peer>(), this);
    }
    void onReady(const std::string&) override {}
    bool onMessage(const std::string& text) override {
        if (text.find("\"requestId\":\"settle\"") != std::string::npos) {
            std::lock_guard<std::mutex> lock(mMutex);
            ++mSettled;
            mCondition.notify_all();
        }
        return true;
    }
    void onClose(const std::string&) override {}
    std::string getId() override { return "peer"; }

    void exchange(const std::string& text) {
        std::unique_lock<std::mutex> lock(mMutex);
        const uint64_t before = mSettled;
        lock.unlock();
        mConnector->send(text);
        mConnector->send(R"({"version":9,"action":"request","time":1,"requestId":"settle","address":"FuzzBridge:0:0",)"
                         R"("requestAction":"getRegisteredObjects","request":"{}","clientTime":1,"cause":"{}"})");
        lock.lock();
        mCondition.wait(lock, [&]() { return mSettled > before; });
    }

private:
    std::shared_ptr<Connector> mConnector;
    std::mutex mMutex;
    std::condition_variable mCondition;
    uint64_t mSettled = 0;
};

struct Setup {
    Setup() {
        connection = std::make_unique<InProcessConnection>(std::shared_ptr<Peer>(std::shared_ptr<Peer>(), &peer), bridge);
        connection->connect();
    }
    Peer peer;
    std::shared_ptr<Bridge> bridge = std::make_shared<Bridge>("FuzzBridge");
    std::unique_ptr<InProcessConnection> connection;
};

}  // namespace

// A fresh bridge per input, gone before the input ends: nothing it built
// may outlive the input (the leak check runs between inputs).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto setup = std::make_unique<Setup>();
    setup->peer.exchange(std::string(reinterpret_cast<const char*>(data), size));
    setup->connection.reset();
    setup->bridge.reset();
    return 0;
}
