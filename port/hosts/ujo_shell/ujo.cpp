// ujo: the platform's command shell. "ujo mw <tool> <words...>" loads the
// tool's library and runs its entry point with the words:
//   ujo mw wifi_cli <words>   libujo_wlan's ujoWifi_cli_main
// The library is found as the loader finds it, or at the path in
// UJO_WLAN_LIBRARY. Exit status 0 when the tool returned 0, else 1; 2 for a
// usage error or a library that cannot be loaded.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using EntryFn = int (*)(int, char **);

struct Tool {
    const char *name;
    const char *libraryVariable;
    const char *library;
    const char *entry;
};

const Tool kTools[] = {
    {"wifi_cli", "UJO_WLAN_LIBRARY", "libujo_wlan.so", "ujoWifi_cli_main"},
};

int usage() {
    std::fprintf(stderr, "usage: ujo mw <tool> [words...]; tools:");
    for (const Tool &t : kTools) std::fprintf(stderr, " %s", t.name);
    std::fprintf(stderr, "\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3 || std::strcmp(argv[1], "mw") != 0) return usage();
    for (const Tool &t : kTools) {
        if (std::strcmp(argv[2], t.name) != 0) continue;
        const char *path = std::getenv(t.libraryVariable);
        void *handle = dlopen(path && *path ? path : t.library, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            std::fprintf(stderr, "ujo: cannot load %s: %s\n", path && *path ? path : t.library, dlerror());
            return 2;
        }
        auto entry = reinterpret_cast<EntryFn>(dlsym(handle, t.entry));
        if (!entry) {
            std::fprintf(stderr, "ujo: %s lacks %s\n", t.library, t.entry);
            return 2;
        }
        const int rc = entry(argc - 3, argv + 3);
        std::fflush(stdout);
        return rc == 0 ? 0 : 1;
    }
    return usage();
}
