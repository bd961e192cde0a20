/*
 * Starts a child program with pipes on its standard input and output and trades one line for one
 * line with it. Requests pass through ask, which writes the line and then blocks in readLine until
 * the answer's newline arrives, so calls must not overlap. start has to succeed first, because it
 * consumes the "ready" line that would otherwise be taken for the first answer. The free functions
 * build a Python peer's command, load saved floats and compare two outputs.
 */
#include "bench/peer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

extern char **environ;

namespace bench {

// Sends "quit" and closes the peer's input, allows it about 5 s (500 polls of 10 ms) to exit, then
// kills it.
Peer::~Peer() {
    if (pid_ <= 0) return;
    if (in_ >= 0) {
        const char quit[] = "quit\n";
        (void)!write(in_, quit, sizeof quit - 1);
        close(in_);
    }
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
    // Gives 0 only while the child still runs. Once the loop has reaped it the result is -1, so no
    // signal goes to a pid that may be reused.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) close(out_);
}

bool Peer::start(const std::vector<std::string> &argv, std::string *error) {
    int toPeer[2], fromPeer[2];
    if (pipe2(toPeer, O_CLOEXEC) != 0 || pipe2(fromPeer, O_CLOEXEC) != 0) {
        *error = "no pipes";
        return false;
    }
    // A peer that ends early must not end this program with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toPeer[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromPeer[1], 1);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(toPeer[0]);
    // While this process held the write end, read would never report end of file after the peer
    // exits.
    close(fromPeer[1]);
    in_ = toPeer[1];
    out_ = fromPeer[0];
    if (spawned != 0) {
        pid_ = -1;
        *error = "cannot start " + argv[0];
        return false;
    }
    std::string line;
    // pid_ stays set on this failure, so the destructor still ends the peer.
    if (!readLine(&line) || line != "ready") {
        std::string command;
        for (const std::string &a : argv) command += (command.empty() ? "" : " ") + a;
        *error = "the peer (" + command + ") did not get ready" + (line.empty() ? "" : ": " + line);
        return false;
    }
    return true;
}

bool Peer::readLine(std::string *line) {
    for (;;) {
        const size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            *line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return true;
        }
        char chunk[4096];
        const ssize_t n = read(out_, chunk, sizeof chunk);
        // On end of file or an error the unfinished text is handed over, which start quotes in its
        // message.
        if (n <= 0) {
            *line = buffered_;
            buffered_.clear();
            return false;
        }
        buffered_.append(chunk, static_cast<size_t>(n));
    }
}

bool Peer::ask(const std::string &request, std::string *answer) {
    answer->clear();
    if (pid_ <= 0) return false;
    const std::string text = request + "\n";
    if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
    return readLine(answer);
}

double Peer::time(const std::string &name, int count) {
    std::string answer;
    if (!ask("time " + name + " " + std::to_string(count), &answer)) return -1;
    char *end = nullptr;
    const double seconds = std::strtod(answer.c_str(), &end);
    // "0.25" gives 0.25; text without a leading number leaves end at the start and gives -1, as
    // does a time of 0.
    return end != answer.c_str() && seconds > 0 ? seconds : -1;
}

bool Peer::save(const std::string &name, const std::string &path) {
    std::string answer;
    return ask("save " + name + " " + path, &answer) && answer == "ok";
}

std::vector<std::string> pythonPeer(const std::string &script, const std::vector<std::string> &args) {
    // env sets PYTHONPATH for the peer alone, and -u keeps Python from holding answers back in a
    // buffer.
    std::vector<std::string> argv{"/usr/bin/env", std::string("PYTHONPATH=") + BENCH_PEER_MODULE_DIR,
                                  "/usr/bin/python3", "-u", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::vector<float> readFloats(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Whole floats only: 10 bytes give 2 values and the last 2 bytes are dropped.
    std::vector<float> values(bytes.size() / sizeof(float));
    std::copy(bytes.begin(), bytes.begin() + static_cast<long>(values.size() * sizeof(float)),
              reinterpret_cast<char *>(values.data()));
    return values;
}

double largestDifference(const std::vector<float> &a, const std::vector<float> &b) {
    if (a.size() != b.size() || a.empty()) return INFINITY;
    double worst = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Relative above 1, absolute below: 2.5 against 2 gives 0.25, 0.1 against 0 gives 0.1.
        const double d = std::fabs(static_cast<double>(a[i]) - b[i]) / std::max(1.0, std::fabs(double(b[i])));
        if (!(d <= worst)) worst = d;  // NaN counts as the worst
    }
    return worst;
}

}  // namespace bench
