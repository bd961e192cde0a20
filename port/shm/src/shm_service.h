/* The shared-memory service: named regions backed by memory files.
 *
 * A region is created on the first open with O_CREAT and keeps its name
 * until it is unlinked (shm_unlink: at once) or removed (IPC_RMID: at once
 * when nobody is attached, else at the last detach; until then it cannot
 * be opened again). Attaches are counted per region and per client
 * connection; when a client that registered its token dies, its attaches
 * are released. The memory itself lives as long as any process still holds
 * a descriptor or a mapping of it. Regions can grow but never shrink. */
#ifndef PORT_SHM_SHM_SERVICE_H
#define PORT_SHM_SHM_SERVICE_H

#include "sharedmem/IShmInterface.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace shmd {

class ShmService : public SharedMem::BnShmInterface {
public:
    ~ShmService() override;

    int openFile(const char *name, unsigned int size, int flags) override;
    int incRefCount(const char *name) override;
    int decRefCount(const char *name, bool &deleted) override;
    int deleteFile(const char *name, bool unlink, bool &deleted) override;
    int getLastError() override;
    bool registerBinder(const SharedMem::sp<SharedMem::IBinder> &token) override;
    int getFileId(const char *name) override;

    /* A registered client died: its attaches are released. */
    void clientDied(uint64_t connection);
    /* Any client's connection closed: its bookkeeping is dropped. Attaches
     * of a client that did not register a token stay counted. */
    void clientGone(uint64_t connection);

    size_t regionCount();

private:
    struct Region {
        int fd = -1;
        int id = 0;
        int refs = 0;
        bool removing = false;  // IPC_RMID seen, waiting for the last detach
    };
    struct Client {
        std::map<int, int> refs;  // region id -> attaches made by this client
        int lastError = 0;
        bool registered = false;
    };

    int fail(int err);
    Client &caller();
    void removeLocked(std::map<std::string, Region>::iterator it);

    std::mutex mutex_;
    std::map<std::string, Region> regions_;
    std::map<uint64_t, Client> clients_;
    int nextId_ = 1;
};

}  // namespace shmd

#endif
