/*
 * Builds artifact requests named by key or by URL, and turns them into JSON text and back. Both
 * direct callers and the JSON reader go through the create functions, so the field checks sit in
 * one place and a refusal is a null pointer. fromJsonString picks a reader by the integer "kind",
 * and that reader expects the member names and types that the matching toJsonString writes, so the
 * two sides have to change together.
 */
#include "clientsdk/assets/Requests.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "JsonText.h"

namespace orlinClientSDK {
namespace ocsdkAssets {
namespace commonInterfaces {

namespace {

constexpr const char* kHttps = "https://";

// The name has to be a single path component. Only a whole name of "." or ".." is refused, so
// "a..b" passes. A NUL is refused because C file calls would end the name there.
bool plainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool httpsWithHost(const std::string& url) {
    const std::string prefix(kHttps);
    return url.compare(0, prefix.size(), prefix) == 0 && url.size() > prefix.size() && url[prefix.size()] != '/';
}

// Presence and type are checked before each access because RapidJSON asserts on a missing member
// or a getter of the wrong type. Ranges and empty names are left to create.
std::shared_ptr<ArtifactRequest> kivsFromJson(const rapidjson::Value& root) {
    std::string type, key;
    if (!assetsjson::getString(root, "artifactType", type) || !assetsjson::getString(root, "artifactKey", key) ||
        !root.HasMember("filters") || !root["filters"].IsObject() || !root.HasMember("region") ||
        !root["region"].IsInt() || !root.HasMember("unpack") || !root["unpack"].IsBool()) {
        return nullptr;
    }
    Filters filters;
    for (auto& member : root["filters"].GetObject()) {
        if (!member.value.IsArray()) return nullptr;
        // The entry is made before its values are read, so a filter with an empty array is kept. A
        // name that occurs twice in the JSON adds its values to the same entry.
        auto& values = filters[member.name.GetString()];
        for (auto& value : member.value.GetArray()) {
            if (!value.IsString()) return nullptr;
            values.insert(value.GetString());
        }
    }
    // The region goes in as a plain integer, which selects the overload that checks its range
    // before casting.
    return KivsRequest::create(type, key, filters, root["region"].GetInt(), root["unpack"].GetBool());
}

std::shared_ptr<ArtifactRequest> urlFromJson(const rapidjson::Value& root) {
    std::string url, fileName, certificate;
    if (!assetsjson::getString(root, "url", url) || !assetsjson::getString(root, "fileName", fileName) ||
        !assetsjson::getString(root, "certificate", certificate) || !root.HasMember("unpack") ||
        !root["unpack"].IsBool()) {
        return nullptr;
    }
    return UrlRequest::create(url, fileName, root["unpack"].GetBool(), certificate);
}

}  // namespace

// Returns null for text that does not parse, a root that is no object, or a "kind" that is
// missing, no integer or unknown. IsObject has to come before HasMember, which is valid only on
// objects.
std::shared_ptr<ArtifactRequest> ArtifactRequest::fromJsonString(const std::string& text) {
    rapidjson::Document document;
    if (!assetsjson::parse(text, document) || !document.IsObject() || !document.HasMember("kind") ||
        !document["kind"].IsInt()) {
        return nullptr;
    }
    switch (document["kind"].GetInt()) {
        case static_cast<int>(ArtifactType::KIVS):
            return kivsFromJson(document);
        case static_cast<int>(ArtifactType::URL):
            return urlFromJson(document);
        default:
            return nullptr;
    }
}

KivsRequest::KivsRequest(std::string type, std::string key, Filters filters, Region region, bool unpack)
        : m_type(std::move(type)), m_key(std::move(key)), m_filters(std::move(filters)), m_region(region),
          m_unpack(unpack) {}

std::shared_ptr<KivsRequest> KivsRequest::create(const std::string& type, const std::string& key,
                                                 const Filters& filters, Region region, bool unpack) {
    // Going through the integer overload gives a Region made by a cast the same range check as a
    // number read from JSON.
    return create(type, key, filters, static_cast<int>(region), unpack);
}

std::shared_ptr<KivsRequest> KivsRequest::create(const std::string& type, const std::string& key,
                                                 const Filters& filters, int region, bool unpack) {
    // The range check relies on NA being the lowest and FE the highest region; a region added
    // outside them would be refused here.
    if (type.empty() || key.empty() || region < static_cast<int>(Region::NA) || region > static_cast<int>(Region::FE)) {
        return nullptr;
    }
    for (auto& filter : filters) {
        if (filter.first.empty()) return nullptr;
    }
    return std::shared_ptr<KivsRequest>(new KivsRequest(type, key, filters, static_cast<Region>(region), unpack));
}

// Leaves out the unpack flag, so two requests that differ only in it have the same summary. Use
// the JSON text to tell requests apart.
std::string KivsRequest::summary() const {
    std::string text = "kivs:" + m_type + "/" + m_key;
    for (auto& filter : m_filters) {
        text += " " + filter.first + "=";
        bool first = true;
        for (auto& value : filter.second) {
            text += (first ? "" : ",") + value;
            first = false;
        }
    }
    return text + " region=" + std::to_string(static_cast<int>(m_region));
}

// Members are written in a fixed order and filters in the container's order. That keeps the text
// the same for equal requests, which matters because the messages between client and manager use
// it as the id.
std::string KivsRequest::toJsonString() const {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("kind");
    writer.Int(static_cast<int>(ArtifactType::KIVS));
    writer.Key("artifactType");
    // The explicit length keeps a NUL inside the text: the writer escapes it instead of stopping
    // there.
    writer.String(m_type.c_str(), m_type.size());
    writer.Key("artifactKey");
    writer.String(m_key.c_str(), m_key.size());
    writer.Key("filters");
    writer.StartObject();
    for (auto& filter : m_filters) {
        writer.Key(filter.first.c_str(), filter.first.size());
        writer.StartArray();
        for (auto& value : filter.second) writer.String(value.c_str(), value.size());
        writer.EndArray();
    }
    writer.EndObject();
    writer.Key("region");
    writer.Int(static_cast<int>(m_region));
    writer.Key("unpack");
    writer.Bool(m_unpack);
    writer.EndObject();
    return buffer.GetString();
}

UrlRequest::UrlRequest(std::string url, std::string fileName, bool unpack, std::string certificatePath)
        : m_url(std::move(url)), m_fileName(std::move(fileName)), m_unpack(unpack),
          m_certificatePath(std::move(certificatePath)) {}

std::shared_ptr<UrlRequest> UrlRequest::create(const std::string& url, const std::string& fileName, bool unpack,
                                               const std::string& certificatePath) {
    // The certificate path is not checked, and an empty one is accepted.
    if (!httpsWithHost(url) || !plainFileName(fileName)) return nullptr;
    return std::shared_ptr<UrlRequest>(new UrlRequest(url, fileName, unpack, certificatePath));
}

std::string UrlRequest::summary() const {
    return "url:" + m_url + " file=" + m_fileName;
}

std::string UrlRequest::toJsonString() const {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("kind");
    writer.Int(static_cast<int>(ArtifactType::URL));
    writer.Key("url");
    writer.String(m_url.c_str(), m_url.size());
    writer.Key("fileName");
    writer.String(m_fileName.c_str(), m_fileName.size());
    writer.Key("unpack");
    writer.Bool(m_unpack);
    writer.Key("certificate");
    writer.String(m_certificatePath.c_str(), m_certificatePath.size());
    writer.EndObject();
    return buffer.GetString();
}

}  // namespace commonInterfaces
}  // namespace ocsdkAssets
}  // namespace orlinClientSDK
