// A benchmark's own shared-memory service: shmd started under a fresh
// temporary root (PORT_ROOT of this process and its children), without a
// thread in this process, so it may fork afterwards; stopped and its root
// removed at the end.
#ifndef BENCH_SHM_SERVICE_H
#define BENCH_SHM_SERVICE_H

#include <sys/types.h>

#include <string>

namespace bench {

class ShmService {
public:
    ShmService() = default;
    ~ShmService();
    ShmService(const ShmService &) = delete;
    ShmService &operator=(const ShmService &) = delete;

    // Starts `shmd` under a root named after `prefix` and waits until it
    // answers; false when it does not.
    bool start(const std::string &shmd, const std::string &prefix);
    const std::string &root() const { return root_; }

private:
    std::string root_;
    pid_t pid_ = -1;
};

}  // namespace bench

#endif
