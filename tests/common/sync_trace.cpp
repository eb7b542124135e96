// Loaded with LD_PRELOAD into a program under test: writes one line per event that matters for
// the journal's promise into the file named by QUORVEL_SYNC_TRACE, in the order they happen:
// "fsync PATH" when a file is flushed to disk, "delete" when a command deleting a message goes to
// the phone, "answer200" when an HTTP 200 goes to a client. Everything else passes untouched.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

std::mutex traceLock;

template <typename F> F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void trace(const char* event, const char* detail) {
    const char* path = std::getenv("QUORVEL_SYNC_TRACE");
    if (path == nullptr) {
        return;
    }
    static auto realWrite = next<ssize_t (*)(int, const void*, size_t)>("write");
    const std::lock_guard<std::mutex> locked(traceLock);
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    char line[4200];
    const int n = std::snprintf(line, sizeof line, "%s %s\n", event, detail);
    if (n > 0) {
        (void)!realWrite(fd, line, size_t(std::min<int>(n, int(sizeof line) - 1)));
    }
    ::close(fd);
}

void traceSync(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096] = {};
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    trace("fsync", n > 0 ? target : "?");
}

bool contains(const void* data, size_t size, const char* needle) {
    return memmem(data, size, needle, std::strlen(needle)) != nullptr;
}

void traceOutgoing(const void* data, size_t size) {
    if (contains(data, size, "AT+CMGD=")) {
        trace("delete", "");
    }
    if (size >= 12 && std::memcmp(data, "HTTP/1.1 200", 12) == 0) {
        trace("answer200", "");
    }
}

} // namespace

extern "C" {

int fsync(int fd) {
    static auto real = next<int (*)(int)>("fsync");
    const int result = real(fd);
    traceSync(fd);
    return result;
}

int fdatasync(int fd) {
    static auto real = next<int (*)(int)>("fdatasync");
    const int result = real(fd);
    traceSync(fd);
    return result;
}

ssize_t write(int fd, const void* data, size_t size) {
    static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    traceOutgoing(data, size);
    return real(fd, data, size);
}

ssize_t send(int fd, const void* data, size_t size, int flags) {
    static auto real = next<ssize_t (*)(int, const void*, size_t, int)>("send");
    traceOutgoing(data, size);
    return real(fd, data, size, flags);
}

ssize_t sendto(int fd, const void* data, size_t size, int flags, const sockaddr* to,
               socklen_t length) {
    static auto real =
        next<ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t)>("sendto");
    traceOutgoing(data, size);
    return real(fd, data, size, flags, to, length);
}

ssize_t writev(int fd, const iovec* pieces, int count) {
    static auto real = next<ssize_t (*)(int, const iovec*, int)>("writev");
    if (count > 0) {
        traceOutgoing(pieces[0].iov_base, pieces[0].iov_len);
    }
    return real(fd, pieces, count);
}

ssize_t sendmsg(int fd, const msghdr* message, int flags) {
    static auto real = next<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
    if (message != nullptr && message->msg_iovlen > 0) {
        traceOutgoing(message->msg_iov[0].iov_base, message->msg_iov[0].iov_len);
    }
    return real(fd, message, flags);
}

} // extern "C"
