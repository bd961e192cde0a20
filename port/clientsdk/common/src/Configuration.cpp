#include "clientsdk/Configuration.h"

#include <iterator>
#include <mutex>

#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "clientsdk/Logger.h"
#include "port/json_depth.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace configuration {

namespace {

const char* const kTag = "ConfigurationNode";

struct Root {
    std::mutex mutex;
    std::shared_ptr<const rapidjson::Document> tree;
};

Root& root() {
    static Root* r = new Root();
    return *r;
}

void logFailure(const std::string& reason, size_t stream) {
    logger::ocsdkError(logger::LogEntry(kTag, "initializeFailed").d("reason", reason).d("stream", stream));
}

// Merges `overlay` into `base`: objects member by member, anything else
// replaced.
void merge(rapidjson::Value& base, rapidjson::Value& overlay, rapidjson::Document::AllocatorType& allocator) {
    if (!base.IsObject() || !overlay.IsObject()) {
        base.CopyFrom(overlay, allocator);
        return;
    }
    for (auto& member : overlay.GetObject()) {
        auto existing = base.FindMember(member.name);
        if (existing == base.MemberEnd()) {
            rapidjson::Value name(member.name, allocator);
            rapidjson::Value value(member.value, allocator);
            base.AddMember(name, value, allocator);
        } else {
            merge(existing->value, member.value, allocator);
        }
    }
}

bool readStream(std::istream& stream, std::string* text) {
    text->assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    return !stream.bad();
}

}  // namespace

bool ConfigurationNode::initialize(const std::vector<std::shared_ptr<std::istream>>& jsonStreams) {
    std::lock_guard<std::mutex> lock(root().mutex);
    if (root().tree) {
        logger::ocsdkError(logger::LogEntry(kTag, "initializeFailed").d("reason", "alreadyInitialized"));
        return false;
    }
    auto merged = std::make_shared<rapidjson::Document>();
    merged->SetObject();
    for (size_t i = 0; i < jsonStreams.size(); ++i) {
        const auto& stream = jsonStreams[i];
        std::string text;
        if (!stream || !readStream(*stream, &text)) {
            logFailure(stream ? "unreadableStream" : "nullStream", i);
            return false;
        }
        if (port::jsonTooDeep(text)) {
            logFailure("nestingTooDeep", i);
            return false;
        }
        rapidjson::Document overlay;
        if (overlay.Parse(text.c_str(), text.size()).HasParseError()) {
            logger::ocsdkError(logger::LogEntry(kTag, "initializeFailed")
                                   .d("reason", "parseError")
                                   .d("stream", i)
                                   .d("offset", overlay.GetErrorOffset())
                                   .d("error", rapidjson::GetParseError_En(overlay.GetParseError())));
            return false;
        }
        if (!overlay.IsObject()) {
            logFailure("notAnObject", i);
            return false;
        }
        merge(*merged, overlay, merged->GetAllocator());
    }
    root().tree = merged;
    return true;
}

void ConfigurationNode::uninitialize() {
    std::lock_guard<std::mutex> lock(root().mutex);
    root().tree.reset();
}

bool ConfigurationNode::isInitialized() {
    std::lock_guard<std::mutex> lock(root().mutex);
    return root().tree != nullptr;
}

ConfigurationNode ConfigurationNode::getRoot() {
    std::lock_guard<std::mutex> lock(root().mutex);
    if (!root().tree) return ConfigurationNode();
    return ConfigurationNode(root().tree, root().tree.get());
}

const rapidjson::Value* ConfigurationNode::member(const std::string& key) const {
    if (!m_value || !m_value->IsObject()) return nullptr;
    const auto found = m_value->FindMember(rapidjson::StringRef(key.c_str(), key.size()));
    return found == m_value->MemberEnd() ? nullptr : &found->value;
}

ConfigurationNode ConfigurationNode::operator[](const std::string& key) const {
    const rapidjson::Value* child = member(key);
    if (!child || !child->IsObject()) return ConfigurationNode();
    return ConfigurationNode(m_tree, child);
}

bool ConfigurationNode::getBool(const std::string& key, bool* out, bool defaultValue) const {
    const rapidjson::Value* value = member(key);
    const bool found = value && value->IsBool();
    if (out) *out = found ? value->GetBool() : defaultValue;
    return found;
}

bool ConfigurationNode::getInt(const std::string& key, int* out, int defaultValue) const {
    const rapidjson::Value* value = member(key);
    const bool found = value && value->IsInt();
    if (out) *out = found ? value->GetInt() : defaultValue;
    return found;
}

bool ConfigurationNode::getInt64(const std::string& key, int64_t* out, int64_t defaultValue) const {
    const rapidjson::Value* value = member(key);
    const bool found = value && value->IsInt64();
    if (out) *out = found ? value->GetInt64() : defaultValue;
    return found;
}

bool ConfigurationNode::getString(const std::string& key, std::string* out, const std::string& defaultValue) const {
    const rapidjson::Value* value = member(key);
    const bool found = value && value->IsString();
    if (out) *out = found ? std::string(value->GetString(), value->GetStringLength()) : defaultValue;
    return found;
}

bool ConfigurationNode::getStringValues(const std::string& key, std::vector<std::string>* out) const {
    const rapidjson::Value* value = member(key);
    if (!out || !value || !value->IsArray()) return false;
    std::vector<std::string> strings;
    for (const auto& item : value->GetArray()) {
        if (!item.IsString()) return false;
        strings.emplace_back(item.GetString(), item.GetStringLength());
    }
    out->swap(strings);
    return true;
}

std::string ConfigurationNode::serialize() const {
    if (!m_value) return "";
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    m_value->Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace configuration
}  // namespace utils

namespace qvx {
namespace initialization {

std::unique_ptr<InitializationParametersBuilder> InitializationParametersBuilder::create() {
    return std::unique_ptr<InitializationParametersBuilder>(new InitializationParametersBuilder());
}

InitializationParametersBuilder* InitializationParametersBuilder::withJsonStreams(
    const std::vector<std::shared_ptr<std::istream>>& streams) {
    m_streams = streams;
    return this;
}

std::unique_ptr<InitializationParameters> InitializationParametersBuilder::build() {
    if (m_streams.empty()) {
        utils::logger::ocsdkError(
            utils::logger::LogEntry("InitializationParametersBuilder", "buildFailed").d("reason", "noJsonStreams"));
        return nullptr;
    }
    auto parameters = std::make_unique<InitializationParameters>();
    parameters->jsonStreams = m_streams;
    return parameters;
}

bool OrlinClientSDKInit::initialize(const std::vector<std::shared_ptr<std::istream>>& jsonStreams) {
    return utils::configuration::ConfigurationNode::initialize(jsonStreams);
}

bool OrlinClientSDKInit::initialize(std::unique_ptr<InitializationParameters> parameters) {
    if (!parameters) {
        utils::logger::ocsdkError(
            utils::logger::LogEntry("OrlinClientSDKInit", "initializeFailed").d("reason", "nullParameters"));
        return false;
    }
    return initialize(parameters->jsonStreams);
}

bool OrlinClientSDKInit::isInitialized() { return utils::configuration::ConfigurationNode::isInitialized(); }

void OrlinClientSDKInit::uninitialize() { utils::configuration::ConfigurationNode::uninitialize(); }

}  // namespace initialization
}  // namespace qvx
}  // namespace qvxCommon
}  // namespace orlinClientSDK
