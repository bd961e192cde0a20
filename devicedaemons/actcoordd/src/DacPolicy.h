// The coordination policy: which tasks exist, which may start without a
// start request, and which events their start and completion publish. Read
// once from a JSON file; a file failing any check yields no policy.
#ifndef ACTCOORDD_DAC_POLICY_H
#define ACTCOORDD_DAC_POLICY_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DacTaskList.h"

namespace corvane {
namespace dac {

// (group id, event id); the group id keeps the low 8 bits of the configured value.
using DacEvent = std::pair<uint8_t, int32_t>;
using DacEventList = std::vector<DacEvent>;

constexpr const char* kCriticalPriority = "DAC_TASK_CRITICAL";
constexpr int32_t kDefaultTaskDuration = 5000;

struct DacPolicy {
    struct Component {
        std::string identifier;
        std::string processName;
    };
    struct Task {
        std::string identifier;
        std::string priority;
        int32_t duration = kDefaultTaskDuration;
        bool preempt = false;
        std::weak_ptr<Component> component;
        DacEventList startEvents;
        DacEventList completionEvents;
    };

    std::map<std::string, int32_t> groups;
    std::map<std::string, std::map<std::string, int32_t>> events;
    std::vector<std::shared_ptr<Component>> components;
    DacTaskList<Task> tasks;
};

// Builds a policy from JSON text; null (after logging why) when any check fails.
std::unique_ptr<DacPolicy> parseDacPolicy(const std::string& text);

class DacPolicyEngine {
public:
    // Reads and checks the file; null when the policy cannot be built.
    static std::unique_ptr<DacPolicyEngine> create(const std::string& path);

    bool isValid(const std::string& componentId, const std::string& taskId) const;
    std::string priority(const std::string& componentId, const std::string& taskId) const;
    DacEventList startEvents(const std::string& componentId, const std::string& taskId) const;
    DacEventList completionEvents(const std::string& componentId, const std::string& taskId) const;

private:
    explicit DacPolicyEngine(std::unique_ptr<DacPolicy> policy) : policy_(std::move(policy)) {}
    std::unique_ptr<DacPolicy> policy_;
};

}  // namespace dac
}  // namespace corvane

#endif
