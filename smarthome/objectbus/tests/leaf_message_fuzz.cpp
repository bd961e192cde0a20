// Texts from the bridge, and the payload texts inside them, reach a leaf
// from outside its component: whatever they hold, the leaf logs and drops
// what it cannot use and never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "palloxbus/Leaf.h"
#include "palloxbus/ObjectDictionary.h"

using namespace pallox::outreach;

namespace {

// The bridge's place: takes every text and drops it.
class Sink : public Connector::IConnectorAcceptor, public Connector::IConnectorHandler {
public:
    std::shared_ptr<Connector::IConnectorHandler> acceptConnection(std::shared_ptr<Connector>) override {
        return std::shared_ptr<Connector::IConnectorHandler>(std::shared_ptr<Sink>(), this);
    }
    void onReady(const std::string&) override {}
    bool onMessage(const std::string&) override { return true; }
    void onClose(const std::string&) override {}
    std::string getId() override { return "sink"; }
};

struct Setup {
    Setup() {
        connection = std::make_unique<InProcessConnection>(leaf, std::shared_ptr<Sink>(std::shared_ptr<Sink>(), &sink));
        connection->connect();
        run(R"({"version":9,"time":1,"action":"assign","assignment":"B:1","hosts":[]})");
    }
    void run(const std::string& text) {
        std::promise<void> done;
        leaf->executeOnLeaf([&]() {
            leaf->handleBridgeMessage(text);
            done.set_value();
        });
        done.get_future().wait();
    }
    Sink sink;
    std::shared_ptr<Leaf> leaf = std::make_shared<Leaf>("Fuzz");
    std::unique_ptr<InProcessConnection> connection;
};

}  // namespace

Setup* setup = nullptr;

// The leaf's tables are emptied before the leak check at exit: JSON values
// keep their pointers in a packed form the checker cannot follow.
// (On a thread of its own: this thread's message pool is gone by now.)
void tearDown() {
    std::thread([]() {
        setup->connection.reset();
        setup->leaf->cleanup();
        delete setup;
    }).join();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (setup == nullptr) {
        setup = new Setup;
        std::atexit(tearDown);
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    setup->run(text);
    if (auto dictionary = ObjectDictionary::fromSource(text, nullptr)) {
        ObjectDictionary copy;
        copy.copyFrom(*dictionary, nullptr);
        if (copy.toString() != dictionary->toString()) __builtin_trap();
    }
    if (auto array = ObjectArray::fromSource(text, nullptr)) {
        for (uint32_t i = 0; i <= array->getSize(); ++i) array->getValue(i);
    }
    return 0;
}
