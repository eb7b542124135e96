#pragma once

#include <QString>

// How commands and answers are exchanged: fast reads each answer as it arrives and ends at its
// final result code; classic keeps the cycles of one read of 256 bytes and a pause of 1000 ms.
enum class ExchangeMode { Fast, Classic };

// What the phone layer takes from the program's settings; the caller reads them and hands them
// in when it connects.
struct PhoneSettings {
    // Which phone of the program's list: 1 for section [Phone], n for [Phone<n>].
    int number = 1;
    QString portNumber = QStringLiteral("1");
    QString portSpeed = QStringLiteral("19200");
    // A device path that replaces the name built from the port number; empty: from the number.
    QString device;
    // Every modem answer goes to the exchange log.
    bool log = false;
    // The command that asks for the battery level.
    QString batteryCommand = QStringLiteral("AT+CBC");
    ExchangeMode exchange = ExchangeMode::Fast;
    // The fast exchange's pause between two commands, for phones that need one; ms.
    int guardDelayMs = 0;
    // The SIM's PIN, entered when the SIM asks for it; never logged or shown.
    QString pin;

    // The device this names: the Device path, or the one of the port number.
    QString deviceName() const;
};

// Why the port could not be opened or set up, as the window shows it: the text and the
// system's error code.
struct PortFailure {
    QString text;
    int code = 0;
    // "text Error: code", the line the program has always shown.
    QString message() const { return text + QStringLiteral(" Error: ") + QString::number(code); }
};
