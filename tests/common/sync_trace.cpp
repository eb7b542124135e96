// Loaded with LD_PRELOAD into a program under test: writes one line per event that matters for
// the journal's promise into the file named by QUORVEL_SYNC_TRACE, in the order they happen:
// "fsync PATH" when a file is flushed to disk, "delete" when a command deleting a message goes to
// the phone, "answer200" when an HTTP 200 goes to a client. Everything else passes untouched.
//
// With QUORVEL_SYNC_TRACE_KILL set to one of the points of a reply's sending below, the program
// sends itself SIGKILL the first time it gets there (after the line "kill POINT"), so that a test
// can end it at an exact step rather than at a moment:
//   queued  the journal was flushed with an outgoing message as its last record
//   cmgs    AT+CMGS= is about to go to the phone
//   pdu     the message itself (with its Ctrl-Z) is about to go to the phone
//   answer  the phone's "+CMGS:" answer was read
//   sent    the journal was flushed with the state `sent` as its last record
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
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

bool contains(const void* data, size_t size, const char* needle) {
    return memmem(data, size, needle, std::strlen(needle)) != nullptr;
}

// Ends the program at once when point is the one asked for.
void reached(const char* point) {
    trace("reached", point);
    const char* wanted = std::getenv("QUORVEL_SYNC_TRACE_KILL");
    if (wanted != nullptr && std::strcmp(wanted, point) == 0) {
        trace("kill", point);
        ::kill(::getpid(), SIGKILL);
    }
}

bool endsWith(const char* text, const char* end) {
    const size_t n = std::strlen(text);
    const size_t m = std::strlen(end);
    return n >= m && std::strcmp(text + n - m, end) == 0;
}

// The last whole line of the file open at fd (without its LF), cut to size - 1 bytes.
void lastLine(int fd, char* line, size_t size) {
    line[0] = '\0';
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 2) {
        return;
    }
    char tail[4096];
    const off_t from = st.st_size > off_t(sizeof tail) ? st.st_size - off_t(sizeof tail) : 0;
    const ssize_t n = ::pread(fd, tail, size_t(st.st_size - from), from);
    if (n < 2 || tail[n - 1] != '\n') {
        return;
    }
    ssize_t start = n - 1;
    while (start > 0 && tail[start - 1] != '\n') {
        --start;
    }
    const size_t length = std::min(size_t(n - 1 - start), size - 1);
    std::memcpy(line, tail + start, length);
    line[length] = '\0';
}

void traceSync(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096] = {};
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    trace("fsync", n > 0 ? target : "?");
    if (n <= 0 || std::getenv("QUORVEL_SYNC_TRACE_KILL") == nullptr ||
        !endsWith(target, "/Received.txt")) {
        return;
    }
    // An outgoing message: "O\t..."; a state: "U\tat\tid\tstate\t...".
    char line[512];
    lastLine(fd, line, sizeof line);
    if (std::strncmp(line, "O\t", 2) == 0) {
        reached("queued");
    } else if (std::strncmp(line, "U\t", 2) == 0) {
        const char* field = line;
        for (int i = 0; i < 3 && field != nullptr; ++i) {
            field = std::strchr(field, '\t');
            field = field != nullptr ? field + 1 : nullptr;
        }
        if (field != nullptr && std::strncmp(field, "sent\t", 5) == 0) {
            reached("sent");
        }
    }
}

// What goes to the phone is looked at only on a terminal: the exchange log holds the same text.
void traceOutgoing(int fd, const void* data, size_t size) {
    if (contains(data, size, "AT+CMGD=")) {
        trace("delete", "");
    }
    if (size >= 12 && std::memcmp(data, "HTTP/1.1 200", 12) == 0) {
        trace("answer200", "");
    }
    if (contains(data, size, "AT+CMGS=") && ::isatty(fd) == 1) {
        reached("cmgs");
    } else if (std::memchr(data, 26, size) != nullptr && ::isatty(fd) == 1) {
        reached("pdu");
    }
}

void traceIncoming(int fd, const void* data, ssize_t size) {
    if (size > 0 && contains(data, size_t(size), "+CMGS:") && ::isatty(fd) == 1) {
        reached("answer");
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
    traceOutgoing(fd, data, size);
    return real(fd, data, size);
}

ssize_t read(int fd, void* data, size_t size) {
    static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    const ssize_t n = real(fd, data, size);
    traceIncoming(fd, data, n);
    return n;
}

ssize_t send(int fd, const void* data, size_t size, int flags) {
    static auto real = next<ssize_t (*)(int, const void*, size_t, int)>("send");
    traceOutgoing(fd, data, size);
    return real(fd, data, size, flags);
}

ssize_t sendto(int fd, const void* data, size_t size, int flags, const sockaddr* to,
               socklen_t length) {
    static auto real =
        next<ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t)>("sendto");
    traceOutgoing(fd, data, size);
    return real(fd, data, size, flags, to, length);
}

ssize_t writev(int fd, const iovec* pieces, int count) {
    static auto real = next<ssize_t (*)(int, const iovec*, int)>("writev");
    if (count > 0) {
        traceOutgoing(fd, pieces[0].iov_base, pieces[0].iov_len);
    }
    return real(fd, pieces, count);
}

ssize_t sendmsg(int fd, const msghdr* message, int flags) {
    static auto real = next<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
    if (message != nullptr && message->msg_iovlen > 0) {
        traceOutgoing(fd, message->msg_iov[0].iov_base, message->msg_iov[0].iov_len);
    }
    return real(fd, message, flags);
}

} // extern "C"
