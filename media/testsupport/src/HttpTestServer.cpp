/*
 * Starts the Python server as a child process and talks to it through a pipe and through files in
 * the served folder. The constructor blocks until the child prints its port, or its output ends
 * without one, which leaves the port at 0 and running() false. After that the request log is read
 * afresh on each query, and marker files report and release held bodies. The destructor ends the
 * child and reaps it.
 */
#include "media/testing/HttpTestServer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "media/testing/Fixtures.h"

#include "port/testing/child.h"

namespace Media {
namespace Testing {

namespace {
const char *const kPython = "/usr/bin/python3";
}

// Process id and object address in the log's name keep servers that share a root at the same time
// from sharing a log.
HttpTestServer::HttpTestServer(const std::string &root, const TlsFiles *tls)
    : mRoot(root),
      mLog(root + "/.requests-" + std::to_string(getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)) +
           ".log"),
      mTls(tls != nullptr) {
    int out[2];
    if (pipe(out) != 0) return;
    std::vector<std::string> args{kPython, MEDIA_TEST_SERVER_SCRIPT, "--root", root, "--log", mLog};
    if (tls) {
        args.insert(args.end(), {"--cert", tls->cert, "--key", tls->key});
    }
    // Made before the fork: a test with other threads must not allocate in
    // the child, where a lock another thread held stays taken.
    std::vector<char *> argv;
    // These pointers lead into the strings of args, which must stay unchanged until the exec.
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    mPid = fork();
    if (mPid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execv(kPython, argv.data());
        // Reached only if the exec failed; _exit skips the parent's exit handlers and stdio
        // buffers copied by the fork.
        _exit(127);
    }
    // While the parent kept this write end open, a child that died early would never give end of
    // file, and the read below would hang.
    close(out[1]);
    FILE *stream = fdopen(out[0], "r");
    if (!stream) return;
    if (fscanf(stream, "%d", &mPort) != 1) mPort = 0;
    fclose(stream);
}

HttpTestServer::~HttpTestServer() {
    if (mPid <= 0) return;
    kill(mPid, SIGTERM);
    int status = 0;
    // Waiting collects the child, so no zombie remains and the server is gone when the destructor
    // returns.
    waitpid(mPid, &status, 0);
}

// The marker file's existence is the whole signal; its content is not read.
bool HttpTestServer::held(const std::string &key) const { return std::ifstream(mRoot + "/.held-" + key).good(); }

void HttpTestServer::release(const std::string &key) const {
    std::ofstream(mRoot + "/.release-" + key).put('\n');
}

std::string HttpTestServer::url(const std::string &path) const {
    return std::string(mTls ? "https" : "http") + "://127.0.0.1:" + std::to_string(mPort) + path;
}

std::vector<std::string> HttpTestServer::requestsWithRanges() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(mLog));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> HttpTestServer::requests() const {
    std::vector<std::string> lines = requestsWithRanges();
    // Without a tab, find gives npos and the whole line stays.
    for (auto &line : lines) line = line.substr(0, line.find('\t'));
    return lines;
}

size_t HttpTestServer::gets(const std::string &path) const {
    const auto lines = requests();
    // Whole lines are compared, so a HEAD request or another query does not count, while a ranged
    // GET does, its range being cut off already.
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), "GET " + path));
}

TlsFiles makeCertificate(const std::string &dir, const std::string &name) {
    TlsFiles files{dir + "/" + name + ".crt", dir + "/" + name + ".key"};
    // The address is also given as subjectAltName because TLS clients match an IP there; -nodes
    // leaves the key without a passphrase.
    port::testing::runProgram("/usr/bin/openssl",
                              {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                               "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", files.key, "-out", files.cert},
                              "", true);
    return files;
}

}  // namespace Testing
}  // namespace Media
