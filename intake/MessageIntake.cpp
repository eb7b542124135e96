#include "MessageIntake.h"

#include "SMScoder.h"

namespace {

constexpr int ListAll = 4;
const QString Ok = QStringLiteral("OK");

} // namespace

MessageIntake::MessageIntake(IntakePhone& phone, Decoder decode, ReceivedJournal& journal,
                             IntakeLedger& ledger)
    : m_phone(phone), m_decode(std::move(decode)), m_journal(journal), m_ledger(ledger),
      m_clock([] { return QDateTime::currentDateTime(); }) {}

MessageIntake::Decoder MessageIntake::decoderFor(SMScoder& coder) {
    return [&coder](const QString& pdu) {
        coder.setRawSMS(pdu);
        return coder.PlainSMS();
    };
}

void MessageIntake::status(const QString& text, int pauseMs) {
    if (m_status) {
        m_status(text, pauseMs);
    }
}

PollResult MessageIntake::ReadPhoneMessages(const QString& votingName) {
    PollResult result;
    m_handledThisPoll.clear();
    for (const int storage : {1, 2}) {
        if (m_aborted) {
            break;
        }
        StorageReport report;
        report.storage = storage;
        status(QStringLiteral("Выбор хранилища SMS"));
        if (m_aborted) {
            break;
        }
        report.selected = select(storage);
        if (m_aborted || !report.selected) {
            result.storages.append(report);
            continue;
        }
        status(QStringLiteral("Чтение сообщений из телефона"));
        if (m_aborted) {
            break;
        }
        m_phone.ReadAllMsg(ListAll);
        if (m_aborted) {
            break;
        }
        report.lines = PhoneListing::read(m_phone.Answer());
        result.storages.append(report);
        status(QStringLiteral("Обработка считанных сообщений"));
        for (const ListingLine& line : PhoneListing::taken(report.lines)) {
            if (m_aborted) {
                break;
            }
            takeIn(storage, line, votingName, result);
        }
    }
    result.aborted = m_aborted;
    if (!m_aborted) {
        status(QStringLiteral("Загружено новых сообщений: ") +
                   QString::number(result.messages.size()),
               pauseMs(DonePauseMs));
    }
    return result;
}

void MessageIntake::takeIn(int storage, const ListingLine& line, const QString& votingName,
                           PollResult& result) {
    const QString pdu = line.text.toUpper();
    IntakeOutcome outcome;
    outcome.storage = storage;
    outcome.index = line.index;
    outcome.msgId = QString::number(storage) + QString::number(line.index);

    // A listing that shows a slot twice must not journal or delete it twice.
    const QString key = outcome.msgId + u':' + pdu;
    if (m_handledThisPoll.contains(key)) {
        outcome.fate = IntakeOutcome::Fate::Repeated;
        result.outcomes.append(outcome);
        return;
    }
    m_handledThisPoll.insert(key);

    if (m_ledger.isCounted(storage, line.index, pdu)) {
        outcome.fate = IntakeOutcome::Fate::AlreadyCounted;
        deleteFromPhone(outcome, pdu);
        result.outcomes.append(outcome);
        return;
    }

    const QString plain = m_decode ? m_decode(pdu) : QString();
    JournalEntry entry;
    entry.takenAt = m_clock();
    entry.votingName = votingName;
    entry.msgId = outcome.msgId;
    entry.timeStamp = plain.section(u'\t', 0, 0);
    entry.sender = plain.section(u'\t', 1, 1);
    entry.text = plain.section(u'\t', 2);
    entry.pdu = line.text;
    if (!m_journal.append(entry)) {
        outcome.fate = IntakeOutcome::Fate::NotJournalled;
        result.journalError = m_journal.errorString();
        result.outcomes.append(outcome);
        return;
    }

    if (plain.isEmpty()) {
        outcome.fate = IntakeOutcome::Fate::Undecodable;
    } else if (StoreReceivedMessage(result.messages, outcome.msgId + u'\t' + plain)) {
        result.messages.last().setSource(storage, line.index, line.text);
        outcome.fate = IntakeOutcome::Fate::Stored;
    } else {
        outcome.fate = IntakeOutcome::Fate::SameId;
    }
    // Journalled, so it stays safe when the window closes before the deletion: a later poll
    // takes it again.
    if (!m_aborted) {
        deleteFromPhone(outcome, pdu);
    }
    result.outcomes.append(outcome);
}

bool MessageIntake::select(int storage) {
    m_phone.ChooseStorage(storage);
    m_selectedStorage = m_phone.Error() == Ok ? storage : 0;
    return m_selectedStorage == storage;
}

bool MessageIntake::deleteFromSelected(const IntakeOutcome& outcome) {
    // Deleting by index in a memory the phone has not confirmed could hit another message.
    if (m_selectedStorage != outcome.storage && !select(outcome.storage)) {
        return false;
    }
    if (m_phone.DeleteSelected(outcome.index)) {
        return true;
    }
    // After a refusal, or no answer (the phone may have restarted with another memory), the
    // next deletion selects the memory again; this message's deletion is retried next poll.
    m_selectedStorage = 0;
    return false;
}

void MessageIntake::deleteFromPhone(IntakeOutcome& outcome, const QString& pdu) {
    outcome.deleteTried = true;
    outcome.deleted =
        m_phone.isLean() ? deleteFromSelected(outcome) : m_phone.DeleteMsg(outcome.msgId);
    // Also when the phone said OK: a late answer of an earlier command can read as this one's,
    // and the next poll would find the message still there.
    m_ledger.remember(outcome.storage, outcome.index, pdu);
}

bool MessageIntake::StoreReceivedMessage(QList<ReceivedMsg>& ReceivedMessages,
                                         const QString& record) {
    const QString msgId = record.section(u'\t', 0, 0);
    for (const ReceivedMsg& msg : ReceivedMessages) {
        if (msg.MsgID() == msgId) {
            return false;
        }
    }
    status(QStringLiteral("Сообщение загружено в память. ID=") + msgId, pauseMs(StoredPauseMs));
    ReceivedMessages.append(ReceivedMsg::fromRecord(record));
    return true;
}
