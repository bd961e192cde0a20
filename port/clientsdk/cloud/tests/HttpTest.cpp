// A PUT and a fetch of a file of the test cloud, over verified TLS.
#include <fstream>

#include "CloudStack.h"

namespace cloudtest {
namespace {

using qvxCommon::utils::libcurlUtils::HTTPContentFetcherFactory;
using qvxCommon::utils::libcurlUtils::HTTPContentFetcherInterface;
using qvxCommon::utils::libcurlUtils::HttpPut;

TEST_F(CloudTest, HttpPutStoresAndTheFetcherGetsTheFileBack) {
    // At 70000 bytes the body is larger than 64 KiB, so it does not fit into a single buffer of
    // that size.
    const std::string body(70000, 'z');
    auto put = HttpPut::create();
    auto answer = put->doPut(cloud_->url() + "/files/stored.bin", {"Content-Type: application/octet-stream"}, body);
    EXPECT_EQ(answer.code, 201);
    std::ifstream stored(root_ + "/cloud/files/stored.bin", std::ios::binary);
    // The file is read from the cloud's directory, so the upload is checked without relying on the
    // fetcher.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), body);

    auto fetchers = HTTPContentFetcherFactory::createHTTPContentFetcherInterfaceFactoryInterface();
    auto fetcher = fetchers->create(cloud_->url() + "/files/stored.bin");
    auto content = fetcher->getContent(HTTPContentFetcherInterface::FetchOptions::ENTIRE_BODY);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->statusCode, 200);
    EXPECT_EQ(content->contentType, "application/octet-stream");
    EXPECT_EQ(content->body, body);
    // A fetcher serves one fetch; a second call gives an empty result, which is why the next
    // request creates a new one.
    EXPECT_FALSE(fetcher->getContent(HTTPContentFetcherInterface::FetchOptions::ENTIRE_BODY));

    auto missing = fetchers->create(cloud_->url() + "/files/none")->getContent(HTTPContentFetcherInterface::FetchOptions::CONTENT_TYPE);
    // A 404 still yields a content object with its status, not an empty pointer.
    EXPECT_EQ(missing->statusCode, 404);
    EXPECT_TRUE(missing->body.empty());

    // Without the cloud's CA nothing is sent.
    TestCloud stranger(root_ + "/stranger");
    configure(stranger.caFile());
    // Code 0 means that no HTTP answer came at all. The same put object worked before, so the CA
    // is taken anew for each call.
    EXPECT_EQ(put->doPut(cloud_->url() + "/files/refused.bin", {}, "x").code, 0);
    EXPECT_FALSE(std::ifstream(root_ + "/cloud/files/refused.bin").good());
}

}  // namespace
}  // namespace cloudtest
