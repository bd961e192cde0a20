// Texts from the bridge, and the payload texts inside them, reach a leaf
// from outside its component: whatever they hold, the leaf logs and drops
// what it cannot use and never crashes.
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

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

// A fresh leaf per input, emptied before the input ends: nothing it built
// may outlive the input (the leak check runs between inputs).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto setup = std::make_unique<Setup>();
    const std::string text(reinterpret_cast<const char*>(data), size);
    setup->run(text);
    setup->connection.reset();
    setup->leaf->cleanup();
    setup.reset();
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
