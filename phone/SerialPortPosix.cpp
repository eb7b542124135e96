/*
 * Drives a serial terminal through termios on a descriptor opened non-blocking, so the time-outs
 * of reads and writes are kept here, by polling against a deadline. A session runs open(),
 * setTimeouts(), buildLineSettings() and applyLineSettings(), then reads and writes until close().
 * The methods share m_fd, where -1 stands for a closed port. A failure leaves its code in
 * m_lastError; a hang-up or a broken line also sets m_lineLost, which stays set until the next
 * successful open().
 */
#include "phone/SerialPort.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <QStringList>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct SpeedCode {
    int speed;
    speed_t code;
};

// Only speeds that have a termios constant can be set; the later ones are not defined on every
// system, hence the conditions. A speed outside the table is refused with EINVAL.
constexpr SpeedCode speedCodes[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000},
    {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000},
    {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
#endif
};

bool speedCode(int speed, speed_t& code) {
    for (const SpeedCode& entry : speedCodes) {
        if (entry.speed == speed) {
            code = entry.code;
            return true;
        }
    }
    return false;
}

// Stricter than toInt(), which would also take a sign or blanks around the number, such as
// "+9600".
bool allDigits(const QString& text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Waits for the descriptor until the deadline; the revents, 0 on time-out, -1 on a failure.
int waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = deadline - Clock::now();
        // A deadline already passed answers 0 without polling at all.
        if (left <= Clock::duration::zero()) {
            return 0;
        }
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        pollfd p{fd, events, 0};
        const int rc = ::ppoll(&p, 1, &timeout, nullptr);
        // A signal cut the wait short. The deadline is fixed, so the next round waits only for the
        // time that is left and signals cannot stretch the total.
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc < 0) {
            return -1;
        }
        if (rc > 0) {
            return p.revents;
        }
    }
}

} // namespace

SerialPort::~SerialPort() {
    close();
}

bool SerialPort::open(const QString& device) {
    if (device.isEmpty()) {
        m_lastError = ENOENT;
        return false;
    }
    // Not blocking: a modem that holds its carrier low must not stall the open.
    const int fd =
        ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        m_lastError = errno;
        return false;
    }
    // The line settings need a terminal; a plain file or another kind of device is turned away
    // here.
    if (!::isatty(fd)) {
        m_lastError = ENOTTY;
        ::close(fd);
        return false;
    }
    // TIOCEXCL keeps other programs out, except those with the rights to ignore it; the lock
    // keeps out every program that locks as well, ourselves included.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // The code is taken before ::close(), which may change errno. A lock held elsewhere is
        // reported as a busy device.
        m_lastError = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return false;
    }
    ::ioctl(fd, TIOCEXCL);
    m_fd = fd;
    m_handle = fd;
    m_lastError = 0;
    m_lineLost = false;
    return true;
}

bool SerialPort::setTimeouts(const Timeouts& timeouts) {
    termios tio{};
    if (m_fd < 0) {
        m_lastError = EBADF;
        return false;
    }
    // The present settings are read first and changed in place, so that only the two time-out
    // fields differ afterwards.
    if (::tcgetattr(m_fd, &tio) != 0) {
        m_lastError = errno;
        return false;
    }
    // The time-outs are kept by read() and write(); the driver must never wait on its own.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(m_fd, TCSANOW, &tio) != 0) {
        m_lastError = errno;
        return false;
    }
    // Kept only once the terminal has accepted the change; after a failure the former time-outs
    // stay in force.
    m_timeouts = timeouts;
    return true;
}

bool SerialPort::buildLineSettings(const QString& text, LineSettings& settings) {
    const QStringList parts = text.split(u',');
    speed_t code = 0;
    // Four parts are required, as in "19200,n,8,1". At most nine digits keep the speed within an
    // int: 999999999 still fits.
    bool ok = parts.size() == 4 && allDigits(parts[0]) && parts[0].size() <= 9;
    LineSettings built;
    if (ok) {
        built.speed = parts[0].toInt();
        ok = speedCode(built.speed, code) && code != B0;
    }
    // Each step runs only if the ones before it passed, so a single bad part refuses the whole
    // text.
    if (ok) {
        const QString parity = parts[1].toLower();
        ok = parity == u"n" || parity == u"e" || parity == u"o";
        built.parity = ok ? parity[0].toLatin1() : 'n';
    }
    if (ok) {
        built.dataBits = parts[2].toInt(&ok);
        ok = ok && built.dataBits >= 5 && built.dataBits <= 8;
    }
    if (ok) {
        built.stopBits = parts[3].toInt(&ok);
        ok = ok && (built.stopBits == 1 || built.stopBits == 2);
    }
    if (!ok) {
        m_lastError = EINVAL;
        return false;
    }
    // The caller's settings are written only when the whole text is valid; on a failure they keep
    // their old values.
    settings = built;
    return true;
}

bool SerialPort::applyLineSettings(const LineSettings& settings) {
    termios tio{};
    speed_t code = 0;
    if (m_fd < 0) {
        m_lastError = EBADF;
        return false;
    }
    // Checked before the terminal is read or changed, so an unknown speed leaves the line as it
    // was.
    if (!speedCode(settings.speed, code)) {
        m_lastError = EINVAL;
        return false;
    }
    if (::tcgetattr(m_fd, &tio) != 0) {
        m_lastError = errno;
        return false;
    }
    ::cfmakeraw(&tio);
    // CLOCAL: the modem's carrier neither blocks us nor hangs the line up.
    tio.c_cflag |= CLOCAL | CREAD;
    // All size, parity and stop bits are cleared before the wanted ones are set. The size is a
    // field of several bits: adding CS7 to the CS8 that cfmakeraw leaves would still give CS8.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    switch (settings.dataBits) {
    case 5:
        tio.c_cflag |= CS5;
        break;
    case 6:
        tio.c_cflag |= CS6;
        break;
    case 7:
        tio.c_cflag |= CS7;
        break;
    default:
        tio.c_cflag |= CS8;
        break;
    }
    if (settings.parity != 'n') {
        // PARENB alone means even parity; PARODD turns it into odd.
        tio.c_cflag |= PARENB;
        if (settings.parity == 'o') {
            tio.c_cflag |= PARODD;
        }
    }
    if (settings.stopBits == 2) {
        tio.c_cflag |= CSTOPB;
    }
    // With software flow control on, the driver would treat the bytes 0x11 and 0x13 as signals
    // instead of passing them through as data.
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // cfmakeraw sets VMIN to 1, so the zeros of setTimeouts() have to be put back here.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, code);
    ::cfsetospeed(&tio, code);
    if (::tcsetattr(m_fd, TCSANOW, &tio) != 0) {
        m_lastError = errno;
        return false;
    }
    return true;
}

QByteArray SerialPort::read(int maxBytes) {
    QByteArray data;
    if (m_fd < 0) {
        m_lastError = EBADF;
        return data;
    }
    if (maxBytes <= 0) {
        return data;
    }
    data.reserve(maxBytes);
    const auto start = Clock::now();
    // The limit for the whole read, counted from its start: a multiplier of 2, a constant of 100
    // and 256 bytes give 612 ms.
    const auto total = start + milliseconds(m_timeouts.readTotalMultiplier * maxBytes +
                                            m_timeouts.readTotalConstant);
    auto lastByte = start;
    char buffer[4096];
    while (data.size() < maxBytes) {
        auto deadline = total;
        // The silence between bytes counts only after the first one has come; until then the total
        // alone limits the wait. With an interval of 50 and the last byte at 590 ms, the 612 ms
        // total still ends the read before 640.
        if (!data.isEmpty() && m_timeouts.readInterval > 0) {
            deadline = std::min(deadline, lastByte + milliseconds(m_timeouts.readInterval));
        }
        const int revents = waitFor(m_fd, POLLIN, deadline);
        // Time is up: what has arrived so far is returned, and m_lastError is not touched.
        if (revents == 0) {
            break;
        }
        if (revents < 0) {
            m_lastError = errno;
            break;
        }
        // Tested by the absence of POLLIN, since a hang-up may be reported together with bytes
        // still waiting; those are read first.
        if ((revents & POLLIN) == 0) {
            // Hung up or gone (a modem pulled out, the other end of a pseudo-terminal closed).
            m_lastError = EIO;
            m_lineLost = true;
            break;
        }
        const auto want =
            static_cast<size_t>(std::min<qsizetype>(maxBytes - data.size(), sizeof buffer));
        const ssize_t n = ::read(m_fd, buffer, want);
        if (n > 0) {
            data.append(buffer, n);
            lastByte = Clock::now();
        } else if (n == 0) {
            // Poll announced input, yet the read gives none: that is the end of the line, not
            // silence.
            m_lastError = EIO;
            m_lineLost = true;
            break;
        } else if (errno != EAGAIN && errno != EINTR) {
            m_lastError = errno;
            m_lineLost = true;
            break;
        }
    }
    return data;
}

QByteArray SerialPort::readAvailable(int maxBytes, int waitMs, bool* failed) {
    QByteArray data;
    // The one way out for failures. A port that was not open is no lost line, so m_lineLost is
    // raised only while there is a descriptor.
    const auto fail = [&](int code) {
        m_lastError = code;
        m_lineLost = m_lineLost || m_fd >= 0;
        if (failed != nullptr) {
            *failed = true;
        }
        return data;
    };
    if (failed != nullptr) {
        *failed = false;
    }
    if (m_fd < 0) {
        return fail(EBADF);
    }
    if (maxBytes <= 0) {
        return data;
    }
    int revents = 0;
    // A wait of 0 cannot go through waitFor(), which would answer 0 without looking at the
    // descriptor; it polls once by itself instead.
    if (waitMs > 0) {
        revents = waitFor(m_fd, POLLIN, Clock::now() + milliseconds(waitMs));
    } else {
        // Only what is there already.
        pollfd p{m_fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, 0);
        revents = rc < 0 ? -1 : (rc == 0 ? 0 : p.revents);
    }
    if (revents == 0) {
        return data;
    }
    if (revents < 0) {
        return fail(errno);
    }
    if ((revents & POLLIN) == 0) {
        return fail(EIO);
    }
    char buffer[4096];
    // Reads on until the driver has nothing left, so an answer longer than the buffer is still
    // taken in one call, up to maxBytes.
    while (data.size() < maxBytes) {
        const auto want =
            static_cast<size_t>(std::min<qsizetype>(maxBytes - data.size(), sizeof buffer));
        const ssize_t n = ::read(m_fd, buffer, want);
        if (n > 0) {
            data.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Once bytes are in hand, an end or an error merely closes this batch and is not reported;
        // the caller gets the bytes, and a hang-up is left for the next call to meet. EAGAIN with
        // no bytes is no failure either.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            if (data.isEmpty()) {
                return fail(n == 0 ? EIO : errno);
            }
        }
        break;
    }
    return data;
}

qint64 SerialPort::write(const QByteArray& bytes) {
    if (m_fd < 0) {
        m_lastError = EBADF;
        return -1;
    }
    // One deadline covers the whole call, not each piece the driver accepts: 10 bytes at a
    // multiplier of 10 and a constant of 100 have 200 ms.
    const auto deadline =
        Clock::now() + milliseconds(m_timeouts.writeTotalMultiplier * bytes.size() +
                                    m_timeouts.writeTotalConstant);
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n =
            ::write(m_fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // EAGAIN only means that the driver's output buffer is full, which the wait below deals
        // with. Other errors give -1, even when some bytes had been accepted before.
        if (n < 0 && errno != EAGAIN) {
            m_lastError = errno;
            m_lineLost = true;
            return -1;
        }
        const int revents = waitFor(m_fd, POLLOUT, deadline);
        // A time-out or a failed wait returns the count written so far, not -1, so the caller must
        // compare it with the size; m_lastError tells the cause.
        if (revents <= 0 || (revents & POLLOUT) == 0) {
            m_lastError = revents < 0 ? errno : (revents == 0 ? ETIMEDOUT : EIO);
            m_lineLost = m_lineLost || revents > 0;
            break;
        }
    }
    return written;
}

void SerialPort::purge() {
    // Drops output not yet sent as well as input not yet read.
    if (m_fd >= 0) {
        ::tcflush(m_fd, TCOFLUSH);
        ::tcflush(m_fd, TCIFLUSH);
    }
}

void SerialPort::flush() {
    // Blocks until the driver has sent everything it holds; the write time-out does not apply
    // here.
    if (m_fd >= 0) {
        ::tcdrain(m_fd);
    }
}

void SerialPort::close() {
    if (m_fd >= 0) {
        // A pseudo-terminal outlives our close, and so would its exclusive mode: the next
        // open, ours included, would be refused.
        ::ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
        // Makes a second close(), such as the destructor's, do nothing. m_handle keeps its value.
        m_fd = -1;
    }
}
