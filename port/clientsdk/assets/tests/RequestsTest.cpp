/*
 * Checks which fields a request accepts and that a request survives being written as JSON and read
 * back. Two tests run create over tables of good and bad values, where a null result means
 * refusal. The third compares identifiers of requests built in different ways, then feeds both
 * good and broken text to fromJsonString. No manager, channel or cloud is needed.
 */
#include <gtest/gtest.h>

#include "clientsdk/assets/Requests.h"

namespace {

using namespace orlinClientSDK::ocsdkAssets::commonInterfaces;

TEST(AssetRequests, KivsRequestsRefuseWhatNamesNoArtifact) {
    struct Case {
        std::string type, key;
        Filters filters;
        int region;
        bool valid;
    };
    // Regions 0 and 2 pass, while -1 and 3 lie just outside the range. Having no filters is fine,
    // but a filter without a name is not.
    const std::vector<Case> cases = {
        {"earcon", "agent_earcon", {{"locale", {"en-US"}}}, 0, true},
        {"earcon", "agent_earcon", {}, 2, true},
        {"", "agent_earcon", {}, 0, false},
        {"earcon", "", {}, 0, false},
        {"earcon", "k", {{"", {"x"}}}, 0, false},
        {"earcon", "k", {}, 3, false},
        {"earcon", "k", {}, -1, false},
    };
    for (auto& c : cases) {
        auto request = KivsRequest::create(c.type, c.key, c.filters, c.region, true);
        EXPECT_EQ(bool(request), c.valid) << c.type << "/" << c.key << " region " << c.region;
    }
}

TEST(AssetRequests, UrlRequestsNeedHttpsAndAPlainFileName) {
    struct Case {
        std::string url, name;
        bool valid;
    };
    // Each refused row has only one bad field, either the URL or the name, so the refusal can be
    // traced to that check.
    const std::vector<Case> cases = {
        {"https://tts.example/voice/a.mp3", "a.mp3", true},
        {"http://tts.example/a.mp3", "a.mp3", false},
        {"https:///a.mp3", "a.mp3", false},
        {"file:///etc/passwd", "passwd", false},
        {"https://tts.example/a", "../a", false},
        {"https://tts.example/a", "sub/a", false},
        {"https://tts.example/a", "..", false},
        {"https://tts.example/a", "", false},
    };
    for (auto& c : cases) EXPECT_EQ(bool(UrlRequest::create(c.url, c.name, false, "")), c.valid) << c.url << " " << c.name;
}

TEST(AssetRequests, TheIdentifierNamesTheArtifactWhereverTheRequestIsMade) {
    auto a = KivsRequest::create("earcon", "agent_earcon", {{"locale", {"en-US", "de-DE"}}, {"agentId", {"x"}}},
                                 Region::EU, true);
    // The same filters in another order, both the names and the values of "locale"; the identifier
    // must not depend on it.
    auto b = KivsRequest::create("earcon", "agent_earcon", {{"agentId", {"x"}}, {"locale", {"de-DE", "en-US"}}},
                                 Region::EU, true);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->getUniqueIdentifier(), b->getUniqueIdentifier());
    // These two differ from the first request in one field each, the region and then the unpack
    // flag, so each field must count in the identifier.
    EXPECT_NE(a->getUniqueIdentifier(),
              KivsRequest::create("earcon", "agent_earcon", a->getFilters(), Region::FE, true)->getUniqueIdentifier());
    EXPECT_NE(a->getUniqueIdentifier(),
              KivsRequest::create("earcon", "agent_earcon", a->getFilters(), Region::EU, false)->getUniqueIdentifier());

    // Read back in another process, each request is the same request.
    auto url = UrlRequest::create("https://h.example/a \"b\"", "a.bin", true, "/etc/ca.pem");
    // The URL contains quotes, so it comes back intact only if the writer escapes them.
    for (std::shared_ptr<ArtifactRequest> request : {std::shared_ptr<ArtifactRequest>(a), std::shared_ptr<ArtifactRequest>(url)}) {
        auto again = ArtifactRequest::fromJsonString(request->toJsonString());
        ASSERT_TRUE(again) << request->toJsonString();
        EXPECT_EQ(again->getUniqueIdentifier(), request->getUniqueIdentifier());
        EXPECT_EQ(again->summary(), request->summary());
    }
    // Names and values come out sorted, not in the order given, and the region as its number.
    EXPECT_EQ(a->summary(), "kivs:earcon/agent_earcon agentId=x locale=de-DE,en-US region=1");

    // In the last text the members are all there, but a filter value is a number where a string is
    // needed.
    for (const char* bad : {"", "{}", "[1]", R"({"kind":7})", R"({"kind":0,"artifactType":"t"})",
                            R"({"kind":1,"url":"http://h/a","fileName":"a","unpack":false,"certificate":""})",
                            R"({"kind":0,"artifactType":"t","artifactKey":"k","filters":{"a":[1]},"region":0,"unpack":true})"}) {
        EXPECT_FALSE(ArtifactRequest::fromJsonString(bad)) << bad;
    }
    // Nested input deeper than any stack is refused, not followed.
    EXPECT_FALSE(ArtifactRequest::fromJsonString(std::string(200000, '[') + std::string(200000, ']')));
}

}  // namespace
