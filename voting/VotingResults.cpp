#include "VotingResults.h"

VotingResults::VotingResults(QObject* parent) : QObject(parent) {
    m_throttle.setSingleShot(true);
    m_throttle.setInterval(MinRedrawIntervalMs);
    connect(&m_throttle, &QTimer::timeout, this, [this] {
        if (m_pending) {
            m_pending = false;
            emit changed();
            m_throttle.start();
        }
    });
}

void VotingResults::setVoting(const QString& name, const std::array<QString, PointCount>& lists,
                              const VotingRules& rules) {
    m_name = name;
    m_hasVoting = true;
    m_counter.setRules(rules);
    m_counter.setAnswers(lists);
    m_entries.clear();
    touch();
}

void VotingResults::setRules(const VotingRules& rules) {
    if (rules == m_counter.rules()) {
        return;
    }
    // A message is judged by the period it was taken in, so the periods come first.
    RuleCounter recount;
    recount.setRules(rules);
    recount.setTolerance(m_counter.tolerance());
    recount.setAnswers(m_counter.PointAnswers());
    for (const auto& [start, end] : m_counter.periods()) {
        recount.begin(start);
        if (end.isValid()) {
            recount.end(end);
        }
    }
    for (Entry& entry : m_entries) {
        entry.outcome = recount.count(entry.message);
    }
    m_counter = recount;
    touch();
}

void VotingResults::setTolerance(int seconds) {
    m_counter.setTolerance(seconds);
}

void VotingResults::begin(const QDateTime& at) {
    m_counter.begin(at);
    touch();
}

void VotingResults::end(const QDateTime& at) {
    m_counter.end(at);
    touch();
}

CountOutcome VotingResults::add(const TakenMessage& message) {
    const CountOutcome outcome = m_counter.count(message);
    m_entries.append({message, outcome});
    touch();
    return outcome;
}

QList<int> VotingResults::shownPoints() const {
    QList<int> points;
    for (int j = 0; j < PointCount; ++j) {
        if (!m_counter.PointAnswers()[j].isEmpty()) {
            points << j;
        }
    }
    return points;
}

QString VotingResults::mainAnswer(int point) const {
    return m_counter.PointAnswers()[point].section(u',', 0, 0);
}

void VotingResults::flush() {
    if (m_pending) {
        m_pending = false;
        emit changed();
    }
}

void VotingResults::touch() {
    if (m_throttle.isActive()) {
        m_pending = true;
        return;
    }
    emit changed();
    m_throttle.start();
}
