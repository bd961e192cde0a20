/* The platform's service manager: starts, stops and restarts the services
 * of a table on "ctl.start", "ctl.stop" and "ctl.restart" (system
 * properties whose value is a service name), keeps "init.svc.<name>" at
 * "running", "stopping", "restarting" or "stopped", and starts again a
 * service that exits (unless "oneshot" or stopped), paced by a delay. */
#ifndef PORT_INITD_SUPERVISOR_H
#define PORT_INITD_SUPERVISOR_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "port/initd/service_table.h"

namespace port {
namespace initd {

class Supervisor {
public:
    struct Options {
        std::chrono::milliseconds restartDelay{500};
        // After SIGTERM a service that has not ended gets SIGKILL.
        std::chrono::milliseconds stopGrace{3000};
    };
    Supervisor(std::vector<Service> services, Options options);
    Supervisor(const Supervisor &) = delete;
    Supervisor &operator=(const Supervisor &) = delete;

    /* Starts the boot services, calls `ready` and serves until SIGTERM or
     * SIGINT; then stops every service. 0, or 1 when it could not watch
     * the properties. The caller blocks SIGCHLD, SIGTERM and SIGINT first
     * (in every thread). */
    int run(void (*ready)());

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        Service service;
        pid_t pid = 0;
        bool wanted = false;        // should be running
        bool startOnExit = false;   // a restart waits for the old one to end
        bool restartPending = false;
        Clock::time_point restartAt;
        bool stopping = false;
        Clock::time_point killAt;
    };

    Entry *find(const std::string &name);
    void start(Entry &e);
    void stop(Entry &e);
    void restart(Entry &e);
    void exited(pid_t pid, int status);
    void control(const std::string &property);
    void due();
    int waitMillis() const;
    void show(const Entry &e, const char *state);
    bool anyRunning() const;

    std::vector<Entry> entries_;
    Options options_;
};

}  // namespace initd
}  // namespace port

#endif
