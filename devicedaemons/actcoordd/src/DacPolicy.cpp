/*
 * Turns the JSON policy document into lookup tables and answers questions about tasks from them.
 * Parsing runs in a fixed order: event groups, then components with their tasks, then rules, which
 * refer to both by name and append events to the tasks. It is all or nothing: the first invalid
 * element makes the readers return false up the chain, and parseDacPolicy drops the half-filled
 * policy. DacPolicyEngine keeps the finished policy, and its queries look tasks up by component id
 * and task id.
 */
#include "DacPolicy.h"

#include <rapidjson/document.h>

#include <fstream>
#include <sstream>

#include "DacLog.h"
#include "port/json_depth.h"

namespace corvane {
namespace dac {
namespace {

using rapidjson::Value;

constexpr const char* kCls = "DacPolicy";
constexpr double kPolicyVersion = 1.0;
constexpr const char* kStartedMessage = "DAC_TASK_STARTED";
constexpr const char* kCompletedMessage = "DAC_TASK_COMPLETED";

// Guards the later operator[] and GetString calls, which RapidJSON backs with assertions only. The
// value passed in must already be known to be an object, because FindMember requires one.
bool hasString(const Value& object, const char* key) {
    auto it = object.FindMember(key);
    return it != object.MemberEnd() && it->value.IsString();
}

// IsInt holds only for whole numbers that fit a signed 32-bit int, so 3000000000 and 3.0 are both
// refused and GetInt can follow.
bool hasInt(const Value& object, const char* key) {
    auto it = object.FindMember(key);
    return it != object.MemberEnd() && it->value.IsInt();
}

// Gives null for a missing member, so callers can tell absence from a wrong type. The pointer
// refers into the document and is good only while that lives.
const Value* member(const Value& object, const char* key) {
    auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

bool isArray(const Value* value) { return value && value->IsArray(); }

// Fills two tables under the group name, one with its id and one with its events. readActionEvent
// needs both to turn names into a pair of numbers.
bool readEventGroups(const Value& groups, DacPolicy& policy) {
    if (!groups.IsArray()) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "Invalid event group definition in DAC policy document.");
        return false;
    }
    for (const Value& group : groups.GetArray()) {
        if (!group.IsObject() || !hasString(group, "groupName") || !hasInt(group, "groupId")) {
            DAC_LOG(UJO_LOG_ERROR, kCls, "Invalid event group definition in DAC policy document.");
            return false;
        }
        const std::string name = group["groupName"].GetString();
        const int32_t id = group["groupId"].GetInt();
        DAC_LOG(UJO_LOG_DEBUG, kCls, "Added event group (%s, %d)", name.c_str(), id);
        policy.groups.emplace(name, id);
        // Creates the group's table or finds the existing one, so a group name that appears twice
        // collects its events in one table.
        auto& table = policy.events[name];
        const Value* events = member(group, "events");
        // The events array must be present but may be empty.
        if (!isArray(events)) {
            DAC_LOG(UJO_LOG_ERROR, kCls, "Invalid event definition for eventGroup %s", name.c_str());
            return false;
        }
        for (const Value& event : events->GetArray()) {
            if (!event.IsObject() || !hasString(event, "eventName") || !hasInt(event, "eventId")) {
                DAC_LOG(UJO_LOG_ERROR, kCls, "Invalid event definition in DAC policy document.");
                return false;
            }
            const std::string eventName = event["eventName"].GetString();
            const int32_t eventId = event["eventId"].GetInt();
            DAC_LOG(UJO_LOG_DEBUG, kCls, "Added event (%s, %d) to eventGroup %s", eventName.c_str(), eventId,
                    name.c_str());
            table.emplace(eventName, eventId);
        }
    }
    return true;
}

// Reads identifier and priority without checks; readComponents has made sure that both are
// strings.
std::shared_ptr<DacPolicy::Task> readTask(const Value& task) {
    auto out = std::make_shared<DacPolicy::Task>();
    out->identifier = task["identifier"].GetString();
    out->priority = task["priority"].GetString();
    // Optional: a missing duration, or one that is not an integer, leaves the Task default in
    // place and is no error.
    if (hasInt(task, "duration")) out->duration = task["duration"].GetInt();
    const Value* preempt = member(task, "preempt");
    // Only a literal JSON true sets this. A missing member, 1 or the string "true" all count as
    // false.
    out->preempt = preempt && preempt->IsTrue();
    return out;
}

bool readComponents(const Value& components, DacPolicy& policy) {
    if (!components.IsArray()) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "Invalid component definition in DAC policy document.");
        return false;
    }
    for (const Value& item : components.GetArray()) {
        if (!item.IsObject() || !hasString(item, "identifier") || !hasString(item, "processName")) {
            DAC_LOG(UJO_LOG_ERROR, kCls, "Invalid component definition in DAC policy document.");
            return false;
        }
        auto component = std::make_shared<DacPolicy::Component>();
        component->identifier = item["identifier"].GetString();
        component->processName = item["processName"].GetString();
        DAC_LOG(UJO_LOG_DEBUG, kCls, "Added component (%s, %s)", component->identifier.c_str(),
                component->processName.c_str());
        // Stored before its tasks are read. If one of them is invalid the component stays in the
        // list, which does not matter because the caller discards the policy.
        policy.components.push_back(component);
        const Value* tasks = member(item, "tasks");
        if (!isArray(tasks)) {
            DAC_LOG(UJO_LOG_ERROR, kCls, "Invalid task definition for component %s", component->identifier.c_str());
            return false;
        }
        for (const Value& taskItem : tasks->GetArray()) {
            if (!taskItem.IsObject() || !hasString(taskItem, "identifier") || !hasString(taskItem, "priority")) {
                DAC_LOG(UJO_LOG_ERROR, kCls, "Invalid task definition for component %s",
                        component->identifier.c_str());
                return false;
            }
            auto task = readTask(taskItem);
            // Links the task back to the component that holds it, before it goes into the table.
            task->component = component;
            DAC_LOG(UJO_LOG_DEBUG, kCls, "Added task (%s, %s) to component %s", task->identifier.c_str(),
                    task->priority.c_str(), component->identifier.c_str());
            // The key is the pair of ids, so two components can each have a task with the same
            // identifier.
            policy.tasks.insert({component->identifier, task->identifier}, task);
        }
    }
    return true;
}

// Checks one event of an action and appends it to the task's lists.
bool readActionEvent(const Value& event, const std::string& message, DacPolicy& policy, DacPolicy::Task& task) {
    // Both members are read unchecked, as readAction has tested that they are strings.
    const std::string groupName = event["eventGroup"].GetString();
    const std::string eventName = event["eventName"].GetString();
    auto group = policy.groups.find(groupName);
    auto table = policy.events.find(groupName);
    if (group == policy.groups.end() || table == policy.events.end()) {
        DAC_LOG(UJO_LOG_WARNING, kCls, "Action '%s' definition includes invalid event group '%s'.", message.c_str(),
                groupName.c_str());
        return false;
    }
    auto id = table->second.find(eventName);
    if (id == table->second.end()) {
        DAC_LOG(UJO_LOG_WARNING, kCls, "Action '%s' definition includes invalid event '%s'.", message.c_str(),
                eventName.c_str());
        return false;
    }
    // The group half of a DacEvent is 8 bits wide, so only the low byte of the id is kept: 5 stays
    // 5, while 0x0105 would also become 5. The event id is taken over whole.
    const DacEvent pair{static_cast<uint8_t>(group->second & 0xFF), id->second};
    // The message picks the list. With any other message the event's names are still checked, but
    // nothing is stored and the result is true.
    if (message == kStartedMessage) {
        task.startEvents.push_back(pair);
        DAC_LOG(UJO_LOG_DEBUG, kCls, "Added start event (%s, %s) to '%s'", groupName.c_str(), eventName.c_str(),
                task.identifier.c_str());
    } else if (message == kCompletedMessage) {
        task.completionEvents.push_back(pair);
        DAC_LOG(UJO_LOG_DEBUG, kCls, "Added stop event (%s, %s) to '%s'", groupName.c_str(), eventName.c_str(),
                task.identifier.c_str());
    }
    return true;
}

// Expects an object with a string message and an events member, which readRule checks for all
// actions beforehand.
bool readAction(const Value& action, DacPolicy& policy, DacPolicy::Task& task) {
    const std::string message = action["message"].GetString();
    const Value& events = action["events"];
    if (!events.IsArray()) {
        DAC_LOG(UJO_LOG_WARNING, kCls, "Action '%s' definition includes invalid events member.", message.c_str());
        return false;
    }
    for (const Value& event : events.GetArray()) {
        if (!event.IsObject() || !hasString(event, "eventGroup") || !hasString(event, "eventName")) {
            DAC_LOG(UJO_LOG_WARNING, kCls, "Action '%s' definition includes invalid event.", message.c_str());
            return false;
        }
        // Events are appended as they are read, so a later failure leaves the earlier ones in the
        // task; the failure then discards the whole policy.
        if (!readActionEvent(event, message, policy, task)) return false;
    }
    return true;
}

bool readRule(const Value& rule, DacPolicy& policy) {
    // Points into the document and is used only for log lines; readRules has checked that it is a
    // string.
    const char* name = rule["name"].GetString();
    const Value* identifier = member(rule, "identifier");
    if (!identifier) {
        DAC_LOG(UJO_LOG_WARNING, kCls, "Rule '%s' definition does not include indentifier member.", name);
        return false;
    }
    if (!identifier->IsObject() || !hasString(*identifier, "componentId") || !hasString(*identifier, "taskId")) {
        DAC_LOG(UJO_LOG_WARNING, kCls, "Rule '%s' definition includes invalid indentifier member.", name);
        return false;
    }
    // Yields the task stored in the policy, not a copy, so events added through it are the ones
    // startEvents() and completionEvents() return. Two rules naming the same task append to the
    // same lists.
    auto task = policy.tasks.find({(*identifier)["componentId"].GetString(), (*identifier)["taskId"].GetString()});
    if (!task) {
        DAC_LOG(UJO_LOG_WARNING, kCls, "Rule '%s' definition includes invalid component/task.", name);
        return false;
    }
    const Value* actions = member(rule, "actions");
    bool actionsValid = isArray(actions);
    if (actionsValid) {
        // A first pass checks the shape of all actions before the second pass stores events. Once
        // actionsValid is false the && skips the remaining tests, and IsObject comes first because
        // member lookups need an object.
        for (const Value& action : actions->GetArray()) {
            actionsValid = actionsValid && action.IsObject() && hasString(action, "message") &&
                           member(action, "events") != nullptr;
        }
    }
    if (!actionsValid) {
        DAC_LOG(UJO_LOG_WARNING, kCls, "Rule '%s' definition includes invalid actions member.", name);
        return false;
    }
    for (const Value& action : actions->GetArray()) {
        if (!readAction(action, policy, *task)) return false;
    }
    return true;
}

// Has to run after the groups and components are read, since a rule naming something not yet in
// the tables is refused. An empty array is accepted and leaves the tasks without events.
bool readRules(const Value& rules, DacPolicy& policy) {
    if (!rules.IsArray()) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "Invalid rules definition in DAC policy document.");
        return false;
    }
    for (const Value& rule : rules.GetArray()) {
        if (!rule.IsObject() || !hasString(rule, "name")) {
            DAC_LOG(UJO_LOG_ERROR, kCls, "Invalid rule definition in DAC policy document.");
            return false;
        }
        if (!readRule(rule, policy)) return false;
    }
    return true;
}

// False means that the file could not be opened. An empty file gives empty text and true, and is
// refused later as invalid JSON.
bool readFile(const std::string& path, std::string& text) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream content;
    content << file.rdbuf();
    text = content.str();
    return true;
}

}  // namespace

std::unique_ptr<DacPolicy> parseDacPolicy(const std::string& text) {
    // Runs before the parser because RapidJSON's default parsing is recursive, so deeply nested
    // text would use up the stack.
    if (port::jsonTooDeep(text)) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "Invalid DAC policy file format: %s", port::kJsonTooDeep);
        return nullptr;
    }
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    // The object test has to come before the member lookups below, which are not defined for an
    // array or a plain value.
    if (doc.HasParseError() || !doc.IsObject()) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "Invalid DAC policy file format");
        return nullptr;
    }
    // An integer 1 is refused: the version must be written as a fraction.
    const Value* version = member(doc, "version");
    if (!version || !version->IsDouble()) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "DAC policy doc is missing version");
        return nullptr;
    }
    // 1.0 has an exact binary form, so comparing with != is sound here. Another version such as
    // 1.5 is refused without a log line of its own.
    if (version->GetDouble() != kPolicyVersion) return nullptr;
    const Value* groups = member(doc, "eventGroups");
    const Value* components = member(doc, "components");
    const Value* rules = member(doc, "rules");
    // All three sections must be present; whether they are arrays is left to their readers.
    if (!groups || !components || !rules) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "DAC policy doc has no events, components, or rules");
        return nullptr;
    }
    auto policy = std::make_unique<DacPolicy>();
    // The order matters, as rules look up what the first two calls have stored. The || stops at
    // the first reader that fails.
    if (!readEventGroups(*groups, *policy) || !readComponents(*components, *policy) || !readRules(*rules, *policy)) {
        return nullptr;
    }
    return policy;
}

std::unique_ptr<DacPolicyEngine> DacPolicyEngine::create(const std::string& path) {
    constexpr const char* kEngine = "DacPolicyEngine";
    DAC_LOG(UJO_LOG_DEBUG, kEngine, "creating DacPolicyEngine");
    DAC_LOG(UJO_LOG_DEBUG, kEngine, "building DacPolicy from file '%s'", path.c_str());
    std::string text;
    std::unique_ptr<DacPolicy> policy;
    // An unreadable file and a refused document both end at the null check below, so the caller
    // gets null in either case and the log tells them apart.
    if (!readFile(path, text)) {
        DAC_LOG(UJO_LOG_ERROR, kEngine, "Invalid DAC policy file '%s'", path.c_str());
    } else {
        policy = parseDacPolicy(text);
    }
    if (!policy) {
        DAC_LOG(UJO_LOG_ERROR, kEngine, "Failed to construct DAC policy");
        return nullptr;
    }
    return std::unique_ptr<DacPolicyEngine>(new DacPolicyEngine(std::move(policy)));
}

bool DacPolicyEngine::isValid(const std::string& componentId, const std::string& taskId) const {
    // Valid means that the policy lists this task under this component; whether a rule mentions it
    // plays no part.
    return policy_->tasks.find({componentId, taskId}) != nullptr;
}

std::string DacPolicyEngine::priority(const std::string& componentId, const std::string& taskId) const {
    auto task = policy_->tasks.find({componentId, taskId});
    // An unknown task gives an empty string instead of an error.
    return task ? task->priority : std::string();
}

DacEventList DacPolicyEngine::startEvents(const std::string& componentId, const std::string& taskId) const {
    auto task = policy_->tasks.find({componentId, taskId});
    // Returns the list by value, so callers cannot change the policy through it. An empty list can
    // mean an unknown task or one without start events; isValid() tells the two apart.
    return task ? task->startEvents : DacEventList();
}

DacEventList DacPolicyEngine::completionEvents(const std::string& componentId, const std::string& taskId) const {
    auto task = policy_->tasks.find({componentId, taskId});
    // Same lookup for the list filled by "DAC_TASK_COMPLETED" actions, in the order in which the
    // rules named the events.
    return task ? task->completionEvents : DacEventList();
}

}  // namespace dac
}  // namespace corvane
