/*
 * Lists the messages of the run in a table, each with its fate and, where there is one, the reply
 * under it. All triggers lead to refresh(): a new filter choice, VotingResults::changed,
 * VotingSession::repliesChanged and the end of the constructor. refresh() empties the table and
 * rebuilds it from the results, asking passes() what the filter lets through and the two text
 * helpers for the last column. Results and session are held by QPointer, so either may be absent
 * or go away before the window; without a session there are just no reply rows.
 */
#include "app/frmMessages.h"

#include "replies/ReplyDispatcher.h"
#include "session/VotingSession.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// These share the combo's item data with int(fate), so no Fate may have the value -1, -2 or -3, or
// passes() would take it for a group.
enum FilterChoice { All = -1, CountedOnly = -2, RejectedOnly = -3 };

} // namespace

frmMessages::frmMessages(VotingResults* results, QWidget* parent, VotingSession* session)
    : QWidget(parent, Qt::Window), m_results(results), m_session(session) {
    setObjectName(QStringLiteral("frmMessages"));
    setWindowTitle(QStringLiteral("Сообщения"));
    resize(760, 420);

    m_filter = new QComboBox(this);
    m_filter->setObjectName(QStringLiteral("messagesFilter"));
    m_filter->setAccessibleName(QStringLiteral("Показывать сообщения"));
    m_filter->addItem(QStringLiteral("Все сообщения"), int(All));
    m_filter->addItem(QStringLiteral("Учтенные"), int(CountedOnly));
    m_filter->addItem(QStringLiteral("Не учтенные"), int(RejectedOnly));
    // Counted is skipped because «Учтенные» already stands for it; a fate added to
    // CountFate::all() gets its filter entry here.
    for (const CountOutcome::Fate fate : CountFate::all()) {
        if (fate != CountOutcome::Fate::Counted) {
            m_filter->addItem(CountFate::text(fate), int(fate));
        }
    }
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("messagesSummary"));

    m_table = new QTableWidget(0, 4, this);
    m_table->setObjectName(QStringLiteral("messagesTable"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Время"), QStringLiteral("Отправитель"),
                                        QStringLiteral("Текст"), QStringLiteral("Итог")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::ResizeToContents);

    auto* top = new QHBoxLayout;
    top->addWidget(m_filter);
    top->addWidget(m_summary, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_table);

    // Connected only once the combo is filled: the first addItem changes the current index, and
    // refresh() would then run with m_table still null.
    connect(m_filter, &QComboBox::currentIndexChanged, this, &frmMessages::refresh);
    if (m_results) {
        connect(m_results, &VotingResults::changed, this, &frmMessages::refresh);
    }
    if (m_session) {
        connect(m_session, &VotingSession::repliesChanged, this, &frmMessages::refresh);
    }
    // The signals tell only of later changes, so what is already there is drawn now.
    refresh();
}

QString frmMessages::replyStateText(OutgoingRecord::State state, const QString& detail) {
    using State = OutgoingRecord::State;
    // Without a default, a compiler that checks enum switches can point out a State added later;
    // until it has a case, such a state shows an empty text. Only Failed uses the detail.
    switch (state) {
    case State::Queued:
        return QStringLiteral("ответ: в очереди");
    case State::Sending:
        return QStringLiteral("ответ: отправляется");
    case State::Sent:
        return QStringLiteral("ответ: отправлен");
    case State::Failed:
        return QStringLiteral("ответ: не отправлен (%1)").arg(detail);
    case State::Unknown:
        return QStringLiteral("ответ: ушёл ли, неизвестно");
    case State::Delivered:
        return QStringLiteral("ответ: доставлен");
    case State::Undelivered:
        return QStringLiteral("ответ: не доставлен");
    }
    return {};
}

// Only a counted or a replaced vote names its answer; other fates give just their reason. With the
// answer ДА and 3 votes the vote reads "ДА ×3", with 1 vote plain "ДА"; a replaced one puts it in
// brackets after the fate as what it was before.
QString frmMessages::fateText(const VotingResults& results, const CountOutcome& outcome) {
    const bool replaced = outcome.fate == CountOutcome::Fate::Replaced;
    if (!outcome.counted() && !replaced) {
        return CountFate::text(outcome.fate);
    }
    const QString answer = results.mainAnswer(outcome.point);
    const QString vote =
        outcome.votes == 1 ? answer : QStringLiteral("%1 ×%2").arg(answer).arg(outcome.votes);
    if (replaced) {
        return QStringLiteral("%1 (было: %2)").arg(CountFate::text(outcome.fate), vote);
    }
    return outcome.replacedEarlier ? QStringLiteral("учтено: %1, голос изменен").arg(vote)
                                   : QStringLiteral("учтено: %1").arg(vote);
}

bool frmMessages::passes(const CountOutcome& outcome) const {
    const int choice = m_filter->currentData().toInt();
    switch (choice) {
    case All:
        return true;
    case CountedOnly:
        return outcome.counted();
    case RejectedOnly:
        // Takes everything counted() denies, whatever the fate.
        return !outcome.counted();
    default:
        return int(outcome.fate) == choice;
    }
}

void frmMessages::refresh() {
    m_table->setRowCount(0);
    if (!m_results) {
        return;
    }
    // These point into the lists that waiting() and entries() return, so the lists must stay alive
    // and unchanged until the rows are built.
    QList<const VotingResults::Entry*> shown;
    qsizetype matching = 0;
    // Walks a list from its end, where the latest entries are. Counting goes on past the limit so
    // that the summary can tell the full number: with 3 waiting and 1200 decided messages that all
    // pass, shown holds 3 + 997 = 1000 and matching is 1203.
    const auto take = [this, &shown, &matching](const QList<VotingResults::Entry>& entries) {
        for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
            if (passes(it->outcome)) {
                ++matching;
                if (shown.size() < MaxShownRows) {
                    shown.append(&*it);
                }
            }
        }
    };
    // The long messages still waiting for parts first, then the latest decided.
    take(m_results->waiting());
    take(m_results->entries());
    const ReplyDispatcher* replies = m_session ? m_session->replies() : nullptr;
    // One row for each message and one more for each reply, so the limit bounds messages and not
    // rows: 1000 messages with 400 replies take 1400 rows. The loop below must look replies up in
    // the same way, or items would fall outside the table.
    int rows = int(shown.size());
    if (replies != nullptr) {
        for (const VotingResults::Entry* entry : shown) {
            rows += replies->replyTo(entry->message.recordKey()) ? 1 : 0;
        }
    }
    m_table->setRowCount(rows);
    int row = 0;
    for (const VotingResults::Entry* shownEntry : shown) {
        const VotingResults::Entry& entry = *shownEntry;
        const QStringList cells{
            entry.message.takenAt.toLocalTime().toString(QStringLiteral("HH:mm:ss")),
            entry.message.source == TakenMessage::Source::Simulated
                ? QStringLiteral("введено вручную")
                : entry.message.sender,
            entry.message.text, fateText(*m_results, entry.outcome)};
        for (int column = 0; column < cells.size(); ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            if (column == 2) {
                // The text column only gets the width left over, so a long message may be cut
                // there.
                item->setToolTip(cells[column]);
            }
            m_table->setItem(row, column, item);
        }
        ++row;
        const ReplyDispatcher::Reply* reply =
            replies ? replies->replyTo(entry.message.recordKey()) : nullptr;
        if (reply == nullptr) {
            continue;
        }
        const QStringList replyCells{
            reply->record.at.toLocalTime().toString(QStringLiteral("HH:mm:ss")),
            QStringLiteral("→ ") + reply->record.to, reply->record.text,
            replyStateText(reply->state, reply->detail)};
        for (int column = 0; column < replyCells.size(); ++column) {
            auto* item = new QTableWidgetItem(replyCells[column]);
            item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
            m_table->setItem(row, column, item);
        }
        ++row;
    }
    // Both numbers are of messages; reply rows are not counted in them.
    m_summary->setText(
        matching > shown.size()
            ? QStringLiteral("Показаны последние %1 из %2").arg(shown.size()).arg(matching)
            : QStringLiteral("Сообщений: %1").arg(matching));
}
