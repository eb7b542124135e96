/*
 * Turns a failed phone connection into a ConnectFailure value, and that value into one Russian
 * sentence. afterPortOpen() sorts a failed open by cause, while noAnswer() serves a port that
 * opened onto a silent phone. Where another program may be to blame, the holders are looked up
 * through /proc at that moment and stored, so text() only formats what the value already carries.
 */
#include "phone/ConnectFailure.h"

#include "files/SystemError.h"
#include "phone/SerialPort.h"

#include <cerrno>
#include <cstring>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <unistd.h>

namespace {

const QString PtmxPath = QStringLiteral("/dev/ptmx");
const QString PtsPrefix = QStringLiteral("/dev/pts/");
// The line of a pseudo-terminal master's fdinfo that names its slave.
const QByteArray TtyIndexField = "tty-index:";

QString holdersText(const QList<ConnectFailure::Holder>& holders) {
    QStringList names;
    for (const ConnectFailure::Holder& holder : holders) {
        names << QStringLiteral("%1 (PID %2)").arg(holder.name).arg(holder.pid);
    }
    return names.join(QStringLiteral(", "));
}

// The number of the slave that a /dev/ptmx descriptor of a process stands for; -1 if unknown.
int ptyIndex(const QString& fdinfoPath) {
    QFile info(fdinfoPath);
    if (!info.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // Files under /proc report a size of 0, so the text is read to its end in one go instead of
    // trusting the size. A line "tty-index:" followed by a tab and 5 gives 5 once trimmed.
    for (const QByteArray& line : info.readAll().split('\n')) {
        if (line.startsWith(TtyIndexField)) {
            bool ok = false;
            const int index = line.mid(TtyIndexField.size()).trimmed().toInt(&ok);
            return ok ? index : -1;
        }
    }
    return -1;
}

} // namespace

QString ConnectFailure::deviceFor(const PhoneSettings& settings) {
    return settings.deviceName();
}

// The order of the checks matters. A setup failure means the device did open, so it comes first.
// PortOpen() returns before opening anything when the speed is empty, so code would then say
// nothing about this attempt and must not be read. An empty device goes on to openFailed(), which
// reports NoDevice whatever the code is.
ConnectFailure ConnectFailure::afterPortOpen(const PhoneSettings& settings,
                                             const std::optional<PortFailure>& setup, int code) {
    const QString device = deviceFor(settings);
    if (setup) {
        return setupFailed(device, setup->code);
    }
    if (!device.isEmpty() && settings.portSpeed.isEmpty()) {
        ConnectFailure failure;
        failure.reason = Reason::NoSpeed;
        failure.device = device;
        return failure;
    }
    return openFailed(device, code);
}

ConnectFailure ConnectFailure::openFailed(const QString& device, int code) {
    ConnectFailure failure;
    failure.device = device;
    failure.code = code;
    if (device.isEmpty()) {
        failure.reason = Reason::NoDevice;
        return failure;
    }
    switch (code) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
        failure.reason = Reason::Missing;
        break;
    case EACCES:
    case EPERM:
        failure.reason = Reason::PermissionDenied;
        break;
    case EBUSY:
        // Only this case of a failed open pays for the walk through /proc; in the others holders
        // stays empty.
        failure.reason = Reason::Busy;
        failure.holders = holdersOf(device);
        break;
    case ENOTTY:
        failure.reason = Reason::NotATerminal;
        break;
    default:
        failure.reason = Reason::Other;
        break;
    }
    return failure;
}

ConnectFailure ConnectFailure::setupFailed(const QString& device, int code) {
    ConnectFailure failure;
    failure.reason = Reason::Setup;
    failure.device = device;
    failure.code = code;
    return failure;
}

ConnectFailure ConnectFailure::noAnswer(const QString& device) {
    ConnectFailure failure;
    failure.reason = Reason::NoAnswer;
    failure.device = device;
    // A program that reads the same line takes the phone's answers away.
    failure.holders = holdersOf(device);
    return failure;
}

QString ConnectFailure::text() const {
    const QString notOpened = QStringLiteral("Порт %1 не открыт: ").arg(device);
    switch (reason) {
    case Reason::NoDevice:
        return QStringLiteral("Порт не открыт: устройство не задано (Программа → Настройка).");
    case Reason::NoSpeed:
        return notOpened + QStringLiteral("не задана скорость порта (Программа → Настройка).");
    case Reason::Missing:
        return notOpened + QStringLiteral("такого устройства нет. Проверьте, что телефон "
                                          "подключен, и выберите порт в настройках.");
    case Reason::PermissionDenied:
        return notOpened + QStringLiteral("нет прав доступа. Пользователь должен входить в "
                                          "группу dialout (sudo usermod -aG dialout $USER, "
                                          "затем войти в систему заново).");
    case Reason::Busy:
        // arg() binds to the literal alone, so the device name already placed in notOpened is not
        // searched for place markers again.
        return notOpened + (holders.isEmpty() ? QStringLiteral("его занимает другая программа.")
                                              : QStringLiteral("его занимает другая программа: %1.")
                                                    .arg(holdersText(holders)));
    case Reason::NotATerminal:
        return notOpened + QStringLiteral("это не последовательный порт.");
    case Reason::Setup:
        // Both values go in with one arg() call, so a percent sign in the device path is not taken
        // for a place marker. EINVAL is worded as an unsupported speed; other codes get the
        // system's text.
        return QStringLiteral("Порт %1 открыт, но не настроен: %2.")
            .arg(device, code == EINVAL ? QStringLiteral("такая скорость не поддерживается")
                                        : systemErrorText(code));
    case Reason::NoAnswer:
        return QStringLiteral("Порт %1 открыт, но телефон не отвечает на запрос.").arg(device) +
               (holders.isEmpty() ? QString()
                                  : QStringLiteral(" Порт читает и другая программа: %1.")
                                        .arg(holdersText(holders)));
    case Reason::Other:
        break;
    }
    return notOpened + systemErrorText(code) + u'.';
}

QList<ConnectFailure::Holder> ConnectFailure::holdersOf(const QString& device,
                                                        const QString& procRoot) {
    QList<Holder> found;
    // The links in /proc name the real file, so a symbolic link given as the device has to be
    // resolved before comparing. The result is empty when the device does not exist, and then
    // nobody can hold it.
    const QString target = QFileInfo(device).canonicalFilePath();
    if (target.isEmpty()) {
        return found;
    }
    // For /dev/pts/5 this becomes 5; it stays -1 for a real serial port or a name that is not a
    // number, which turns the master check below off.
    int ptyNumber = -1;
    if (target.startsWith(PtsPrefix)) {
        bool ok = false;
        ptyNumber = target.mid(PtsPrefix.size()).toInt(&ok);
        if (!ok) {
            ptyNumber = -1;
        }
    }
    const qint64 self = ::getpid();
    const QStringList pids = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : pids) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || pid == self) {
            continue;
        }
        const QString processDir = procRoot + u'/' + entry;
        const QDir fds(processDir + QStringLiteral("/fd"));
        bool holds = false;
        bool farEnd = false;
        // The list is empty when the process has ended or its descriptors may not be read, so such
        // a process is passed over without an error.
        for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
            const QString link = QFile::symLinkTarget(fds.filePath(fd));
            if (link == target) {
                holds = true;
            } else if (ptyNumber >= 0 && link == PtmxPath &&
                       ptyIndex(processDir + QStringLiteral("/fdinfo/") + fd) == ptyNumber) {
                farEnd = true;
            }
        }
        // A process with both ends open counts as the far end and is left out, so the decision has
        // to wait until all its descriptors were seen.
        if (!holds || farEnd) {
            continue;
        }
        QFile comm(processDir + QStringLiteral("/comm"));
        Holder holder;
        holder.pid = pid;
        // An unreadable name does not drop the holder: it is listed with its PID and an empty
        // name.
        if (comm.open(QIODevice::ReadOnly)) {
            holder.name = QString::fromLocal8Bit(comm.readAll().trimmed());
        }
        found << holder;
    }
    return found;
}
