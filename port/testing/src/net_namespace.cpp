/*
 * Runs `program hold` for the object's lifetime and builds command lines that go through `program
 * run` with the same state file. The holder must print "ready" before the object counts as
 * available; otherwise its error output becomes the reason. The destructor closes the holder's
 * input, waits for it to end and kills it if it does not.
 */
#include "port/testing/net_namespace.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace port {
namespace testing {

namespace {
constexpr std::chrono::milliseconds kSetUpLimit{10000};
constexpr std::chrono::milliseconds kEndLimit{5000};

std::string contentOf(const std::string &file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
}  // namespace

NetNamespace::NetNamespace(const std::string &program, const std::string &folder)
    : program_(program), stateFile_(folder + "/netns.state") {
    Process::Options options;
    options.stderrTo = Process::Options::Stderr::ToFile;
    options.stderrFile = folder + "/netns.err";
    holder_.reset(new Process({program_, "hold", stateFile_}, options));
    std::string line;
    if (holder_->running() && holder_->readLine(line, kSetUpLimit) && line == "ready") {
        available_ = true;
        return;
    }
    holder_->kill(SIGKILL);
    holder_.reset();
    // Read after the kill, which reaps the holder, so all it wrote to the file is there.
    reason_ = contentOf(options.stderrFile);
    if (reason_.empty()) reason_ = "ujo-netns did not get ready";
    while (!reason_.empty() && reason_.back() == '\n') reason_.pop_back();
}

NetNamespace::~NetNamespace() {
    // Null when set-up failed: the constructor has already killed and reaped that holder.
    if (!holder_) return;
    holder_->closeInput();
    if (holder_->wait(kEndLimit) == Process::kNotEnded) holder_->kill(SIGKILL);
}

std::vector<std::string> NetNamespace::command(std::vector<std::string> argv, Side side) const {
    std::vector<std::string> full = {program_, "run", stateFile_};
    if (side == Side::AccessPoint) full.push_back("--ap");
    full.push_back("--");
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

}  // namespace testing
}  // namespace port
