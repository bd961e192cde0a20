// Serves the device kernel's PSS query node: a process writes a decimal pid
// to the node and closes it, then opens the node again and reads one line
// "Pss: N kB" with that process's proportional set size, taken from the
// host's /proc/<pid>/smaps_rollup.
//
// The node is a link to the far end of a pseudo-terminal in raw mode: what
// an asker writes reaches this program only, and what this program writes
// waits in the terminal's input for the asker's next open, so a question is
// never lost or read back as an answer. This program keeps one descriptor
// of the far end open so that askers opening and closing it never hang it
// up.
//
// Usage: perfinfo_stub [--tell] NODE [ANSWER]   (ANSWER: a fixed line sent
// instead). Prints "READY" once the node exists and serves until SIGTERM;
// with --tell it also prints "ASKED <question> <answer>" for each question,
// so a test can compare what a reader made of the answer with the answer
// itself (a live PSS moves as other processes share pages).
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "port/port_fs.h"

namespace {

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

// The question without the white space around it.
std::string trimmed(const std::string &text) {
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

}  // namespace

int main(int argc, char **argv) {
    const bool tell = argc > 1 && strcmp(argv[1], "--tell") == 0;
    if (tell) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        fprintf(stderr, "usage: perfinfo_stub [--tell] NODE [ANSWER]\n");
        return 2;
    }
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        perror("posix_openpt");
        return 1;
    }
    const char *far = ptsname(master);
    int keep = far ? open(far, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    struct termios raw;
    if (keep < 0 || tcgetattr(keep, &raw) != 0) {
        perror("open far end");
        return 1;
    }
    cfmakeraw(&raw);
    if (tcsetattr(keep, TCSANOW, &raw) != 0) {
        perror("tcsetattr");
        return 1;
    }
    unlink(argv[1]);
    if (symlink(far, argv[1]) != 0) {
        perror("symlink");
        return 1;
    }
    printf("READY\n");
    fflush(stdout);
    char buf[64];
    ssize_t n;
    while ((n = read(master, buf, sizeof(buf) - 1)) > 0) {
        std::string question(buf, static_cast<size_t>(n));
        const std::string answer = argc > 2 ? std::string(argv[2]) + "\n" : pssAnswer(question);
        if (!port::writeAll(master, answer.data(), answer.size())) break;
        if (tell) {
            printf("ASKED %s %s", trimmed(question).c_str(), answer.c_str());
            fflush(stdout);
        }
    }
    return 0;
}
