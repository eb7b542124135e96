#pragma once

#include "voting/VotingResults.h"

#include <optional>
#include <QPointer>
#include <QWidget>

class QComboBox;
class QLabel;
class QTableWidget;
class VotingSession;

// The latest messages of the run as they come, newest first: when each was taken in, its
// sender, its text and what became of it, and under it the reply it got with its state; a
// filter shows one fate only.
class frmMessages : public QWidget {
    Q_OBJECT
public:
    // Rows kept on screen; the export holds every message.
    static constexpr int MaxShownRows = 1000;

    // session: for the replies, when the voting sends them.
    explicit frmMessages(VotingResults* results, QWidget* parent = nullptr,
                         VotingSession* session = nullptr);

    QTableWidget* table() const { return m_table; }
    QComboBox* filter() const { return m_filter; }

    // "учтено: ДА ×3" or the reason a message did not count.
    static QString fateText(const VotingResults& results, const CountOutcome& outcome);
    // «ответ: отправлен», «ответ: не отправлен (+CMS ERROR: 38)», ...
    static QString replyStateText(OutgoingRecord::State state, const QString& detail);

private:
    void refresh();
    bool passes(const CountOutcome& outcome) const;

    QPointer<VotingResults> m_results;
    QPointer<VotingSession> m_session;
    QComboBox* m_filter = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_summary = nullptr;
};
