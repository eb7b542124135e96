#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The serial device under the phone link, in the steps of the Windows communications API so
// that each system's implementation can follow the same open sequence: open, time-outs, line
// settings from a "speed,n,8,1" text, apply them. Blocking reads and writes driven by the
// time-outs only; no flow control, no driver events. Every failure is quiet and leaves its
// code in lastError().
class SerialPort {
public:
    struct Timeouts {
        int readInterval = 0;        // ms of silence between two bytes that ends a read
        int readTotalMultiplier = 0; // ms per requested byte
        int readTotalConstant = 0;
        int writeTotalMultiplier = 0; // ms per byte written
        int writeTotalConstant = 0;
    };

    // What the line settings text names (the device control block of the Windows API).
    struct LineSettings {
        int speed = 0;
        char parity = 'n'; // n, e, o
        int dataBits = 8;
        int stopBits = 1;
    };

    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Device names of a port number: the Windows rule (below 10 "COM9:", else "\\.\COM10") and
    // the one of this system (/dev/ttyS{n-1}). The number's value is that of its leading
    // digits; its text is kept as typed. A number without a positive value names no device.
    static QString windowsDeviceName(const QString& portNumber);
    static QString posixDeviceName(const QString& portNumber);
    static QString deviceName(const QString& portNumber);
    static QString lineSettingsText(const QString& speed);
    // The pieces one write is sent in: at most maxWrite bytes each, in order.
    static QList<QByteArray> writePieces(const QByteArray& bytes, int maxWrite);

    // Opens the device for exclusive use; false when it is missing, busy or not a terminal.
    bool open(const QString& device);
    bool isOpen() const { return m_fd >= 0; }
    // The handle of the last open, kept after close().
    int handle() const { return m_handle; }
    bool setTimeouts(const Timeouts& timeouts);
    bool buildLineSettings(const QString& text, LineSettings& settings);
    bool applyLineSettings(const LineSettings& settings);
    int lastError() const { return m_lastError; }
    // The line hung up or failed since the last open (a modem pulled out, the far end of a
    // pseudo-terminal closed): nothing more can come until the device is opened again.
    bool lineLost() const { return m_lineLost; }

    // Up to maxBytes, honouring the read time-outs; "" when nothing came or the read failed.
    QByteArray read(int maxBytes);
    // Waits at most waitMs for the first byte, then takes what has arrived, up to maxBytes,
    // without waiting further (the read time-outs are not used). failed: the device hung up
    // or the read failed, so waiting again is useless.
    QByteArray readAvailable(int maxBytes, int waitMs, bool* failed = nullptr);
    // Bytes written before the write time-out; -1 on a failure.
    qint64 write(const QByteArray& bytes);
    void purge();
    void flush();
    void close();

private:
    int m_fd = -1;
    int m_handle = -1;
    int m_lastError = 0;
    bool m_lineLost = false;
    Timeouts m_timeouts;
};
