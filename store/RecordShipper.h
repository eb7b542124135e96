#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>

namespace Pg {
class Connection;
}

// A node's signed record on its way to the shared database: its verifier key, and every
// checkpoint file of checkpoints/ beside its journal that the database does not hold yet, as the
// file holds it. Run on the shipper's thread, over its connection.
class RecordShipper {
public:
    explicit RecordShipper(QString journalPath);

    // The key (NAME+HEX8+BASE64; empty: the node signs nothing, and no checkpoint goes) and what
    // is new of the checkpoints since the last look; false when a statement failed. The folder
    // is listed when its time changes, and at least every NotesEveryMs.
    bool ship(Pg::Connection& db, const QByteArray& node, const QByteArray& keyText);
    // A new connection: the key is written again and the checkpoints held are read again.
    void forget();
    // The next ship() lists the folder whatever its time.
    void lookAgain() { m_folderTime = QDateTime(); }

    static constexpr qint64 NotesEveryMs = 2000;

private:
    const QString m_journalPath;
    QByteArray m_keyShipped;
    bool m_keyKnown = false;
    bool m_notesKnown = false;
    QSet<qint64> m_notesShipped;
    qint64 m_listedMs = 0;
    QDateTime m_folderTime;
};
