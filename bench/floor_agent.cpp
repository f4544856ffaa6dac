// The floor of a snapshot: the least work a program can do to answer
// GET /stat as the agent must, and nothing else. One connection at a time
// on one thread: accept, read the request, read the processor and
// interface counters, wait 500 ms, read them again with the memory, swap
// and host files, list the proc root's processes, read the mount table and
// statfs "/" and every mount point of a type the snapshot measures, answer about
// 1.8 KB of JSON-sized body, close. No parser, no JSON, no checks, no
// limits, no console line: the agent's CPU per snapshot, measured beside
// this program in the same run (bench/stat_bench.py --floor,
// bench/snapshot_profile.py --floor, scripts/system-test.sh), is judged
// as a ratio to it.
//
//   g++ -O2 -std=c++20 -o floor_agent bench/floor_agent.cpp
//   floor_agent -port 8081          (HOST_PROC and HOST_ETC as the agent's)
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

char scratch[1 << 16];

// Reads a file whole into the scratch buffer; the bytes read (the last
// chunk stays in the buffer).
std::size_t readAll(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::size_t total = 0;
    for (ssize_t n; (n = ::read(fd, scratch, sizeof scratch)) > 0;) total += std::size_t(n);
    ::close(fd);
    return total;
}

std::string rootOf(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    return value && *value ? value : fallback;
}

// The file system types the snapshot does not measure.
bool skipped(const char* type) {
    for (const char* t : {"devfs", "tmpfs", "devtmpfs", "none", "proc", "sysfs", "cgroup", "cgroup2", "pstore",
                          "debugfs", "securityfs", "autofs"})
        if (std::strcmp(t, type) == 0) return true;
    return false;
}

// statfs of "/" and of every mount point of the mount table whose type is
// measured (escapes in mount points are left as they are: a floor, not a
// reader).
std::size_t statfsMounts(const std::string& mountinfo) {
    FILE* f = std::fopen(mountinfo.c_str(), "re");
    struct statfs s;
    std::size_t calls = ::statfs("/", &s) == 0;
    if (!f) return calls;
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
        char point[4096], type[256];
        const char* separator = std::strstr(line, " - ");
        if (separator && std::sscanf(line, "%*s %*s %*s %*s %4095s", point) == 1 &&
            std::sscanf(separator + 3, "%255s", type) == 1 && !skipped(type))
            calls += ::statfs(point, &s) == 0;
    }
    std::fclose(f);
    return calls;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 8080;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-port") == 0) port = std::atoi(argv[i + 1]);
    const std::string proc = rootOf("HOST_PROC", "/proc"), etc = rootOf("HOST_ETC", "/etc");

    const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1, off = 0;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(std::uint16_t(port));
    address.sin6_addr = in6addr_any;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4096) != 0) {
        std::perror("floor_agent: listen");
        return 2;
    }
    std::printf("Api port: %d\n", port);
    std::fflush(stdout);

    const std::string body(1800, ' ');
    for (;;) {
        const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        char request[4096];
        [[maybe_unused]] ssize_t got = ::recv(c, request, sizeof request, 0);

        std::size_t work = readAll(proc + "/stat") + readAll(proc + "/net/dev");
        const timespec window{0, 500'000'000};
        ::nanosleep(&window, nullptr);
        work += readAll(proc + "/stat") + readAll(proc + "/net/dev");
        for (const char* name : {"/meminfo", "/vmstat", "/uptime"}) work += readAll(proc + name);
        for (const char* name : {"/os-release", "/lsb-release", "/debian_version", "/machine-id"})
            work += readAll(etc + name);
        struct sysinfo info;
        ::sysinfo(&info);
        utsname names;
        ::uname(&names);
        std::size_t processes = 0;
        if (DIR* d = ::opendir(proc.c_str())) {
            while (const dirent* e = ::readdir(d)) processes += e->d_name[0] >= '0' && e->d_name[0] <= '9';
            ::closedir(d);
        }
        work += statfsMounts(proc + "/1/mountinfo");

        std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
        answer.back() = char('0' + (work + processes) % 10);  // the readings are used
        ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::shutdown(c, SHUT_WR);
        while (::recv(c, request, sizeof request, 0) > 0) {
        }
        ::close(c);
    }
}
