/* Rules that rewrite a request: under a condition on the device state, a
 * request of a given name becomes a fixed list of requests, which may hold
 * the incoming request itself ("ORIGINAL") and further ones. */
#ifndef HEARTHBASE_RULES_H
#define HEARTHBASE_RULES_H

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hearthbase/RuleConditions.h"
#include "hearthbase_export.h"

namespace smarthome {
namespace rules {

class HEARTHBASE_EXPORT RequestInfo {
public:
    static constexpr const char* ORIGINAL = "ORIGINAL";
    // Null (after an error line) when a text is empty.
    static std::unique_ptr<RequestInfo> create(const std::string& nameSpace, const std::string& name,
                                               const std::string& payload, bool isFatalIfError);
    RequestInfo(const std::string& nameSpace, const std::string& name, const std::string& payload,
                bool isFatalIfError);
    const std::string& getNamespace() const { return m_namespace; }
    const std::string& getName() const { return m_name; }
    const std::string& getPayload() const { return m_payload; }
    bool getIsFatalIfError() const { return m_isFatalIfError; }
    std::string toString() const;

private:
    std::string m_namespace;
    std::string m_name;
    std::string m_payload;
    bool m_isFatalIfError;
};

class HEARTHBASE_EXPORT Rule {
public:
    static std::unique_ptr<Rule> create(const std::string& name, const std::string& friendlyName,
                                        std::unique_ptr<ConditionNode> condition,
                                        const std::vector<std::string>& namespaceList,
                                        const std::vector<std::shared_ptr<RequestInfo>>& requests);
    Rule(const std::string& name, const std::string& friendlyName, std::unique_ptr<ConditionNode> condition,
         const std::vector<std::string>& namespaceList, const std::vector<std::shared_ptr<RequestInfo>>& requests);
    const std::string& getName() const { return m_name; }
    const std::string& getFriendlyName() const { return m_friendlyName; }
    const std::vector<std::string>& getNamespaceList() const { return m_namespaceList; }
    // (failed, requests): an empty list when the condition does not hold.
    std::pair<bool, std::vector<std::shared_ptr<RequestInfo>>> applyRule(const Request& context);
    std::string toString();
    std::string getRequestInfoListString();

private:
    std::string m_name;
    std::string m_friendlyName;
    std::unique_ptr<ConditionNode> m_condition;
    std::vector<std::string> m_namespaceList;
    std::vector<std::shared_ptr<RequestInfo>> m_requests;
};

class HEARTHBASE_EXPORT RulesManager {
public:
    static RulesManager& getInstance();
    void addRules(const std::vector<std::shared_ptr<Rule>>& rules);
    void addRule(const std::string& name, const std::vector<std::shared_ptr<Rule>>& rules);
    std::vector<std::shared_ptr<Rule>> getRules(const std::string& name);
    // (applied, requests); the context is copied, never changed.
    std::pair<bool, std::vector<std::shared_ptr<RequestInfo>>> applyRule(std::shared_ptr<Rule> rule, Request& context,
                                                                         const std::string& payload);

private:
    RulesManager() = default;
    std::mutex m_managerMutex;
    std::unordered_map<std::string, std::vector<std::shared_ptr<Rule>>> m_rules;
    std::mutex m_mapMutex;
};

}  // namespace rules
}  // namespace smarthome

#endif
