// The Matter client stand-in's view of the accessories it talks to: nodes
// with endpoints, per-cluster attributes and commands, and subscriptions
// that report every change of their attribute. Thread-safe; subscribers are
// called after the change, outside the lock.
#ifndef PORT_MATTER_NODES_H
#define PORT_MATTER_NODES_H

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace port {
namespace matter {

// Interaction statuses an accessory answers with.
enum Status : int {
    kSuccess = 0,
    kUnknownNode = -1,
    kUnsupportedEndpoint = 0x7F,
    kUnsupportedCommand = 0x81,
    kUnsupportedAttribute = 0x86,
    kUnsupportedCluster = 0xC3,
};

using Bytes = std::vector<uint8_t>;

struct Path {
    uint64_t node;
    uint16_t endpoint;
    uint32_t cluster;
    uint32_t id;  // attribute or command
    bool operator<(const Path &o) const {
        return std::tie(node, endpoint, cluster, id) < std::tie(o.node, o.endpoint, o.cluster, o.id);
    }
};

class Nodes {
public:
    using Report = std::function<void(const Path &attribute, const Bytes &value)>;

    void addNode(uint64_t node);
    // Drops the node, its attributes, commands and subscriptions.
    void removeNode(uint64_t node);
    bool hasNode(uint64_t node) const;
    // Forgets every node.
    void clear();
    // Declares a cluster on an endpoint of a known node (false otherwise).
    bool addCluster(uint64_t node, uint16_t endpoint, uint32_t cluster);
    // Sets an attribute's value (declaring it), reporting it to subscribers.
    int setAttribute(const Path &attribute, const Bytes &value);
    // An existing attribute's value; writes to unknown attributes are refused.
    int readAttribute(const Path &attribute, Bytes &value) const;
    int writeAttribute(const Path &attribute, const Bytes &value);
    // A command the cluster accepts, with the status it answers.
    int addCommand(const Path &command, int answer = kSuccess);
    int invoke(const Path &command) const;
    // A subscription id (> 0), or minus the status refusing it.
    int subscribe(const Path &attribute, Report report);
    // The number of subscriptions ended.
    size_t shutdownSubscriptions(uint64_t node);
    size_t shutdownAllSubscriptions();

private:
    struct Subscription {
        Path attribute;
        Report report;
    };
    // kSuccess when the node, endpoint and cluster of `path` exist. Needs mutex_.
    int locate(const Path &path) const;
    void report(const Path &attribute, const Bytes &value);

    mutable std::mutex mutex_;
    std::map<uint64_t, std::map<uint16_t, std::vector<uint32_t>>> clusters_;
    std::map<Path, Bytes> attributes_;
    std::map<Path, int> commands_;
    std::map<int, Subscription> subscriptions_;
    int nextSubscription_ = 1;
};

}  // namespace matter
}  // namespace port

#endif
