/*
 * Logs the request first and only then reads the answer from a file, so a call that cannot be
 * logged returns the general error whatever code is scripted.
 */
#include "ujo_factoryreset.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "port/port_fs.h"
#include "port/port_path.h"

namespace {

constexpr char kFolder[] = "/factoryreset";
constexpr char kCallsFile[] = "/factoryreset/calls";
constexpr char kResultFile[] = "/factoryreset/result";

// One line per call; O_APPEND keeps lines of concurrent callers whole.
bool recordCall(bool deep) {
    // O_CREAT below makes the file but not its parent folder, so the folder has to come first.
    if (!port::makeFolders(port::path(kFolder))) return false;
    const int fd = open(port::path(kCallsFile).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::string line = deep ? "deep=1\n" : "deep=0\n";
    const bool written = port::writeAll(fd, line.data(), line.size());
    close(fd);
    return written;
}

int scriptedResult() {
    std::ifstream in(port::path(kResultFile));
    long code = 0;
    // A number too large for long also fails here and gives 0.
    if (!(in >> code)) return UJO_FACTORYRESET_OK;
    return static_cast<int>(code);
}

}  // namespace

extern "C" int ujoFactoryReset_reset(bool deep) {
    if (!recordCall(deep)) return UJO_FACTORYRESET_GENERAL_ERROR;
    return scriptedResult();
}
