// The phone worker's intake: the poll, the announced messages read at once, the memories' fill.
#include "intake/MessageIntake.h"
#include "intake/PhoneWorker.h"
#include "intake/StorageNotice.h"
#include "journal/ReceivedJournal.h"
#include "phone/AtReadings.h"
#include "phone/MobilePhone.h"

#include <algorithm>
#include <QSocketNotifier>
#include <QTimer>

namespace {

const QString NoAnswer = QStringLiteral("No answer");
// +CMS ERROR codes of a listing the phone takes for a command of another mode: operation not
// allowed, not supported, invalid PDU mode parameter.
const QList<int> ModeRefusals = {302, 303, 304};

} // namespace

void PhoneWorker::watchForNewMessages() {
    delete m_newMessages;
    m_newMessages = nullptr;
    if (m_interrupted) {
        return;
    }
    // Both exchanges watch the port between commands, so that a line that hangs up is noticed
    // at once; only the fast one asks for announcements (in setUp).
    m_newMessages = new QSocketNotifier(m_phone->PortHandle(), QSocketNotifier::Read, this);
    connect(m_newMessages, &QSocketNotifier::activated, this, &PhoneWorker::readBetweenCommands);
}

void PhoneWorker::readBetweenCommands() {
    if (m_newMessages == nullptr) {
        return;
    }
    const int kept = m_phone->ReadUnsolicited();
    if (m_phone->LineLost()) {
        scheduleReconnect(QStringLiteral("порт закрылся"));
        return;
    }
    if (kept <= 0) {
        // Half a line so far: a short rest rather than a spin.
        m_newMessages->setEnabled(false);
        QTimer::singleShot(UnsolicitedRestMs, m_newMessages,
                           [notifier = m_newMessages] { notifier->setEnabled(true); });
        return;
    }
    handleUnsolicited();
}

void PhoneWorker::handleUnsolicited() {
    bool pollAll = false;
    for (const QString& line : m_phone->TakeUnsolicited()) {
        if (AtReadings::isRestartNotice(line)) {
            m_setupNeeded = true;
        }
        if (const auto announced = AtReadings::newMessageIndication(line)) {
            if (m_settings.exchange == ExchangeMode::Fast &&
                m_readStorages.contains(announced->storage)) {
                m_announced.append({announced->storage, announced->index});
            } else {
                pollAll = true;
            }
        }
    }
    if (m_state != State::Connected) {
        return;
    }
    if (m_setupNeeded && !m_votingRunning) {
        // Nothing polls now: the set-up goes out at once.
        setUp();
        status(restartedText());
    }
    if (!m_votingRunning) {
        m_announced.clear();
        return;
    }
    if (pollAll) {
        // A memory the poll does not read alone, or the classic exchange: a whole poll, at
        // once, from the worker's own loop; the five-second poll stays as the fallback.
        m_announced.clear();
        m_nextPollCause = PollCause::Announcement;
        m_pollTimer->start(0);
    } else if (!m_announced.isEmpty() || m_setupNeeded) {
        m_announceTimer->start();
    }
}

void PhoneWorker::noteFill(int storage, int used, int total) {
    if (total <= 0) {
        return;
    }
    Fill& fill = m_fills[storage];
    fill.used = used;
    fill.total = total;
    const auto level = StorageNotice::levelOf(used, total);
    if (int(level) == fill.level) {
        return;
    }
    fill.level = int(level);
    const QString memory = AtReadings::memoryName(storage);
    const QString text = StorageNotice::text(level, m_device, memory, used, total);
    if (!text.isEmpty()) {
        status(text);
    }
    emit storageChanged(memory, used, total, level == StorageNotice::Level::Full, text);
}

QList<int> PhoneWorker::memoryOrder() const {
    // A memory that is nearly full is read first, the fullest first; the rest as the phone has
    // them.
    QList<int> order = m_readStorages;
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
        const Fill fa = m_fills.value(a);
        const Fill fb = m_fills.value(b);
        const bool fullA = fa.level != int(StorageNotice::Level::Normal);
        const bool fullB = fb.level != int(StorageNotice::Level::Normal);
        if (fullA != fullB) {
            return fullA;
        }
        return fullA && qint64(fa.used) * fb.total > qint64(fb.used) * fa.total;
    });
    return order;
}

void PhoneWorker::poll() {
    const PollCause cause = m_nextPollCause;
    m_nextPollCause = PollCause::Pace;
    pollFor(cause);
}

void PhoneWorker::pollFor(PollCause cause) {
    if (m_interrupted || !m_votingRunning || m_state != State::Connected) {
        return;
    }
    setState(State::Polling);
    emit pollStarted(cause);
    m_announced.clear();
    if (!refreshIndicators()) {
        return;
    }
    if (m_phone->LineLost()) {
        scheduleReconnect(QStringLiteral("порт закрылся"));
        return;
    }
    // A phone that did not answer the signal query is not listed this time; after a second
    // such poll it is taken for gone.
    if (m_phone->Error() == NoAnswer) {
        ++m_silentPolls;
        if (m_silentPolls >= SilentPollsBeforeReconnect) {
            scheduleReconnect();
            return;
        }
    } else {
        m_silentPolls = 0;
    }
    // A modem that started again has forgotten its set-up: sent again before the listing.
    if (m_setupNeeded) {
        setUp();
        if (m_interrupted) {
            return;
        }
        status(restartedText());
    }
    m_intake->setMemories(memoryOrder());
    const PollResult result = m_intake->ReadPhoneMessages(m_votingName);
    if (m_interrupted) {
        // What was taken is in the journal.
        return;
    }
    reportPoll(result);
    afterReading(result);
}

void PhoneWorker::readAnnounced() {
    if (m_interrupted || !m_votingRunning || m_state != State::Connected) {
        return;
    }
    if (m_setupNeeded) {
        setUp();
        status(restartedText());
    }
    if (m_announced.isEmpty() || m_interrupted) {
        return;
    }
    setState(State::Polling);
    emit pollStarted(PollCause::Announcement);
    PollResult all;
    while (!m_announced.isEmpty() && !m_interrupted) {
        const auto [storage, index] = m_announced.takeFirst();
        const PollResult one = m_intake->ReadAnnounced(storage, index, m_votingName);
        all.messages += one.messages;
        all.taken += one.taken;
        all.storages += one.storages;
        all.outcomes += one.outcomes;
        if (!one.journalError.isEmpty()) {
            all.journalError = one.journalError;
        }
        if (m_phone->LineLost()) {
            break;
        }
    }
    if (m_interrupted) {
        return;
    }
    reportPoll(all);
    afterReading(all);
}

void PhoneWorker::reportPoll(const PollResult& result) {
    if (!result.journalError.isEmpty()) {
        const auto left = std::count_if(
            result.outcomes.begin(), result.outcomes.end(), [](const IntakeOutcome& outcome) {
                return outcome.fate == IntakeOutcome::Fate::NotJournalled;
            });
        QString why = result.journalError;
        const QString prefix = m_journal->path() + QStringLiteral(": ");
        if (why.startsWith(prefix)) {
            why.remove(0, prefix.size());
        }
        const QString text =
            QStringLiteral("Журнал %1 не записан: %2. ").arg(ReceivedJournal::fileName(), why) +
            (left == 1 ? QStringLiteral("Сообщение оставлено в телефоне.")
                       : QStringLiteral("Сообщения оставлены в телефоне: %1.").arg(left));
        setFailure(text);
        status(text);
    }
    QStringList texts;
    for (const ReceivedMsg& msg : result.messages) {
        texts << msg.MsgText();
    }
    const auto journalled = std::count_if(
        result.outcomes.begin(), result.outcomes.end(), [](const IntakeOutcome& outcome) {
            return outcome.fate != IntakeOutcome::Fate::NotJournalled &&
                   outcome.fate != IntakeOutcome::Fate::Repeated &&
                   outcome.fate != IntakeOutcome::Fate::AlreadyCounted;
        });
    // Counted before the window sees the poll end, so that no voting command comes between.
    emit pollDone(texts, int(journalled));
}

void PhoneWorker::afterReading(const PollResult& result) {
    if (m_phone->LineLost()) {
        scheduleReconnect(QStringLiteral("порт закрылся"));
        return;
    }
    for (const StorageReport& report : result.storages) {
        // A listing in text mode, or refused as a command of another mode: the phone has lost
        // its set-up.
        const int code = AtReadings::errorCode(report.refusal);
        if (m_settings.exchange == ExchangeMode::Fast &&
            (report.textMode || (report.refused && (code < 0 || ModeRefusals.contains(code))))) {
            m_setupNeeded = true;
        }
        noteFill(report.storage, report.used, report.total);
    }
    if (const auto rest = m_phone->TakeCommandRest()) {
        const QString text = QStringLiteral("Телефон %1 трижды подряд отказал в команде AT%2 "
                                            "(+CMS ERROR: %3): она отложена на %4 с.")
                                 .arg(m_device, rest->command)
                                 .arg(rest->code)
                                 .arg(rest->restMs / 1000);
        setFailure(text);
        status(text);
    }
    setState(State::Connected);
    if (m_votingRunning) {
        if (!m_pollTimer->isActive()) {
            m_pollTimer->start(PollIntervalMs);
        }
        scheduleSend();
        // New messages are announced in the memory they go to: selected now, so that the next
        // one is read without a selection.
        if (m_landing > 0 && m_settings.exchange == ExchangeMode::Fast) {
            m_intake->preselect(m_landing);
        }
        // A message announced during the poll may have come after its memory was listed; its
        // notice may also have come with the poll's last answer, read but not yet looked at.
        m_phone->ReadUnsolicited();
        handleUnsolicited();
    } else {
        m_closingTimer->start();
    }
}
