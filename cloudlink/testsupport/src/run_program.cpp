#include "cloudlink_test/run_program.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cloudlink_test {

ProgramResult runProgram(const std::string &program, const std::vector<std::string> &args, const std::string &input,
                         bool withStderr) {
    ProgramResult r;
    int in[2], out[2];
    if (pipe(in) != 0) return r;
    if (pipe(out) != 0) {
        close(in[0]), close(in[1]);
        return r;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        if (withStderr) dup2(out[1], 2);
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (pid < 0) {
        close(in[1]), close(out[0]);
        return r;
    }
    // A child that stops reading early must not end the test.
    struct sigaction ignore {}, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    size_t off = 0;
    while (off < input.size()) {
        ssize_t n = write(in[1], input.data() + off, input.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    close(in[1]);
    sigaction(SIGPIPE, &old, nullptr);
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
    close(out[0]);
    waitpid(pid, &r.status, 0);
    r.code = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
    return r;
}

}  // namespace cloudlink_test
