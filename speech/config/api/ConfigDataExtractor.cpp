#include "ravixconf/ConfigDataExtractor.h"

#include <algorithm>

#include "ravixconf/ConfigDataBuilder.h"
#include "ravixconf/ConfigExceptions.h"

namespace ravix {
namespace config {

std::vector<std::string> ConfigDataExtractor::PruneRules(std::vector<std::string> rules) {
  if (rules.size() <= 1) return rules;
  std::sort(rules.begin(), rules.end());
  std::vector<std::string> kept;
  kept.push_back(rules.front());
  for (size_t i = 1; i < rules.size(); ++i) {
    const std::string& last = kept.back();
    const std::string& rule = rules[i];
    bool below = rule.size() > last.size() && rule.compare(0, last.size(), last) == 0 && rule[last.size()] == '/';
    if (rule == last || below) continue;
    kept.push_back(rule);
  }
  return kept;
}

ExtractorRule ConfigDataExtractor::ParseRule(const std::string& text) {
  if (text.empty() || text.front() != '/' || text.back() == '/') {
    throw RuleFormatException("Extractor rule format invalid. " + text, RAVIX_HERE);
  }
  ExtractorRule rule;
  rule.text = text;
  size_t start = 1;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(start, end - start);
    if (piece.empty()) throw RuleFormatException("Extractor rule token can't be empty. ", RAVIX_HERE);
    std::string token;
    for (size_t i = 0; i < piece.size(); ++i) {
      if (piece[i] != '~') {
        token.push_back(piece[i]);
        continue;
      }
      if (i + 1 >= piece.size() || (piece[i + 1] != '0' && piece[i + 1] != '1')) {
        throw RuleFormatException("Rule token contain unescaped character '~'. " + piece, RAVIX_HERE);
      }
      token.push_back(piece[i + 1] == '1' ? '/' : '~');
      ++i;
    }
    rule.tokens.push_back(std::move(token));
    start = end + 1;
  }
  return rule;
}

std::unique_ptr<ConfigData> ConfigDataExtractor::Extract(const ConfigData& data, std::vector<std::string> rules) {
  std::unique_ptr<ConfigData> result;
  if (rules.empty()) return result;
  for (const std::string& text : PruneRules(std::move(rules))) {
    ExtractorRule rule = ParseRule(text);
    std::unique_ptr<ConfigData> extracted = ExtractOneRule(data, result.get(), rule, 0);
    if (extracted) result = std::move(extracted);
  }
  return result;
}

std::unique_ptr<ConfigData> ConfigDataExtractor::ExtractOneRule(const ConfigData& data, ConfigData* partial,
                                                                const ExtractorRule& rule, unsigned int index) {
  if (index == rule.tokens.size()) {
    if (partial != nullptr) throw RuleOverlapException("Rule overlapped with previous one. " + rule.text, RAVIX_HERE);
    return std::make_unique<ConfigData>(data);
  }
  switch (data.GetType()) {
    case ConfigData::kBool:
    case ConfigData::kInt:
    case ConfigData::kFloat:
    case ConfigData::kString:
      throw RuleIncompatibleException("Rule token applied on a non-container value. " + rule.text, RAVIX_HERE);
    case ConfigData::kArray:
      throw RuleIncompatibleException("Rule token applying on ConfigArray value is not supported. " + rule.text,
                                      RAVIX_HERE);
    case ConfigData::kObject:
      break;
    default:
      throw InvalidTypeException(data.Source());
  }
  const std::string& key = rule.tokens[index];
  const ConfigObject& object = data.AsA<ConfigObject>();
  if (!object.Contains(key)) return nullptr;
  const ConfigData& member = object[key];
  ConfigData* existing = nullptr;
  if (partial != nullptr) {
    ConfigObject::Members& members = partial->MutableObject().MutableMembers();
    auto it = members.find(key);
    if (it != members.end()) {
      existing = it->second.get();
      if (existing->GetType() != member.GetType()) {
        throw MismatchedTypeException("ExtractOneRule()", existing->GetType(), member.GetType(), data.Source());
      }
    }
  }
  std::unique_ptr<ConfigData> sub = ExtractOneRule(member, existing, rule, index + 1);
  if (!sub) return nullptr;
  if (partial != nullptr) {
    partial->MutableObject().MutableMembers().emplace(key, std::move(sub));
    return nullptr;
  }
  return ConfigDataBuilder::MakeObject(object.GetTypeName()).WithMember(key, std::move(sub)).Build();
}

std::string ConfigDataExtractor::BuildRuleStr(std::initializer_list<const char*> tokens) {
  std::string text;
  for (const char* token : tokens) {
    text.push_back('/');
    if (token == nullptr) continue;
    for (const char* c = token; *c != '\0'; ++c) {
      if (*c == '/') {
        text += "~1";
      } else if (*c == '~') {
        text += "~0";
      } else {
        text.push_back(*c);
      }
    }
  }
  return text;
}

}  // namespace config
}  // namespace ravix
