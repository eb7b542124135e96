#pragma once

#include <QString>

// How a node's shipping stands, for the status line and the receiver's standard error.
struct StoreStatus {
    enum class Problem {
        None,
        Settings,       // [Store] cannot be used as it is (a password in the Url, ...)
        Unreachable,    // the database cannot be reached
        Password,       // the database refused the password (or none was in the password file)
        NewerSchema,    // the database's schema is newer than this program's: left alone
        ForeignJournal, // the database holds more of this node than its journal: another journal
        Failed,         // a statement failed for another reason (rights, disk full, ...)
    };
    Problem problem = Problem::None;
    // libpq's or the server's own words, or the settings' problem.
    QString detail;
    int newerVersion = 0;

    bool connected = false;
    // Lines of this node's journal, and how many of them are in the database.
    qint64 journalLines = 0;
    qint64 shippedLines = 0;
    // Lines the database had lost (restored from an older state) and that were shipped again.
    qint64 restoredLines = 0;
    // Seconds since the node last could ship (or since it started, before the first time);
    // 0 while nothing waits.
    qint64 secondsStalled = 0;
    // The voting the control desk has open, as the database last said (empty: none named).
    QString controlVoting;

    qint64 behind() const { return journalLines > shippedLines ? journalLines - shippedLines : 0; }

    // One line in English for a log or standard error: empty when all is well and nothing waits.
    QString englishLine(int warnSeconds) const;
};
