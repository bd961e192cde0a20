/* The process's bridge, and one leaf per name connected to it. */
#ifndef PALLOXBUS_FACTORIES_H
#define PALLOXBUS_FACTORIES_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "palloxbus/Bridge.h"
#include "palloxbus/Leaf.h"

namespace pallox {
namespace outreach {

class PALLOXBUS_EXPORT BridgeFactory {
public:
    static constexpr const char* BRIDGE_ID = "SmartHomeBridgeID";
    static std::shared_ptr<Bridge> getBridge();
};

class PALLOXBUS_EXPORT LeafFactory {
public:
    static std::shared_ptr<Leaf> getLeaf(const std::string& name);

private:
    static std::mutex& mutex();
    static std::map<std::string, std::pair<std::shared_ptr<Leaf>, std::shared_ptr<InProcessConnection>>>& leafMap();
};

}  // namespace outreach
}  // namespace pallox

#endif
