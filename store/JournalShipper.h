#pragma once

#include "store/RecordShipper.h"
#include "store/StoreSettings.h"
#include "store/StoreStatus.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <QString>
#include <thread>

namespace Pg {
class Connection;
}

// Copies a node's journal, line by line as the file holds them, into the shared database, on a
// thread of its own: the journal stays the first record and nothing on the intake path waits
// for the database. Lines go in batches, each in one transaction with the node's shipped
// position, so after a crash, a restart or the database coming back the shipping goes on where
// the database says it got: no line twice, none skipped. The node remembers beside its journal
// (JOURNAL.store) how far it shipped; a database found behind that (restored from an older dump)
// is given again what it lacks.
class JournalShipper {
public:
    // Most lines and bytes in one transaction.
    static constexpr int BatchLines = 20000;
    static constexpr qint64 BatchBytes = 8 * 1024 * 1024;

    JournalShipper(StoreSettings settings, QString journalPath);
    ~JournalShipper();
    JournalShipper(const JournalShipper&) = delete;
    JournalShipper& operator=(const JournalShipper&) = delete;

    void start();
    // Ends the thread after the batch in hand (if any) is committed or given up.
    void stop();
    // The journal grew: look at once rather than at the next tick.
    void nudge();
    // The voting this node has open, for the intake nodes that follow the control desk's.
    void setOpenVoting(const QString& votingName);
    // The public key of this node's signed record (NAME+HEX8+BASE64); its checkpoints, the files
    // of checkpoints/ beside the journal, go to the database with it.
    void setVerifierKey(const QByteArray& keyText);

    StoreStatus status() const;
    const StoreSettings& settings() const { return m_settings; }
    static QString memoryPath(const QString& journalPath) { return journalPath + ".store"; }

private:
    struct Position {
        qint64 lines = 0;
        qint64 bytes = 0;
    };
    void run();
    bool connect();
    bool syncPosition();
    bool countJournal();
    // One batch from m_pos; false when the connection or a statement failed.
    bool shipBatch(bool* shippedSome);
    void dropConnection(StoreStatus::Problem problem, const QString& detail);
    void setProblem(StoreStatus::Problem problem, const QString& detail, int newerVersion = 0);
    void exchangeVotings();
    // The verifier key and the checkpoint files the database does not have yet; false when a
    // statement failed.
    bool shipRecord();
    void loadMemory();
    void saveMemory();
    // Waits up to ms unless stopped or nudged; false once stopped.
    bool pause(int ms);

    const StoreSettings m_settings;
    const QString m_node;
    const QString m_journalPath;

    std::unique_ptr<Pg::Connection> m_db;
    Position m_pos;    // what the database holds of this node, as last read or committed
    Position m_memory; // the most this node ever had committed
    bool m_restoredPending = false;
    bool m_resync = false;     // the journal shrank: its place in the database is checked again
    qint64 m_countedBytes = 0; // the journal's bytes scanned for its line count
    qint64 m_savedAtMs = 0;
    qint64 m_lastBatchLines = 0;
    qint64 m_lastBatchMs = 1; // since the commit before it
    qint64 m_lastCommitMs = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_nudged = false;
    StoreStatus m_status;
    std::optional<QString> m_openVoting; // still to be written
    qint64 m_votingsReadMs = 0;
    qint64 m_lastShippedMs = 0;
    QByteArray m_verifierKey;
    RecordShipper m_record;
    std::thread m_thread;
};
