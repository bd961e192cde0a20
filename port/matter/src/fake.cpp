/*
 * Keeps the state of a pretend device network in one process-wide object: accessories waiting to
 * be commissioned, scripted answers, a log of requests and extra data for each node. Clusters,
 * attributes and commands are left to nodes_, which has its own lock. The methods here call nodes_
 * only while mutex_ is free, so the two locks are never nested. Lookups hand out copies, which
 * stay valid when another thread changes the maps.
 */
#include "port/matter/fake.h"

#include <algorithm>

namespace port {
namespace matter {

Fake &Fake::instance() {
    static Fake *fake = new Fake;  // outlives clients closed at exit
    return *fake;
}

void Fake::reset() {
    nodes_.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    commissionables_.clear();
    scripts_.clear();
    requests_.clear();
    stale_.clear();
    unreachable_.clear();
    wifi_.clear();
    thread_.clear();
    ota_.clear();
}

// Duplicates are kept. When two share a discriminator, findCommissionable returns the one added
// first.
void Fake::addCommissionable(const Commissionable &accessory) {
    std::lock_guard<std::mutex> lock(mutex_);
    commissionables_.push_back(accessory);
}

// The script stays in force for every later request of that name until it is replaced or reset
// clears it; answering does not use it up.
void Fake::script(const std::string &request, const AnswerScript &script) {
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_[request] = script;
}

void Fake::staleSession(uint64_t node) {
    std::lock_guard<std::mutex> lock(mutex_);
    stale_.insert(node);
}

// Only the exceptions are stored, so a node counts as reachable until it is marked otherwise.
void Fake::setReachable(uint64_t node, bool reachable) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (reachable)
        unreachable_.erase(node);
    else
        unreachable_.insert(node);
}

void Fake::setOtaRequestor(uint64_t node, const OtaRequestor &requestor) {
    // A requestor takes the provider's announcement on its root endpoint.
    constexpr uint16_t kRoot = 0;
    constexpr uint32_t kOtaRequestorCluster = 0x2A, kAnnounceOtaProvider = 0;
    // The node must have been added already, and the cluster has to come before the command:
    // addCommand refuses a path whose cluster is not there.
    nodes_.addCluster(node, kRoot, kOtaRequestorCluster);
    nodes_.addCommand({node, kRoot, kOtaRequestorCluster, kAnnounceOtaProvider});
    std::lock_guard<std::mutex> lock(mutex_);
    ota_[node] = requestor;
}

std::vector<std::string> Fake::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<std::string> Fake::wifiNetworks(uint64_t node) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = wifi_.find(node);
    return found == wifi_.end() ? std::vector<std::string>{} : found->second;
}

Bytes Fake::threadDataset(uint64_t node) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = thread_.find(node);
    return found == thread_.end() ? Bytes{} : found->second;
}

// Returns 0 for a node that is no requestor, which looks the same as a requestor at version 0.
uint32_t Fake::otaVersion(uint64_t node) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = ota_.find(node);
    return found == ota_.end() ? 0 : found->second.version;
}

// Logs the name whether or not it has a script, so requests() gives the calls in order. Without a
// script the default one is returned.
AnswerScript Fake::answerScript(const std::string &request) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    auto found = scripts_.find(request);
    return found == scripts_.end() ? AnswerScript{} : found->second;
}

// On false the output is left as it was.
bool Fake::findCommissionable(uint16_t discriminator, Commissionable &accessory) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Commissionable &c : commissionables_) {
        if (c.discriminator != discriminator) continue;
        accessory = c;
        return true;
    }
    return false;
}

std::vector<Commissionable> Fake::commissionables() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commissionables_;
}

// Removes every accessory with this discriminator; having none is no error.
void Fake::removeCommissionable(uint16_t discriminator) {
    std::lock_guard<std::mutex> lock(mutex_);
    commissionables_.erase(std::remove_if(commissionables_.begin(), commissionables_.end(),
                                          [&](const Commissionable &c) { return c.discriminator == discriminator; }),
                           commissionables_.end());
}

bool Fake::isStale(uint64_t node) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stale_.count(node) != 0;
}

void Fake::clearStale(uint64_t node) {
    std::lock_guard<std::mutex> lock(mutex_);
    stale_.erase(node);
}

// A node that does not exist is unreachable whatever its mark says.
bool Fake::reachable(uint64_t node) const {
    if (!nodes_.hasNode(node)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return unreachable_.count(node) == 0;
}

void Fake::setWifiNetworks(uint64_t node, const std::vector<std::string> &networks) {
    std::lock_guard<std::mutex> lock(mutex_);
    wifi_[node] = networks;
}

void Fake::setThreadDataset(uint64_t node, const Bytes &dataset) {
    std::lock_guard<std::mutex> lock(mutex_);
    thread_[node] = dataset;
}

bool Fake::otaRequestor(uint64_t node, OtaRequestor &requestor) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = ota_.find(node);
    if (found == ota_.end()) return false;
    requestor = found->second;
    return true;
}

// Changes an existing requestor only, and does not create one for an unknown node.
void Fake::setOtaVersion(uint64_t node, uint32_t version) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = ota_.find(node);
    if (found != ota_.end()) found->second.version = version;
}

}  // namespace matter
}  // namespace port
