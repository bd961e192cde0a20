/* The endpoint configurations of the capabilities publication: rendering
 * one endpoint of 100 capabilities with getEndpointConfigJson, and
 * comparing 300 pending configurations with their stored forms (members in
 * another order) with compareEndpointConfigurations. The floor does the
 * same with RapidJSON directly: a Writer renders each capability, the texts
 * are sorted and joined the same way, and the comparison parses both texts
 * into Documents and compares them with operator==. The rendered texts
 * must be equal byte for byte and both sides must find the same number of
 * equal pairs. Rounds alternate blocks of the two sides (the side that goes
 * first changing every round), each timed on the thread's CPU clock; each
 * side keeps its best. Target: at most 3x the floor's time. */
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
#include "vantor/core/DiscoveryUtils.h"

using namespace orlinClientSDK;
using qvxCommon::qvx::CapabilityConfiguration;
using qvxCommon::qvx::QVXDiscoveryEndpointAttributes;
namespace du = capabilitiesDelegate::utils;

namespace {

constexpr int kCapabilities = 100;
constexpr int kStored = 300;
constexpr int kRenderRepeats = 200;
constexpr int kCompareRepeats = 20;
constexpr int kRounds = 5;
constexpr double kTarget = 3.0;

QVXDiscoveryEndpointAttributes endpoint(int n) {
    QVXDiscoveryEndpointAttributes a;
    a.endpointId = "endpoint-" + std::to_string(n);
    a.friendlyName = "Living room speaker";
    a.description = "A speaker with a screen";
    a.manufacturerName = "Maker";
    a.displayCategories = {"SPEAKER", "TV"};
    return a;
}

std::vector<CapabilityConfiguration> capabilities(int count) {
    std::vector<CapabilityConfiguration> all;
    for (int i = count - 1; i >= 0; --i) {
        CapabilityConfiguration::Properties properties;
        properties.supportedList = {"volume", "muted", "level"};
        properties.isRetrievable = true;
        properties.isProactivelyReported = i % 2 == 0;
        all.emplace_back("OrlinInterface", "Interface" + std::to_string(i), "1.0", qvxCommon::utils::Optional<std::string>(),
                         properties, CapabilityConfiguration::AdditionalConfigurations{{"configuration", R"({"a":1,"b":[1,2]})"}});
    }
    return all;
}

// ---- the floor: RapidJSON by hand -------------------------------------------

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void key(Writer& w, const char* name) { w.Key(name); }
void text(Writer& w, const std::string& value) { w.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size())); }

std::string joined(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    std::string out = "[";
    for (size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + texts[i];
    return out + "]";
}

std::string floorCapability(const CapabilityConfiguration& c) {
    std::vector<std::string> supported;
    for (const auto& name : c.properties.value().supportedList) {
        rapidjson::StringBuffer b;
        Writer w(b);
        w.StartObject();
        key(w, "name");
        text(w, name);
        w.EndObject();
        supported.emplace_back(b.GetString(), b.GetSize());
    }
    rapidjson::StringBuffer b;
    Writer w(b);
    w.StartObject();
    key(w, "type");
    text(w, c.type);
    key(w, "interface");
    text(w, c.interfaceName);
    key(w, "version");
    text(w, c.version);
    key(w, "properties");
    w.StartObject();
    key(w, "supported");
    const std::string list = joined(supported);
    w.RawValue(list.c_str(), list.size(), rapidjson::kArrayType);
    key(w, "proactivelyReported");
    w.Bool(c.properties.value().isProactivelyReported);
    key(w, "retrievable");
    w.Bool(c.properties.value().isRetrievable);
    w.EndObject();
    for (const auto& extra : c.additionalConfigurations) {
        key(w, extra.first.c_str());
        w.RawValue(extra.second.c_str(), extra.second.size(), rapidjson::kObjectType);
    }
    w.EndObject();
    return std::string(b.GetString(), b.GetSize());
}

std::string floorEndpoint(const QVXDiscoveryEndpointAttributes& a, const std::vector<CapabilityConfiguration>& caps) {
    std::vector<std::string> rendered;
    rendered.reserve(caps.size());
    for (const auto& c : caps) rendered.push_back(floorCapability(c));
    const std::string capabilitiesText = joined(std::move(rendered));
    std::vector<std::string> categories = a.displayCategories;
    std::sort(categories.begin(), categories.end());
    rapidjson::StringBuffer b;
    Writer w(b);
    w.StartObject();
    key(w, "endpointId");
    text(w, a.endpointId);
    key(w, "friendlyName");
    text(w, a.friendlyName);
    key(w, "description");
    text(w, a.description);
    key(w, "manufacturerName");
    text(w, a.manufacturerName);
    key(w, "displayCategories");
    w.StartArray();
    for (const auto& category : categories) text(w, category);
    w.EndArray();
    key(w, "capabilities");
    w.RawValue(capabilitiesText.c_str(), capabilitiesText.size(), rapidjson::kArrayType);
    w.EndObject();
    return std::string(b.GetString(), b.GetSize());
}

bool floorCompare(const std::string& first, const std::string& second) {
    rapidjson::Document a, b;
    a.Parse(first.c_str(), first.size());
    if (a.HasParseError()) return false;
    b.Parse(second.c_str(), second.size());
    if (b.HasParseError()) return false;
    return a == b;
}

// The same value with the top-level members in reverse order.
std::string reordered(const std::string& json) {
    rapidjson::Document document;
    document.Parse(json.c_str());
    std::vector<std::string> members;
    for (auto it = document.MemberBegin(); it != document.MemberEnd(); ++it) {
        rapidjson::StringBuffer b;
        Writer w(b);
        it->value.Accept(w);
        members.insert(members.begin(), "\"" + std::string(it->name.GetString()) + "\":" + b.GetString());
    }
    std::string out = "{";
    for (size_t i = 0; i < members.size(); ++i) out += (i ? "," : "") + members[i];
    return out + "}";
}

// Microseconds per repeat of `work` in one block.
template <typename Work>
double perRepeat(int repeats, Work&& work) {
    return bench::timed(bench::threadCpuSeconds, [&] {
               for (int n = 0; n < repeats; ++n) work();
           }) * 1e6 / repeats;
}

}  // namespace

int main() {
    bench::Report report;
    const auto attributes = endpoint(0);
    const auto caps = capabilities(kCapabilities);
    const std::string ours = du::getEndpointConfigJson(attributes, caps);
    const std::string theirs = floorEndpoint(attributes, caps);
    if (!report.expect(ours == theirs, "rendered texts differ (" + std::to_string(ours.size()) + " and " +
                                           std::to_string(theirs.size()) + " bytes)")) {
        return report.exitCode();
    }

    // 300 stored endpoints, each against its pending text in another
    // member order; every tenth differs by one capability.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int n = 0; n < kStored; ++n) {
        const auto pendingCaps = capabilities(n % 10 == 0 ? 11 : 10);
        const std::string pending = du::getEndpointConfigJson(endpoint(n), pendingCaps);
        pairs.emplace_back(reordered(du::getEndpointConfigJson(endpoint(n), capabilities(10))), pending);
    }
    size_t oursEqual = 0, theirsEqual = 0;
    size_t sink = 0;
    const bench::Blocks render = bench::alternate(
        kRounds,
        [&] { return perRepeat(kRenderRepeats, [&] { sink += du::getEndpointConfigJson(attributes, caps).size(); }); },
        [&] { return perRepeat(kRenderRepeats, [&] { sink += floorEndpoint(attributes, caps).size(); }); });
    const bench::Blocks compare = bench::alternate(
        kRounds,
        [&] {
            return perRepeat(kCompareRepeats, [&] {
                oursEqual = 0;
                for (const auto& pair : pairs) oursEqual += du::compareEndpointConfigurations(pair.first, pair.second);
            });
        },
        [&] {
            return perRepeat(kCompareRepeats, [&] {
                theirsEqual = 0;
                for (const auto& pair : pairs) theirsEqual += floorCompare(pair.first, pair.second);
            });
        });
    if (!report.expect(oursEqual == theirsEqual && oursEqual == static_cast<size_t>(kStored - kStored / 10),
                       "comparisons differ (ours " + std::to_string(oursEqual) + " equal, floor " +
                           std::to_string(theirsEqual) + ")") ||
        !report.expect(sink != 0, "nothing rendered")) {
        return report.exitCode();
    }
    const double renderOurs = render.bestOurs(), renderFloor = render.bestPeer();
    const double compareOurs = compare.bestOurs(), compareFloor = compare.bestPeer();
    report.compare("getEndpointConfigJson, 100 capabilities (RapidJSON Writer by hand as peer)", renderOurs,
                   renderFloor, "us", renderOurs / renderFloor, bench::atMost(kTarget));
    report.compare("compareEndpointConfigurations x300 (RapidJSON Documents compared as peer)", compareOurs,
                   compareFloor, "us", compareOurs / compareFloor, bench::atMost(kTarget));
    return report.exitCode();
}
