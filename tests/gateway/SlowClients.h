#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <QByteArray>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Connections that hold the endpoint's room without ever finishing a request: half of them say
// nothing at all, half send the start of a request line and then a byte a second, as a slow
// attacker does. Each one closed by the endpoint is opened again, until stopped.
class SlowClients {
public:
    SlowClients(quint16 port, int count, const char* sourceAddress = "127.0.0.1")
        : m_port(port), m_source(sourceAddress), m_fds(size_t(count), -1) {
        for (size_t i = 0; i < m_fds.size(); ++i) {
            m_fds[i] = open(i % 2 == 1);
        }
        m_thread = std::thread([this] { trickle(); });
    }
    ~SlowClients() {
        m_stop = true;
        m_thread.join();
        for (const int fd : m_fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    SlowClients(const SlowClients&) = delete;
    SlowClients& operator=(const SlowClients&) = delete;

    int opened() const { return m_opened.load(); }

private:
    int open(bool talking) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return -1;
        }
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, m_source, &source.sin_addr);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(m_port);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
            ::close(fd);
            return -1;
        }
        ++m_opened;
        if (talking) {
            static const QByteArray start = "GET /sms?secret=";
            (void)!::send(fd, start.constData(), size_t(start.size()), MSG_NOSIGNAL);
        }
        return fd;
    }

    void trickle() {
        using namespace std::chrono;
        auto next = steady_clock::now();
        while (!m_stop) {
            if (steady_clock::now() >= next) {
                next += seconds(1);
                for (size_t i = 0; i < m_fds.size() && !m_stop; ++i) {
                    const bool talking = i % 2 == 1;
                    if (m_fds[i] >= 0) {
                        // Any answer (a refusal), an end or an error: the endpoint let it go.
                        char answer[512];
                        const ssize_t n = ::recv(m_fds[i], answer, sizeof answer, MSG_DONTWAIT);
                        const bool gone = n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ||
                                          (talking && ::send(m_fds[i], "a", 1, MSG_NOSIGNAL) < 0);
                        if (!gone) {
                            continue;
                        }
                        ::close(m_fds[i]);
                    }
                    m_fds[i] = open(talking);
                }
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
    }

    quint16 m_port;
    const char* m_source;
    std::vector<int> m_fds;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_opened{0};
    std::thread m_thread;
};
