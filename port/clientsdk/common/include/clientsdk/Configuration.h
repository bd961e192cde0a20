/* The SDK's configuration: JSON streams merged in order (later streams
 * override earlier ones; objects are merged member by member, any other
 * value is replaced), read through nodes of the merged tree. */
#ifndef CLIENTSDK_CONFIGURATION_H
#define CLIENTSDK_CONFIGURATION_H

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "clientsdk_common_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace configuration {

/* A node of the merged configuration; an invalid node stands for an absent
 * one, and every child of it is invalid too. Nodes keep the tree they come
 * from alive, so a later re-initialisation does not disturb them. */
class CLIENTSDK_EXPORT ConfigurationNode {
public:
    ConfigurationNode() = default;

    // Merges the streams in order into the root. False, and no change,
    // when already initialised or when a stream is empty, unreadable, not
    // JSON, or not a JSON object.
    static bool initialize(const std::vector<std::shared_ptr<std::istream>>& jsonStreams);
    static void uninitialize();
    static bool isInitialized();
    // The merged configuration; invalid before `initialize`.
    static ConfigurationNode getRoot();

    ConfigurationNode operator[](const std::string& key) const;
    explicit operator bool() const { return m_value != nullptr; }

    // Store the member's value in `out` and return true; a missing member or
    // one of another type stores `defaultValue` and returns false.
    bool getBool(const std::string& key, bool* out = nullptr, bool defaultValue = false) const;
    bool getInt(const std::string& key, int* out = nullptr, int defaultValue = 0) const;
    bool getInt64(const std::string& key, int64_t* out = nullptr, int64_t defaultValue = 0) const;
    bool getString(const std::string& key, std::string* out = nullptr, const std::string& defaultValue = "") const;
    // The strings of an array member; false when absent or not all strings.
    bool getStringValues(const std::string& key, std::vector<std::string>* out) const;

    // The node as compact JSON text ("" for an invalid node).
    std::string serialize() const;

private:
    ConfigurationNode(std::shared_ptr<const rapidjson::Document> tree, const rapidjson::Value* value)
            : m_tree(std::move(tree)), m_value(value) {}
    const rapidjson::Value* member(const std::string& key) const;

    std::shared_ptr<const rapidjson::Document> m_tree;
    const rapidjson::Value* m_value = nullptr;
};

}  // namespace configuration
}  // namespace utils
}  // namespace qvxCommon

namespace qvxCommon {
namespace qvx {
namespace initialization {

class CLIENTSDK_EXPORT InitializationParameters {
public:
    std::vector<std::shared_ptr<std::istream>> jsonStreams;
};

class CLIENTSDK_EXPORT InitializationParametersBuilder {
public:
    static std::unique_ptr<InitializationParametersBuilder> create();
    // Returns this builder, for chained calls.
    InitializationParametersBuilder* withJsonStreams(const std::vector<std::shared_ptr<std::istream>>& streams);
    // The parameters; empty when no stream was given.
    std::unique_ptr<InitializationParameters> build();

private:
    InitializationParametersBuilder() = default;
    std::vector<std::shared_ptr<std::istream>> m_streams;
};

class CLIENTSDK_EXPORT OrlinClientSDKInit {
public:
    // Initialises the SDK from the configuration streams, in order (the
    // configuration first, overlays after it). False when already
    // initialised or when any stream is malformed (nothing is merged then).
    static bool initialize(const std::vector<std::shared_ptr<std::istream>>& jsonStreams);
    static bool initialize(std::unique_ptr<InitializationParameters> parameters);
    static bool isInitialized();
    static void uninitialize();
};

}  // namespace initialization
}  // namespace qvx
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
