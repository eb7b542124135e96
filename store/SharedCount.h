#pragma once

#include "store/StoreSettings.h"
#include "store/StoreStatus.h"
#include "voting/VotingResults.h"
#include "voting/VotingTally.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <QList>
#include <QObject>
#include <thread>

// The shared voting counted on this node: the lines of every node, in the database's order,
// read on a thread of its own and counted here with the program's own counting (the voting's
// rules, its time window, repeats by message identity across nodes, long messages joined across
// nodes). Only the control node's marks (a new run, «Начать», «Закончить») bound the run. A
// notification of new lines (LISTEN) reads them at once; a database restored to an older state
// is counted again from its start. The counts go back to the database for quorvel_counts.
class SharedCount : public QObject {
    Q_OBJECT
public:
    SharedCount(StoreSettings settings, QString votingName,
                const std::array<QString, PointCount>& answers, const VotingRules& rules,
                int toleranceSeconds, QObject* parent = nullptr);
    // The same counted into results that someone else keeps (the window's); they must outlive
    // this count.
    SharedCount(StoreSettings settings, QString votingName,
                const std::array<QString, PointCount>& answers, const VotingRules& rules,
                int toleranceSeconds, VotingResults& results, QObject* parent = nullptr);
    ~SharedCount() override;

    void start();
    void stop();

    VotingResults& results() { return *m_results; }
    const VotingResults& results() const { return *m_results; }
    // Every line the database held at some moment since start() is counted (for an export that
    // wants the figures as they stand).
    bool caughtUp() const { return m_caughtUp; }
    // Lines of the database counted so far, and the last one's seq.
    qint64 linesRead() const { return m_linesRead; }
    qint64 lastSeq() const { return m_lastSeq; }
    // Lines of every node in the database, and per node its name, journal lines and lines
    // shipped, as last read.
    struct Node {
        QString name;
        QString role;
        qint64 journalLines = 0;
        qint64 shippedLines = 0;
    };
    QList<Node> nodes() const;
    // The reader's trouble (the database away, a newer schema), Problem::None when it reads.
    StoreStatus status() const;

signals:
    // The counts changed (after VotingResults' own throttle, through results().changed too).
    void counted();

private:
    struct Line {
        qint64 seq = 0;
        bool control = false;
        QByteArray raw;
    };
    void read();
    void drain();
    void restartCount();
    void publish();

    const StoreSettings m_settings;
    const QString m_votingName;
    const std::array<QString, PointCount> m_answers;
    const VotingRules m_rules;
    const int m_tolerance;

    VotingResults m_ownResults;
    VotingResults* m_results = &m_ownResults;
    std::unique_ptr<VotingTally> m_tally;
    qint64 m_linesRead = 0;
    qint64 m_lastSeq = 0;
    qint64 m_publishedSeq = -1;

    mutable std::mutex m_mutex;
    QList<Line> m_queue;
    bool m_recount = false;
    bool m_readToEnd = false; // the reader's last look found nothing more
    bool m_caughtUp = false;
    bool m_drainPosted = false;
    QList<Node> m_nodes;
    StoreStatus m_status;
    // The counts to write back, taken on this thread and written on the reader's.
    struct Tally {
        qint64 throughSeq = 0;
        QList<std::pair<int, std::pair<QString, qint64>>> points;
    };
    std::optional<Tally> m_toPublish;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};
