// A peer program that stays running beside the benchmark (a Python script
// timing numpy, scipy or torch on the same inputs), so that both sides are
// timed in alternated blocks of one run. One request line, one answer line.
// Python peers use peer.py beside this header's library (BENCH_PEER_MODULE_DIR).
#ifndef BENCH_PEER_H
#define BENCH_PEER_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

class Peer {
public:
    Peer() = default;
    ~Peer();
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    // Starts `argv` (argv[0] a path) with pipes on its standard input and
    // output; the peer answers "ready" once its set-up is done. False (with
    // `error` set) when it did not start or did not get ready.
    bool start(const std::vector<std::string> &argv, std::string *error);
    // Sends `request` and reads one answer line; false when the peer ended.
    bool ask(const std::string &request, std::string *answer);
    // "time NAME COUNT": the peer runs kernel NAME COUNT times and answers
    // the seconds that took on its thread's CPU clock; -1 when it failed.
    double time(const std::string &name, int count);
    // "save NAME PATH": the peer writes kernel NAME's output to PATH as
    // 32-bit floats; false when it failed.
    bool save(const std::string &name, const std::string &path);

private:
    bool readLine(std::string *line);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffered_;
};

// The peer of a Python script of the tree: python3 -u SCRIPT ARGS..., with
// peer.py importable.
std::vector<std::string> pythonPeer(const std::string &script, const std::vector<std::string> &args = {});

// 32-bit floats of a file (as the peer saves them); empty when unreadable.
std::vector<float> readFloats(const std::string &path);

// Largest |a - b| / max(1, |b|) over two equally long outputs; infinity when
// their lengths differ.
double largestDifference(const std::vector<float> &a, const std::vector<float> &b);

}  // namespace bench

#endif
