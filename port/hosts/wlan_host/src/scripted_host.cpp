#include "port/wlanhost/scripted_host.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace port {
namespace wlanhost {

ScriptedHost::ScriptedHost(const std::string &path) {
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return;
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    if (bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(listenFd_, 16) != 0) {
        close(listenFd_);
        listenFd_ = -1;
        return;
    }
    thread_ = std::thread([this] { serve(); });
}

ScriptedHost::~ScriptedHost() {
    if (listenFd_ < 0) return;
    shutdown(listenFd_, SHUT_RDWR);
    thread_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : clients_) shutdown(fd, SHUT_RDWR);
    }
    for (auto &t : clientThreads_) t.join();
    for (int fd : clients_) close(fd);
    close(listenFd_);
}

void ScriptedHost::answer(int code, const std::string &text) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[code] = text;
}

void ScriptedHost::failQueries(int code, int status, int times) {
    std::lock_guard<std::mutex> lock(mutex_);
    queryFailures_[code] = {status, times};
}

void ScriptedHost::commandStatus(int code, int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    commandStatus_[code] = status;
}

std::vector<Request> ScriptedHost::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool ScriptedHost::lastRequest(char op, int code, Request &out) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = requests_.rbegin(); it != requests_.rend(); ++it)
        if (it->op == op && it->code == code) {
            out = *it;
            return true;
        }
    return false;
}

int ScriptedHost::subscribers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(subscribers_.size());
}

bool ScriptedHost::sendEvent(int type, const std::string &text) {
    std::lock_guard<std::mutex> lock(mutex_);
    Frame f;
    f.value = type;
    f.hasText = !text.empty();
    f.text = text;
    bool sent = false;
    for (int fd : subscribers_) sent = writeFrame(fd, f) || sent;
    return sent;
}

void ScriptedHost::serve() {
    for (;;) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        clients_.push_back(fd);
        clientThreads_.emplace_back([this, fd] { serveClient(fd); });
    }
}

void ScriptedHost::onRequest(std::function<void(const Request &)> reaction) {
    std::unique_lock<std::mutex> lock(mutex_);
    reaction_ = std::move(reaction);
    hooksDone_.wait(lock, [this] { return inHooks_ == 0; });
}

void ScriptedHost::holdReplies(std::function<void(const Request &)> hold) {
    std::unique_lock<std::mutex> lock(mutex_);
    hold_ = std::move(hold);
    hooksDone_.wait(lock, [this] { return inHooks_ == 0; });
}

void ScriptedHost::serveClient(int fd) {
    Request r;
    while (readRequest(fd, r)) {
        Frame reply;
        std::function<void(const Request &)> hold, reaction;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (r.op == kSubscribe) {
                writeFrame(fd, Frame{});
                subscribers_.push_back(fd);
                return;  // events only from here on
            }
            requests_.push_back(r);
            reply = replyLocked(r);
            hold = hold_;
            reaction = reaction_;
            if (hold || reaction) ++inHooks_;
        }
        if (hold) hold(r);
        writeFrame(fd, reply);
        if (reaction) reaction(r);
        if (!hold && !reaction) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        --inHooks_;
        hooksDone_.notify_all();
    }
}

Frame ScriptedHost::replyLocked(const Request &r) {
    Frame reply;
    auto failing = queryFailures_.find(r.code);
    if (r.op == kQuery && failing != queryFailures_.end() && failing->second.second > 0) {
        --failing->second.second;
        reply.value = failing->second.first;
    } else if (r.op == kQuery) {
        auto it = answers_.find(r.code);
        if (it != answers_.end()) {
            reply.hasText = true;
            reply.text = it->second;
        }
    } else {
        auto it = commandStatus_.find(r.code);
        if (it != commandStatus_.end()) reply.value = it->second;
    }
    return reply;
}

}  // namespace wlanhost
}  // namespace port
