// A scripted Wi-Fi host for tests: serves the host's protocol on a socket,
// answers queries from a table (commands with status 0), records every
// request and sends events to its subscribers when the test says so.
#ifndef PORT_WLANHOST_SCRIPTED_HOST_H
#define PORT_WLANHOST_SCRIPTED_HOST_H

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "port/wlanhost/protocol.h"

namespace port {
namespace wlanhost {

class ScriptedHost {
public:
    // Listens on `path` (an existing one is replaced); ok() tells whether it does.
    explicit ScriptedHost(const std::string &path);
    ~ScriptedHost();
    ScriptedHost(const ScriptedHost &) = delete;
    ScriptedHost &operator=(const ScriptedHost &) = delete;

    bool ok() const { return listenFd_ >= 0; }
    // The text a query of `code` answers with (status 0).
    void answer(int code, const std::string &text);
    // The next `times` queries of `code` fail with `status` (no text).
    void failQueries(int code, int status, int times);
    // The status a command of `code` answers with (default 0).
    void commandStatus(int code, int status);
    std::vector<Request> requests();
    // The last request of `op` and `code` made so far; false when none.
    bool lastRequest(char op, int code, Request &out);
    int subscribers();
    // Sends one event to every subscriber; false when there is none.
    bool sendEvent(int type, const std::string &text);
    // Runs `reaction` with every request once it is answered, on the thread
    // serving that client (outside the host's lock, so it may answer, fail
    // and send events): a test plays the daemon's reactions there. Returns
    // once no earlier reaction runs any more (so never call it from one).
    void onRequest(std::function<void(const Request &)> reaction);
    // As onRequest, but `hold` runs before the reply is written: the caller
    // waits for its answer until `hold` returns.
    void holdReplies(std::function<void(const Request &)> hold);

private:
    void serve();
    void serveClient(int fd);
    // The answer to one request.
    Frame replyLocked(const Request &r);

    int listenFd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::map<int, std::string> answers_;
    std::map<int, int> commandStatus_;
    std::map<int, std::pair<int, int>> queryFailures_;  // status, times left
    std::vector<Request> requests_;
    std::vector<int> subscribers_;
    std::vector<int> clients_;
    std::vector<std::thread> clientThreads_;
    std::function<void(const Request &)> reaction_;
    std::function<void(const Request &)> hold_;
    int inHooks_ = 0;  // requests whose hooks run
    std::condition_variable hooksDone_;
};

}  // namespace wlanhost
}  // namespace port

#endif
