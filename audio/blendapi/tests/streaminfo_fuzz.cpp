// The library's readers of the mixer directory's files (stream-info and
// multi-channel set-up) on arbitrary file contents. The files live in a
// device root inside the build tree.
#include "blendapi/MixerUtils.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {
const std::string &root() {
    static const std::string r = [] {
        setenv("PORT_ROOT", FUZZ_ROOT, 1);
        mixer::UtilCheckDir();
        return std::string(FUZZ_ROOT);
    }();
    return r;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = root() + "/data/mixer_streams/fuzzed";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
    ::close(fd);
    if (!written) return 0;
    mixer::sStreamInfo info;
    mixer::UtilReadFile("fuzzed", info);
    mixer::UtilReadMultiChAsrSetup("fuzzed");
    return 0;
}
