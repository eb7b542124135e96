#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class QSocketNotifier;

// Tells when serial devices come and go: udev's tty events where the system has udev, and
// inotify on /dev, /dev/serial/by-id, /dev/serial/by-path and the folder of the phone's own
// device path (a link of its own, a pseudo-terminal) always. Lives on the thread that uses it.
class DeviceWatch : public QObject {
    Q_OBJECT
public:
    explicit DeviceWatch(QObject* parent = nullptr);
    ~DeviceWatch() override;

    // Watches the places where device (a path) and its kin may appear; again for another path.
    void watch(const QString& device);
    // Whether a path stands for a serial device that another name of a modem could be: in
    // /dev/serial/, a ttyUSB or ttyACM node, or beside the watched device.
    bool isCandidate(const QString& path) const;

signals:
    void appeared(const QString& path);
    void vanished(const QString& path);

private:
    void readInotify();
    void readUdev();
    void addFolder(const QString& folder);

    int m_inotify = -1;
    QSocketNotifier* m_inotifyNotifier = nullptr;
    QHash<int, QString> m_folders;
    QString m_deviceFolder;
    struct Udev;
    Udev* m_udev = nullptr;
};
