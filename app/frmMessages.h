#pragma once

#include "voting/VotingResults.h"

#include <optional>
#include <QPointer>
#include <QWidget>

class QComboBox;
class QLabel;
class QTableWidget;

// The latest messages of the run as they come, newest first: when each was taken in, its
// sender, its text and what became of it; a filter shows one fate only.
class frmMessages : public QWidget {
    Q_OBJECT
public:
    // Rows kept on screen; the export holds every message.
    static constexpr int MaxShownRows = 1000;

    explicit frmMessages(VotingResults* results, QWidget* parent = nullptr);

    QTableWidget* table() const { return m_table; }
    QComboBox* filter() const { return m_filter; }

    // "учтено: ДА ×3" or the reason a message did not count.
    static QString fateText(const VotingResults& results, const CountOutcome& outcome);

private:
    void refresh();
    bool passes(const CountOutcome& outcome) const;

    QPointer<VotingResults> m_results;
    QComboBox* m_filter = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_summary = nullptr;
};
