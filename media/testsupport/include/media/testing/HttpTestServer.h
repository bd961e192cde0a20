// A loopback HTTP(S) server for the media tests (a python3 script of this
// folder), serving the files of a folder with ranges, redirects, errors,
// dropped, stalled (for a time or until the test releases them), throttled
// and lying bodies, cookies and an ICY stream; it keeps a log of the
// requests it was sent.
#ifndef MEDIA_TESTING_HTTP_TEST_SERVER_H
#define MEDIA_TESTING_HTTP_TEST_SERVER_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace Media {
namespace Testing {

struct TlsFiles {
    std::string cert;
    std::string key;
};

class HttpTestServer {
public:
    // Serves `root`; with `tls` set, over TLS with that certificate.
    explicit HttpTestServer(const std::string &root, const TlsFiles *tls = nullptr);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer &) = delete;
    HttpTestServer &operator=(const HttpTestServer &) = delete;

    int port() const { return mPort; }
    bool running() const { return mPort > 0; }
    // "http://127.0.0.1:PORT" + path (https for a TLS server).
    std::string url(const std::string &path) const;
    // The requests answered so far, oldest first, as "METHOD path?query".
    std::vector<std::string> requests() const;
    // The same with the Range header of a ranged request after a tab
    // ("GET /files/a.mp3\tbytes=1000-").
    std::vector<std::string> requestsWithRanges() const;
    // How many of them ask for exactly `path` (query included) with GET.
    size_t gets(const std::string &path) const;
    // Whether the body of "/hold/<key>/..." is held now, what came before
    // the hold sent; release lets it go on.
    bool held(const std::string &key) const;
    void release(const std::string &key) const;

private:
    std::string mRoot;
    std::string mLog;
    pid_t mPid = -1;
    int mPort = 0;
    bool mTls = false;
};

// Makes a self-signed certificate for 127.0.0.1 in `dir` with openssl.
TlsFiles makeCertificate(const std::string &dir, const std::string &name);

}  // namespace Testing
}  // namespace Media

#endif
