/*
 * Stores simulated nodes as maps under one mutex. clusters_ says which clusters each endpoint has,
 * and attributes and commands can be added only beneath a cluster found there. Reads, writes and
 * command calls go through locate first, so they share the same errors for a missing node,
 * endpoint or cluster. A changed attribute is stored under the lock and reported to its
 * subscribers after the lock is released.
 */
#include "port/matter/nodes.h"

#include <algorithm>

namespace port {
namespace matter {

void Nodes::addNode(uint64_t node) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Indexing creates an empty entry, and leaves the endpoints of a node that already exists
    // untouched.
    clusters_[node];
}

template <typename Map, typename Pred>
static size_t eraseIf(Map &map, Pred pred) {
    size_t erased = 0;
    for (auto it = map.begin(); it != map.end();) {
        if (pred(*it)) {
            // erase returns the next element, so the iterator moves on by itself only when nothing
            // was erased.
            it = map.erase(it);
            ++erased;
        } else {
            ++it;
        }
    }
    return erased;
}

void Nodes::removeNode(uint64_t node) {
    std::lock_guard<std::mutex> lock(mutex_);
    clusters_.erase(node);
    eraseIf(attributes_, [node](const auto &a) { return a.first.node == node; });
    eraseIf(commands_, [node](const auto &c) { return c.first.node == node; });
    // The node's subscriptions end without any call to their report functions.
    eraseIf(subscriptions_, [node](const auto &s) { return s.second.attribute.node == node; });
}

void Nodes::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    clusters_.clear();
    attributes_.clear();
    commands_.clear();
    subscriptions_.clear();
}

bool Nodes::hasNode(uint64_t node) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clusters_.count(node) != 0;
}

bool Nodes::addCluster(uint64_t node, uint16_t endpoint, uint32_t cluster) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = clusters_.find(node);
    if (found == clusters_.end()) return false;
    // Creates the endpoint on first use. Adding a cluster twice changes nothing and still returns
    // true.
    std::vector<uint32_t> &list = found->second[endpoint];
    if (std::find(list.begin(), list.end(), cluster) == list.end()) list.push_back(cluster);
    return true;
}

// The caller must hold mutex_; locking it again here would deadlock. Levels are checked from node
// to cluster, so the first one missing decides the error.
int Nodes::locate(const Path &path) const {
    auto node = clusters_.find(path.node);
    if (node == clusters_.end()) return kUnknownNode;
    auto endpoint = node->second.find(path.endpoint);
    if (endpoint == node->second.end()) return kUnsupportedEndpoint;
    const std::vector<uint32_t> &list = endpoint->second;
    return std::find(list.begin(), list.end(), path.cluster) == list.end() ? kUnsupportedCluster : kSuccess;
}

int Nodes::setAttribute(const Path &attribute, const Bytes &value) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int status = locate(attribute);
        if (status != kSuccess) return status;
        // Creates the attribute when it is missing, whereas writeAttribute accepts only one that
        // exists.
        attributes_[attribute] = value;
    }
    // Must stay outside the block above, because report takes the same mutex.
    report(attribute, value);
    return kSuccess;
}

int Nodes::readAttribute(const Path &attribute, Bytes &value) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const int status = locate(attribute);
    if (status != kSuccess) return status;
    auto found = attributes_.find(attribute);
    if (found == attributes_.end()) return kUnsupportedAttribute;
    // Set only on success; on an error the caller's value keeps its contents.
    value = found->second;
    return kSuccess;
}

int Nodes::writeAttribute(const Path &attribute, const Bytes &value) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int status = locate(attribute);
        if (status != kSuccess) return status;
        auto found = attributes_.find(attribute);
        if (found == attributes_.end()) return kUnsupportedAttribute;
        found->second = value;
    }
    report(attribute, value);
    return kSuccess;
}

int Nodes::addCommand(const Path &command, int answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int status = locate(command);
    if (status != kSuccess) return status;
    // The stored answer is the status invoke will return, so a command can be set up to fail.
    commands_[command] = answer;
    return kSuccess;
}

int Nodes::invoke(const Path &command) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const int status = locate(command);
    if (status != kSuccess) return status;
    auto found = commands_.find(command);
    return found == commands_.end() ? kUnsupportedCommand : found->second;
}

int Nodes::subscribe(const Path &attribute, Report report) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int status = locate(attribute);
    // Ids and errors share the return value, so errors are made negative: a status of 5 is
    // returned as -5.
    if (status != kSuccess) return status > 0 ? -status : status;
    if (attributes_.count(attribute) == 0) return -kUnsupportedAttribute;
    // The counter only goes up, even across clear(), so an old id does not come to mean a new
    // subscription.
    const int id = nextSubscription_++;
    subscriptions_[id] = Subscription{attribute, std::move(report)};
    return id;
}

size_t Nodes::shutdownSubscriptions(uint64_t node) {
    std::lock_guard<std::mutex> lock(mutex_);
    return eraseIf(subscriptions_, [node](const auto &s) { return s.second.attribute.node == node; });
}

size_t Nodes::shutdownAllSubscriptions() {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t count = subscriptions_.size();
    subscriptions_.clear();
    return count;
}

// Copies the matching functions under the lock and calls them without it, so a report function may
// read or subscribe again without deadlock. One whose subscription ends in between may still be
// called for this change.
void Nodes::report(const Path &attribute, const Bytes &value) {
    std::vector<Report> due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Two paths are equal when neither sorts before the other, the same test the maps use for
        // their keys.
        for (const auto &s : subscriptions_)
            if (!(s.second.attribute < attribute) && !(attribute < s.second.attribute)) due.push_back(s.second.report);
    }
    for (const Report &r : due) r(attribute, value);
}

}  // namespace matter
}  // namespace port
