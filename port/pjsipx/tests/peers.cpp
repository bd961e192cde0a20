#include "peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "port/testing/eventually.h"

namespace pjsipx_test {

namespace {

bool canBind(int type, int port) {
    int fd = socket(AF_INET, type, 0);
    if (fd < 0) return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

std::string readAll(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Ports are drawn at random from a range no system service uses, so tests
// running side by side rarely meet; each candidate is checked free.
int draw(bool pair) {
    static std::mt19937 random(std::random_device{}() ^ unsigned(getpid()));
    for (int tries = 0; tries < 1000; ++tries) {
        int port = 20000 + int(random() % 20000);
        if (pair) port &= ~1;
        bool ok = canBind(SOCK_DGRAM, port) && canBind(SOCK_STREAM, port);
        if (pair) ok = ok && canBind(SOCK_DGRAM, port + 1) && canBind(SOCK_STREAM, port + 1);
        if (ok) return port;
    }
    return 0;
}

}  // namespace

int freePort() { return draw(false); }
int freePortPair() { return draw(true); }

std::string dataPath(const std::string &name) { return std::string(PJSIPX_TEST_DATA) + "/" + name; }

Sipp::Sipp(const Options &options, const std::string &folder) {
    port_ = freePort();
    int mediaPort = freePortPair();
    int controlPort = freePort();
    traceFile_ = folder + "/sipp-" + std::to_string(port_) + ".msgs";
    errorFile_ = folder + "/sipp-" + std::to_string(port_) + ".err";
    std::string scenario = dataPath("sipp/" + options.scenario);
    if (!options.fill.empty()) {
        std::string text = readAll(scenario);
        for (const auto &item : options.fill) {
            const std::string mark = "{{" + item.first + "}}";
            for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
                text.replace(at, mark.size(), item.second);
            }
        }
        scenario = folder + "/scenario-" + std::to_string(port_) + ".xml";
        std::ofstream(scenario) << text;
    }
    std::string command = "exec /usr/bin/sipp -sf '" + scenario + "' -i " +
                          options.address + " -p " + std::to_string(port_) + " -mp " + std::to_string(mediaPort) +
                          " -cp " + std::to_string(controlPort) + " -t " + options.transport + " -m " +
                          std::to_string(options.calls) + " -nostdin -trace_msg -message_file '" + traceFile_ +
                          "' -timeout " + std::to_string(options.timeoutSeconds) + " -timeout_error";
    for (const auto &key : options.keys) command += " -key " + key.first + " '" + key.second + "'";
    for (const auto &arg : options.extra) command += " " + arg;
    if (!options.remote.empty()) command += " " + options.remote;
    command += " >/dev/null 2>>'" + errorFile_ + "'";
    process_.reset(new port::testing::Process({"/bin/sh", "-c", command}));
    // Ready once its port is taken (a TCP peer refuses connections before).
    int type = options.transport[0] == 't' ? SOCK_STREAM : SOCK_DGRAM;
    port::testing::eventually([&] { return !canBind(type, port_) || !process_->running(); },
                              std::chrono::milliseconds(10000));
}

Sipp::~Sipp() {
    if (process_ && process_->running()) process_->kill(SIGKILL);
}

std::string Sipp::uri(const std::string &user) const { return "sip:" + user + "@127.0.0.1:" + std::to_string(port_); }

int Sipp::wait(std::chrono::milliseconds limit) {
    if (!process_) return -1;
    int status = process_->wait(limit);
    if (status == port::testing::Process::kNotEnded) {
        process_->kill(SIGKILL);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Sipp::kill(int signal) {
    if (process_ && process_->running()) process_->kill(signal);
}

std::string Sipp::trace() const { return readAll(traceFile_); }

std::string Sipp::errors() const { return readAll(errorFile_); }

std::vector<std::string> Sipp::received(const std::string &firstLine) const {
    // The trace writes each message after a line
    // "----...---- <time>\nUDP message received [n] bytes :\n\n".
    std::vector<std::string> out;
    std::string text = trace();
    size_t at = 0;
    const std::string marker = "message received [";
    while ((at = text.find(marker, at)) != std::string::npos) {
        size_t start = text.find("\n\n", at);
        if (start == std::string::npos) break;
        start += 2;
        size_t end = text.find("\n----", start);
        std::string message = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (message.compare(0, firstLine.size(), firstLine) == 0) out.push_back(message);
        at = start;
    }
    return out;
}

std::string headerOf(const std::string &message, const std::string &name) {
    std::istringstream lines(message);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        if (strcasecmp(key.c_str(), name.c_str()) != 0) continue;
        std::string value = line.substr(colon + 1);
        size_t first = value.find_first_not_of(' ');
        return first == std::string::npos ? "" : value.substr(first);
    }
    return "";
}

std::string bodyOf(const std::string &message) {
    size_t at = message.find("\r\n\r\n");
    size_t skip = 4;
    if (at == std::string::npos) {
        at = message.find("\n\n");
        skip = 2;
    }
    return at == std::string::npos ? "" : message.substr(at + skip);
}

}  // namespace pjsipx_test
