/*
 * Turns a port number and a speed, both as typed, into a device name and a line settings text, and
 * cuts outgoing bytes into pieces, without touching a device.
 */
#include "phone/SerialPort.h"

#include "files/TextValue.h"

// The parts of the serial layer that every system shares.

QString SerialPort::windowsDeviceName(const QString& portNumber) {
    if (TextValue::leadingInteger(portNumber) < 10) {
        return QStringLiteral("COM") + portNumber + u':';
    }
    return QStringLiteral("\\\\.\\COM") + portNumber;
}

QString SerialPort::posixDeviceName(const QString& portNumber) {
    const qint64 number = TextValue::leadingInteger(portNumber);
    if (number <= 0) {
        return {};
    }
    // The system's names count from 0: port 1 is /dev/ttyS0.
    return QStringLiteral("/dev/ttyS") + QString::number(number - 1);
}

QString SerialPort::deviceName(const QString& portNumber) {
#ifdef Q_OS_WIN
    return windowsDeviceName(portNumber);
#else
    return posixDeviceName(portNumber);
#endif
}

QString SerialPort::lineSettingsText(const QString& speed) {
    return speed + QStringLiteral(",n,8,1");
}

QList<QByteArray> SerialPort::writePieces(const QByteArray& bytes, int maxWrite) {
    QList<QByteArray> pieces;
    // maxWrite must be above 0, or the loop would not advance; 10 bytes at 4 give pieces of 4, 4
    // and 2.
    for (qsizetype at = 0; at < bytes.size(); at += maxWrite) {
        pieces.append(bytes.mid(at, maxWrite));
    }
    return pieces;
}
