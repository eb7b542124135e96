#pragma once

#include "journal/JournalTree.h"
#include "journal/NoteKey.h"

#include <future>
#include <memory>
#include <optional>
#include <QObject>
#include <QString>
#include <QTimer>

// The program's side of the signed record: the Merkle tree of the journal, built off the
// window's thread when the program starts and then kept as the journal grows, and the signed
// checkpoints written beside the journal: at the marks of a run, every few seconds while lines
// are added, before an export and when the program ends. Without a key nothing is signed.
class SignedRecord : public QObject {
    Q_OBJECT
public:
    struct Settings {
        QString origin; // the checkpoints' first line
        int checkpointSeconds = 10;
    };

    explicit SignedRecord(QString journalPath, QObject* parent = nullptr);
    ~SignedRecord() override;

    // Starts building the tree of the journal as it is, on a thread of its own.
    void start(const Settings& settings, std::optional<SigningKey> key);
    bool isSigning() const { return m_key.has_value(); }
    std::optional<VerifierKey> verifierKey() const;

    // The journal grew: what it gained goes into the tree, and a checkpoint follows within the
    // settings' seconds.
    void journalGrew();
    // A checkpoint of the journal as it is now; the reason when it could not be written.
    std::optional<QString> checkpointNow();
    // A checkpoint whose size ends at the line given (a mark just appended, without its LF),
    // or of the journal as it is when that line is not found.
    std::optional<QString> checkpointAt(const QByteArray& line);

    // The last checkpoint written: its size and root (0 and empty before the first).
    qint64 lastSize() const { return m_lastSize; }
    QByteArray lastRoot() const { return m_lastRoot; }

signals:
    // A checkpoint was written: its size and the first characters of its root in base64.
    void checkpointed(qint64 size, const QString& rootStart);
    // A checkpoint could not be written, or the journal could not be read for the tree.
    void failed(const QString& why);

private:
    // The tree, waiting for its build when that still runs; false when the journal could not be
    // read.
    bool readTree();
    std::optional<QString> sign(const TreeState& state);

    QString m_journalPath;
    Settings m_settings;
    std::optional<SigningKey> m_key;
    std::unique_ptr<JournalTree> m_tree;
    std::future<std::unique_ptr<JournalTree>> m_building;
    QTimer m_timer;
    qint64 m_lastSize = -1;
    QByteArray m_lastRoot;
};
