// Serves a FIFO the way the device kernel serves its PSS query node: a
// process writes a decimal pid and closes, then opens the node again and
// reads one line "Pss: N kB" with that process's proportional set size,
// taken from the host's /proc/<pid>/smaps_rollup.
//
// The answer is written only after the question was read and the reader has
// opened the node again: the asker's second open blocks until this program
// opens the FIFO for writing, so an asker never reads its own question back.
//
// Usage: perfinfo_stub FIFO [ANSWER]   (ANSWER: a fixed line sent instead)
// Creates FIFO when it is missing and serves until SIGTERM.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr auto kReaderWait = std::chrono::seconds(2);
constexpr auto kReaderPoll = std::chrono::milliseconds(1);

std::string readQuestion(const char *fifo) {
    int fd = open(fifo, O_RDONLY | O_CLOEXEC);  // blocks until an asker opens it
    if (fd < 0) return "";
    std::string text;
    char buf[64];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

std::string pssAnswer(const std::string &question) {
    char *end = nullptr;
    long pid = strtol(question.c_str(), &end, 10);
    if (end == question.c_str()) return "Pss: unknown\n";
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        unsigned long long kb;
        if (sscanf(line.c_str(), "Pss: %llu kB", &kb) == 1) return "Pss: " + std::to_string(kb) + " kB\n";
    }
    return "Pss: unknown\n";
}

// Waits (bounded) for the asker to open the node for reading, then answers.
void answer(const char *fifo, const std::string &text) {
    auto deadline = std::chrono::steady_clock::now() + kReaderWait;
    int fd;
    while ((fd = open(fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) return;
        std::this_thread::sleep_for(kReaderPoll);
    }
    ssize_t w = write(fd, text.data(), text.size());
    (void)w;
    close(fd);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: perfinfo_stub FIFO [ANSWER]\n");
        return 2;
    }
    const char *fifo = argv[1];
    if (mkfifo(fifo, 0660) != 0 && errno != EEXIST) {
        perror("mkfifo");
        return 1;
    }
    printf("READY\n");
    fflush(stdout);
    for (;;) {
        std::string question = readQuestion(fifo);
        if (question.empty()) continue;
        answer(fifo, argc > 2 ? std::string(argv[2]) + "\n" : pssAnswer(question));
    }
}
