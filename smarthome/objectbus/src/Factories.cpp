#include "palloxbus/Factories.h"

#include "hearthbase/SmartHomeLogger.h"

namespace pallox {
namespace outreach {

namespace {

const smarthome::SmartHomeLogger& logger() {
    // Never destroyed: bus threads may still log while the process exits.
    static const auto *instance = new smarthome::SmartHomeLogger({"Pallox", "LeafFactory"});
    return *instance;
}

}  // namespace

// The process's bridge and leaves live until the process ends and are never
// destroyed: their threads may still run while the process exits.
std::shared_ptr<Bridge> BridgeFactory::getBridge() {
    static const auto* bridge = new std::shared_ptr<Bridge>(std::make_shared<Bridge>(BRIDGE_ID));
    return *bridge;
}

std::mutex& LeafFactory::mutex() {
    static auto* instance = new std::mutex;
    return *instance;
}

std::map<std::string, std::pair<std::shared_ptr<Leaf>, std::shared_ptr<InProcessConnection>>>& LeafFactory::leafMap() {
    static auto* map = new std::map<std::string, std::pair<std::shared_ptr<Leaf>, std::shared_ptr<InProcessConnection>>>;
    return *map;
}

std::shared_ptr<Leaf> LeafFactory::getLeaf(const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(mutex());
        auto found = leafMap().find(name);
        if (found != leafMap().end()) return found->second.first;
    }
    auto leaf = std::make_shared<Leaf>(name);
    leaf->start();
    auto connection = std::make_shared<InProcessConnection>(leaf, BridgeFactory::getBridge());
    bool inserted = false;
    std::shared_ptr<Leaf> result;
    {
        std::lock_guard<std::mutex> lock(mutex());
        auto placed = leafMap().emplace(name, std::make_pair(leaf, connection));
        inserted = placed.second;
        result = placed.first->second.first;
    }
    if (inserted) {
        connection->connect();
    } else {
        logger().e("%s:event=getLeafFailed,reason=PairNotInserted,action=ReturnNullPtr", "getLeaf");
        connection.reset();
        leaf->cleanup();
    }
    return result;
}

}  // namespace outreach
}  // namespace pallox
