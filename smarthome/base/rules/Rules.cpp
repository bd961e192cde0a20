/*
 * Stores rules by name and works out which requests a rule yields for a given context.
 * RulesManager::applyRule checks that the rule is registered, adds the payload to a copy of the
 * context and hands that to Rule::applyRule, which evaluates the condition and builds the request
 * list. The two methods use the bool of their pair in opposite senses: from Rule true means
 * failure, from RulesManager it means success. The rule map is guarded by two mutexes taken in a
 * fixed order.
 */
#include "hearthbase/Rules.h"

#include <algorithm>
#include <map>

#include "hearthbase/JsonParse.h"
#include "hearthbase/JSONUtil.h"
#include "hearthbase/SmartHomeLogger.h"

namespace smarthome {
namespace rules {

namespace {
// Loggers are never destroyed: threads may still log while the process exits.
const SmartHomeLogger &REQUEST_LOGGER = *new SmartHomeLogger("RequestInfo");
const SmartHomeLogger &RULE_LOGGER = *new SmartHomeLogger("Rule");
const SmartHomeLogger &MANAGER_LOGGER = *new SmartHomeLogger("RulesManager");
// RulesManager::applyRule writes this member and Rule::applyRule looks it up, so both must use the
// same key. AddMember refers to these characters without copying them, which a static array
// allows.
constexpr char PAYLOAD_MEMBER[] = "PAYLOAD";
}  // namespace

// Gives null when any of the three strings is empty, so callers must test the result; the
// constructor checks nothing.
std::unique_ptr<RequestInfo> RequestInfo::create(const std::string& nameSpace, const std::string& name,
                                                 const std::string& payload, bool isFatalIfError) {
    if (nameSpace.empty()) {
        REQUEST_LOGGER.e("%s:error=NamespaceNullorEmpty", __func__);
        return nullptr;
    }
    if (name.empty()) {
        REQUEST_LOGGER.e("%s:error=NameNullorEmpty", __func__);
        return nullptr;
    }
    if (payload.empty()) {
        REQUEST_LOGGER.e("%s:error=PayloadNullorEmpty", __func__);
        return nullptr;
    }
    return std::make_unique<RequestInfo>(nameSpace, name, payload, isFatalIfError);
}

RequestInfo::RequestInfo(const std::string& nameSpace, const std::string& name, const std::string& payload,
                         bool isFatalIfError)
        : m_namespace(nameSpace), m_name(name), m_payload(payload), m_isFatalIfError(isFatalIfError) {}

std::string RequestInfo::toString() const {
    return "Namespace:" + m_namespace + ",Name:" + m_name + ",Payload" + m_payload +
           ",isFatalIfError:" + (m_isFatalIfError ? "true" : "false");
}

// A null condition is refused because toString and applyRule dereference it unchecked. An empty
// request list is accepted.
std::unique_ptr<Rule> Rule::create(const std::string& name, const std::string& friendlyName,
                                   std::unique_ptr<ConditionNode> condition,
                                   const std::vector<std::string>& namespaceList,
                                   const std::vector<std::shared_ptr<RequestInfo>>& requests) {
    if (name.empty()) {
        RULE_LOGGER.e("%s:error=NameNullorEmpty", __func__);
        return nullptr;
    }
    if (friendlyName.empty()) {
        RULE_LOGGER.e("%s:error=FriendlyNameNullorEmpty", __func__);
        return nullptr;
    }
    if (!condition) {
        RULE_LOGGER.e("%s:error=ConditionNodeNullorEmpty", __func__);
        return nullptr;
    }
    return std::make_unique<Rule>(name, friendlyName, std::move(condition), namespaceList, requests);
}

Rule::Rule(const std::string& name, const std::string& friendlyName, std::unique_ptr<ConditionNode> condition,
           const std::vector<std::string>& namespaceList, const std::vector<std::shared_ptr<RequestInfo>>& requests)
        : m_name(name),
          m_friendlyName(friendlyName),
          m_condition(std::move(condition)),
          m_namespaceList(namespaceList),
          m_requests(requests) {}

std::string Rule::getRequestInfoListString() {
    std::string out;
    for (const auto& request : m_requests) out += request->toString() + ",";
    return out;
}

std::string Rule::toString() {
    return "Rule:" + m_name + "FriendlyName:" + m_friendlyName + "Condition:" + m_condition->toString() +
           "Requests:" + getRequestInfoListString();
}

// The first field is false both when the condition does not hold and when the requests were built;
// an unmet condition just gives an empty list. It turns true only when an ORIGINAL request finds
// no payload object.
std::pair<bool, std::vector<std::shared_ptr<RequestInfo>>> Rule::applyRule(const Request& context) {
    std::pair<bool, std::vector<std::shared_ptr<RequestInfo>>> result{false, {}};
    RULE_LOGGER.d("%s:ConditionRule:%s", __func__, m_condition->toString().c_str());
    if (!m_condition->evaluate(context)) {
        return result;
    }
    for (const auto& request : m_requests) {
        if (request->getName() != RequestInfo::ORIGINAL) {
            result.second.push_back(request);
            continue;
        }
        const auto payload = context.IsObject() ? context.FindMember(PAYLOAD_MEMBER) : context.MemberEnd();
        if (!context.IsObject() || payload == context.MemberEnd() || !payload->value.IsObject()) {
            RULE_LOGGER.e("%s:event=parserError,reason=valueNotAnObject,action=invalid,key=%s", __func__,
                          PAYLOAD_MEMBER);
            // Requests gathered so far stay in the list, so a caller must look at first before
            // using second.
            result.first = true;
            return result;
        }
        // ORIGINAL marks a placeholder: namespace and fatal flag come from it, the name from the
        // rule, the payload from the context. A rule "TurnOn" with a placeholder in namespace
        // "Light" and a PAYLOAD of {"level":5} yields a Light request named TurnOn carrying that
        // object as JSON text.
        std::shared_ptr<RequestInfo> original = RequestInfo::create(
                request->getNamespace(), m_name, JSONUtil::getStringForJSON(payload->value), request->getIsFatalIfError());
        if (original) {
            result.second.push_back(std::move(original));
        }
    }
    return result;
}

RulesManager& RulesManager::getInstance() {
    static RulesManager* instance = new RulesManager();  // lives until exit, past every static user
    return *instance;
}

void RulesManager::addRules(const std::vector<std::shared_ptr<Rule>>& rules) {
    if (rules.empty()) {
        MANAGER_LOGGER.w("%s:event=EmptyorNullRulesList", __func__);
        return;
    }
    // Grouping first lets addRule lock once per name, not once per rule. Rules of one name keep
    // their order: A1, B1, A2 becomes A1, A2 under A and B1 under B. Entries must not be null.
    std::map<std::string, std::vector<std::shared_ptr<Rule>>> groups;
    for (const auto& rule : rules) {
        groups[rule->getName()].push_back(rule);
    }
    for (const auto& group : groups) {
        addRule(group.first, group.second);
    }
}

void RulesManager::addRule(const std::string& name, const std::vector<std::shared_ptr<Rule>>& rules) {
    // getRules takes these mutexes in the same order; reversing it in one place could deadlock the
    // two methods.
    std::lock_guard<std::mutex> managerLock(m_managerMutex);
    std::lock_guard<std::mutex> mapLock(m_mapMutex);
    auto& stored = m_rules[name];
    stored.insert(stored.end(), rules.begin(), rules.end());
}

// Returns a copy of the list, so callers walk it without the locks, though the Rule objects are
// shared. An unknown name gives an empty list.
std::vector<std::shared_ptr<Rule>> RulesManager::getRules(const std::string& name) {
    std::lock_guard<std::mutex> managerLock(m_managerMutex);
    std::lock_guard<std::mutex> mapLock(m_mapMutex);
    const auto found = m_rules.find(name);
    return found == m_rules.end() ? std::vector<std::shared_ptr<Rule>>{} : found->second;
}

std::pair<bool, std::vector<std::shared_ptr<RequestInfo>>> RulesManager::applyRule(std::shared_ptr<Rule> rule,
                                                                                    Request& context,
                                                                                    const std::string& payload) {
    std::pair<bool, std::vector<std::shared_ptr<RequestInfo>>> result{false, {}};
    if (!rule) {
        MANAGER_LOGGER.i("%s:event=RuleNotFound", __func__);
        return result;
    }
    const auto rules = getRules(rule->getName());
    if (rules.empty()) {
        MANAGER_LOGGER.i("%s:event=RuleListEmpty", __func__);
        return result;
    }
    // Compares pointers: another Rule object with the same name does not count as registered.
    if (std::find(rules.begin(), rules.end(), rule) == rules.end()) {
        MANAGER_LOGGER.i("%s:event=RuleNotFound", __func__);
        return result;
    }
    // PAYLOAD is added to this copy, so the caller's context never gains the member.
    JsonDocument copy;
    copy.CopyFrom(context, copy.GetAllocator());
    if (!payload.empty() && copy.IsObject()) {
        JsonDocument parsed;
        JsonValue payloadObject(rapidjson::kObjectType);
        if (parseJson(parsed, payload)) {
            payloadObject.Swap(parsed);
        }
        copy.AddMember(PAYLOAD_MEMBER, payloadObject, copy.GetAllocator());
    }
    auto applied = rule->applyRule(copy);
    if (applied.first) {
        MANAGER_LOGGER.e("%s:error=FailedToAppyRule,name=%s, friendlyName=%s", __func__, rule->getName().c_str(),
                         rule->getFriendlyName().c_str());
        return result;
    }
    // Also reached when the condition did not hold: true with an empty list means the rule was
    // checked without error, not that it matched.
    result.first = true;
    result.second = std::move(applied.second);
    return result;
}

}  // namespace rules
}  // namespace smarthome
