// Starts the stand-in experiment service (experiment_server.py) over HTTPS
// on loopback with a certificate made by openssl, and points the client's
// endpoint settings at it.
#ifndef OXAD_TESTS_EXPERIMENTSERVER_H
#define OXAD_TESTS_EXPERIMENTSERVER_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "port/testing/child.h"

namespace Oxad {
namespace test {

struct RecordedRequest {
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

class ExperimentServer {
public:
    // `folder` must exist and be writable; the server keeps its files there.
    explicit ExperimentServer(const std::string &folder);
    ~ExperimentServer();

    // Planned answers as a JSON list of {"status","headers","body","delay"}.
    void setPlan(const std::string &planJson);
    // One plain 200 answer with the given assignments body and Cache-Control.
    void answer(const std::string &body, const std::string &cacheControl = "max-age=3600");
    std::vector<RecordedRequest> requests() const;
    // "127.0.0.1:<port>/svc"
    std::string base() const { return "127.0.0.1:" + std::to_string(mPort) + "/svc"; }
    std::string caFile() const { return mFolder + "/cert.pem"; }
    const std::string &folder() const { return mFolder; }

private:
    std::string mFolder;
    std::unique_ptr<port::testing::Child> mChild;
    int mPort = 0;
};

}  // namespace test
}  // namespace Oxad

#endif
