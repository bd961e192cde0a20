// ujomsg: publishes a cloud message on a topic to every process subscribed
// through the messaging stand-in under PORT_ROOT.
//   ujomsg inject TOPIC PAYLOAD
// Prints the number of processes reached; exits 0 when one was, 1 when
// none was, 2 on bad usage.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "port/port_path.h"
#include "topics.h"

namespace {

bool sendTo(int fd, const std::string &path, const std::string &datagram) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const ssize_t sent = sendto(fd, datagram.data(), datagram.size(), 0,
                                reinterpret_cast<const sockaddr *>(&address), sizeof address);
    // A socket nobody reads any more belongs to a process that has ended.
    if (sent < 0 && errno == ECONNREFUSED) unlink(path.c_str());
    return sent == ssize_t(datagram.size());
}

int inject(const std::string &topic, const std::string &payload) {
    if (topic.empty() || topic.size() > UJO_MESSAGING_MAX_TOPIC || payload.size() > UJO_MESSAGING_MAX_RECEIVED) {
        std::fprintf(stderr, "topic must have 1 to %d bytes, payload at most %d\n", UJO_MESSAGING_MAX_TOPIC,
                     UJO_MESSAGING_MAX_RECEIVED);
        return 2;
    }
    const std::string folder = port::path(ujomsg::kInboxFolder);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    DIR *dir = opendir(folder.c_str());
    int reached = 0;
    if (fd >= 0 && dir != nullptr) {
        std::string datagram = topic;
        datagram.push_back('\0');
        datagram += payload;
        while (const dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.' && sendTo(fd, folder + "/" + entry->d_name, datagram)) ++reached;
    }
    if (dir != nullptr) closedir(dir);
    if (fd >= 0) close(fd);
    std::printf("delivered %d\n", reached);
    return reached > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4 || std::strcmp(argv[1], "inject") != 0) {
        std::fprintf(stderr, "usage: ujomsg inject TOPIC PAYLOAD\n");
        return 2;
    }
    return inject(argv[2], argv[3]);
}
