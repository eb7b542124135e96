/*
 * Reports device nodes that come and go, as paths in the signals appeared() and vanished(). Two
 * sources feed the same signals: inotify watches on folders, and udev's tty events where udev is
 * built in and available. One plug can therefore be reported more than once, and receivers must
 * bear repeats. watch() chooses the folders for a device, and the two notifiers drive the reading
 * from the event loop.
 */
#include "intake/DeviceWatch.h"

#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <sys/inotify.h>
#include <unistd.h>

#ifdef QUORVEL_HAVE_UDEV
#include <libudev.h>
#endif

namespace {

const QStringList SystemFolders = {QStringLiteral("/dev"), QStringLiteral("/dev/serial/by-id"),
                                   QStringLiteral("/dev/serial/by-path")};
// Attribute changes count as well: a new node may become accessible only when its owner or mode is
// set after creation, and that is then reported as another appearance.
constexpr uint32_t FolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ATTRIB;

} // namespace

// Defined in either build, so that the destructor can handle the notifier without conditions. Any
// of the pointers may be null when udev could not be set up.
struct DeviceWatch::Udev {
#ifdef QUORVEL_HAVE_UDEV
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
#endif
    QSocketNotifier* notifier = nullptr;
};

DeviceWatch::DeviceWatch(QObject* parent) : QObject(parent) {
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify >= 0) {
        m_inotifyNotifier = new QSocketNotifier(m_inotify, QSocketNotifier::Read, this);
        connect(m_inotifyNotifier, &QSocketNotifier::activated, this, &DeviceWatch::readInotify);
    }
#ifdef QUORVEL_HAVE_UDEV
    // Without udev (a container) the monitor cannot be had; inotify is there all the same.
    auto* u = new Udev;
    u->context = udev_new();
    u->monitor = u->context ? udev_monitor_new_from_netlink(u->context, "udev") : nullptr;
    // The notifier is made only if every step succeeded; otherwise it stays null, and readUdev()
    // is never connected.
    if (u->monitor &&
        udev_monitor_filter_add_match_subsystem_devtype(u->monitor, "tty", nullptr) >= 0 &&
        udev_monitor_enable_receiving(u->monitor) >= 0) {
        u->notifier =
            new QSocketNotifier(udev_monitor_get_fd(u->monitor), QSocketNotifier::Read, this);
        connect(u->notifier, &QSocketNotifier::activated, this, &DeviceWatch::readUdev);
    }
    m_udev = u;
#endif
}

DeviceWatch::~DeviceWatch() {
    // The notifier goes before its descriptor is closed, so the event loop never watches a closed
    // or reused number. The same order holds for the udev monitor below, whose descriptor goes
    // with it.
    delete m_inotifyNotifier;
    if (m_inotify >= 0) {
        ::close(m_inotify);
    }
    if (m_udev != nullptr) {
        delete m_udev->notifier;
#ifdef QUORVEL_HAVE_UDEV
        if (m_udev->monitor) {
            udev_monitor_unref(m_udev->monitor);
        }
        if (m_udev->context) {
            udev_unref(m_udev->context);
        }
#endif
        delete m_udev;
    }
}

void DeviceWatch::addFolder(const QString& folder) {
    // A folder already listed is skipped, as the device's own folder is often one of the system
    // folders.
    if (m_inotify < 0 || folder.isEmpty() || m_folders.values().contains(folder)) {
        return;
    }
    const int wd =
        ::inotify_add_watch(m_inotify, QFile::encodeName(folder).constData(), FolderEvents);
    if (wd >= 0) {
        m_folders.insert(wd, folder);
    }
}

// Replaces the whole set of watches, so calling it again for another device leaves nothing of the
// former one.
void DeviceWatch::watch(const QString& device) {
    for (auto it = m_folders.begin(); it != m_folders.end(); ++it) {
        ::inotify_rm_watch(m_inotify, it.key());
    }
    m_folders.clear();
    m_deviceFolder = QFileInfo(device).absolutePath();
    for (const QString& folder : SystemFolders) {
        addFolder(folder);
    }
    addFolder(m_deviceFolder);
    // A link's target folder: a pseudo-terminal's node comes and goes in /dev/pts.
    const QString target = QFileInfo(device).canonicalFilePath();
    // Empty when the device does not exist now. For a link /tmp/modem to /dev/pts/3, both /tmp and
    // /dev/pts end up watched.
    if (!target.isEmpty()) {
        addFolder(QFileInfo(target).absolutePath());
    }
}

bool DeviceWatch::isCandidate(const QString& path) const {
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    const QString name = info.fileName();
    // The trailing slash matters: the folder of a link in by-id is "/dev/serial/by-id" and
    // matches, while an entry directly in /dev/serial has the folder "/dev/serial" and does not.
    return folder.startsWith(QStringLiteral("/dev/serial/")) || folder == m_deviceFolder ||
           (folder == u"/dev" && (name.startsWith(QStringLiteral("ttyUSB")) ||
                                  name.startsWith(QStringLiteral("ttyACM"))));
}

void DeviceWatch::readInotify() {
    // Aligned because the bytes are read in place as inotify_event structures.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        // Reads until the queue is empty; the descriptor is non-blocking, so the last read fails
        // and ends the loop instead of stalling the thread.
        const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Advances before any `continue`, or a skipped event would be read forever. `len`
            // includes the padding after the name.
            at += ssize_t(sizeof(inotify_event) + event->len);
            // An event without a name concerns the folder itself, such as the notice that its
            // watch was removed. Events still queued from before watch() replaced the folders have
            // an unknown descriptor and are dropped.
            if (event->len == 0 || !m_folders.contains(event->wd)) {
                continue;
            }
            const QString path = m_folders.value(event->wd) + u'/' + QFile::decodeName(event->name);
            if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                emit vanished(path);
            } else {
                emit appeared(path);
            }
        }
    }
}

void DeviceWatch::readUdev() {
#ifdef QUORVEL_HAVE_UDEV
    // Takes one event per activation; while more are queued the descriptor stays readable and the
    // notifier fires again.
    udev_device* device = udev_monitor_receive_device(m_udev->monitor);
    if (device == nullptr) {
        return;
    }
    const char* action = udev_device_get_action(device);
    const char* node = udev_device_get_devnode(device);
    if (action != nullptr && node != nullptr) {
        const QString path = QString::fromLocal8Bit(node);
        if (qstrcmp(action, "remove") == 0) {
            emit vanished(path);
        } else if (qstrcmp(action, "add") == 0 || qstrcmp(action, "change") == 0) {
            emit appeared(path);
        }
    }
    // The received device is owned here, and the action and node strings belong to it, so it is
    // released only after their last use.
    udev_device_unref(device);
#endif
}
