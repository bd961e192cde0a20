/* The other process of the tests.
 *   server <uuid>         serves type "Calc", prints "ready"
 *   client <uuid> <n>     creates n "Calc" objects whose handles never
 *                         answer "answer" (a call of it stays pending until
 *                         this process or the server goes), prints their
 *                         names, then waits */
#include <stdio.h>

#include <memory>

#include "test_objects.h"

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    uint16_t uuid = (uint16_t)atoi(argv[2]);
    std::string mode = argv[1];
    try {
        if (mode == "server") {
            tidyipc::VipcServer server(uuid);
            server.addType<tidytest::Calc>("Calc");
            printf("ready\n");
            fflush(stdout);
            server.run();
        }
        if (mode == "client" && argc >= 4) {
            tidyipc::VipcClient client(uuid);
            std::vector<std::unique_ptr<tidyipc::VipcProxy>> handles;
            for (int i = 0; i < atoi(argv[3]); i++) {
                handles.push_back(std::make_unique<tidyipc::VipcProxy>(&client, "Calc"));
                handles.back()->bind("answer", [](std::string q) {
                    for (;;) pause();
                    return q;
                });
                printf("%s\n", handles.back()->name.c_str());
            }
            printf("ready\n");
            fflush(stdout);
            for (;;) pause();
        }
    } catch (const std::exception &e) {
        printf("error %s\n", e.what());
        fflush(stdout);
        return 1;
    }
    return 2;
}
