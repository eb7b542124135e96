/*
 * Takes SMS messages off a phone: it selects a memory, lists it or reads one slot, decodes each
 * PDU, journals it and only then deletes it. ReadPhoneMessages() goes through the set memories and
 * ReadAnnounced() through one slot; both hand their lines to takeIn(), which decides a message's
 * fate and fills the PollResult. The ledger carries failed deletions and known record keys from
 * poll to poll, and m_selectedStorage tracks which memory the phone confirmed last. An abort is
 * noticed between steps, so a poll can end with part of its results filled.
 */
#include "intake/MessageIntake.h"

#include "journal/MessageIdentity.h"
#include "phone/AtReadings.h"
#include "sms/PduDecoder.h"
#include "sms/SMScoder.h"

namespace {

constexpr int ListAll = 4;
const QString Ok = QStringLiteral("OK");

} // namespace

// Phone, journal and ledger are held by reference and must outlive this object.
MessageIntake::MessageIntake(IntakePhone& phone, Decoder decode, ReceivedJournal& journal,
                             IntakeLedger& ledger)
    : m_phone(phone), m_decode(std::move(decode)), m_journal(journal), m_ledger(ledger),
      m_clock([] { return QDateTime::currentDateTime(); }) {}

// The coder is captured by reference and must outlive the returned decoder; each call replaces the
// PDU it was given before.
MessageIntake::Decoder MessageIntake::decoderFor(SMScoder& coder) {
    return [&coder](const QString& pdu) {
        coder.setRawSMS(pdu);
        return coder.LastDecoded();
    };
}

void MessageIntake::status(const QString& text, int pauseMs) {
    // The callback may call abort(), which is why ReadPhoneMessages() looks at m_aborted again
    // after its status texts.
    if (m_status) {
        m_status(text, pauseMs);
    }
}

void MessageIntake::setMemories(const QList<int>& storages) {
    m_memories = storages.isEmpty() ? QList<int>{1, 2} : storages;
}

bool MessageIntake::preselect(int storage) {
    return m_selectedStorage == storage || select(storage);
}

// There is no keepListed() here: one slot tells nothing about the others, so their pending
// deletions must stand.
PollResult MessageIntake::ReadAnnounced(int storage, int index, const QString& votingName) {
    PollResult result;
    m_handledThisPoll.clear();
    StorageReport report;
    report.storage = storage;
    report.selected = !m_aborted && preselect(storage);
    if (report.selected && !m_aborted) {
        status(QStringLiteral("Чтение нового сообщения"));
        m_phone.ReadMessage(index);
        const QString answer = m_phone.Answer();
        report.textMode = AtReadings::isTextModeAnswer(answer);
        if (const auto line = PhoneListing::readOne(answer, index); line && !report.textMode) {
            report.lines.append(*line);
            takeIn(storage, *line, votingName, result);
        } else if (m_phone.Error() == Ok && !report.textMode) {
            // Whatever is there, the next poll lists it.
        } else {
            // Silence is not a refusal. Text mode counts as one even when the status is OK, since
            // its lines cannot be taken.
            report.refused = m_phone.Error() != QStringLiteral("No answer");
            report.refusal = m_phone.LastFinal();
        }
    }
    result.storages.append(report);
    result.aborted = m_aborted;
    return result;
}

PollResult MessageIntake::ReadPhoneMessages(const QString& votingName) {
    PollResult result;
    m_handledThisPoll.clear();
    for (const int storage : std::as_const(m_memories)) {
        if (m_aborted) {
            break;
        }
        StorageReport report;
        report.storage = storage;
        status(QStringLiteral("Выбор хранилища SMS"));
        if (m_aborted) {
            break;
        }
        // Selected afresh even if it was the last one chosen, so that the fill read next belongs
        // to this selection. A memory that is refused is reported, and the loop goes on to the
        // next.
        report.selected = select(storage);
        const QPair<int, int> fill = m_phone.SelectedFill();
        report.used = fill.first;
        report.total = fill.second;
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
        if (m_phone.Error() == QStringLiteral("Error")) {
            report.refused = true;
            report.refusal = m_phone.LastFinal();
        }
        report.textMode = AtReadings::isTextModeAnswer(m_phone.Answer());
        report.lines = PhoneListing::read(m_phone.Answer());
        if (report.textMode) {
            // Text-mode lines are no PDUs: nothing is taken, and the slots stay as they were.
            report.lines.clear();
        } else if (!report.refused) {
            // Skipped after a refusal: an empty listing would forget the pending deletions of this
            // storage, and their messages would then be journalled again as repeats.
            m_ledger.keepListed(storage, PhoneListing::taken(report.lines));
        }
        // Added before the lines are taken in, so an abort among them still leaves the report.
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
        // Repeats, parts of long messages and undecodable ones are not in this number.
        status(QStringLiteral("Загружено новых сообщений: ") +
                   QString::number(result.messages.size()),
               pauseMs(DonePauseMs));
    }
    return result;
}

// Runs one listed PDU through the duplicate check, the ledger, the journal and the deletion, in
// that order. Each way out adds one outcome to the result.
void MessageIntake::takeIn(int storage, const ListingLine& line, const QString& votingName,
                           PollResult& result) {
    const QString pdu = line.text.toUpper();
    IntakeOutcome outcome;
    outcome.storage = storage;
    outcome.index = line.index;
    // Storage 2, index 7 gives "27"; DeleteMsg() gets the slot in this form.
    outcome.msgId = QString::number(storage) + QString::number(line.index);

    // A listing that shows a slot twice must not journal or delete it twice.
    const QString key = outcome.msgId + u':' + pdu;
    if (m_handledThisPoll.contains(key)) {
        outcome.fate = IntakeOutcome::Fate::Repeated;
        result.outcomes.append(outcome);
        return;
    }
    m_handledThisPoll.insert(key);

    // Journalled in an earlier poll, so only the deletion is tried again; going on would write a
    // second record.
    if (m_ledger.isCounted(storage, line.index, pdu)) {
        outcome.fate = IntakeOutcome::Fate::AlreadyCounted;
        deleteFromPhone(outcome, pdu);
        result.outcomes.append(outcome);
        return;
    }

    // What other intakes (a gateway, messages typed in) and earlier runs put on record.
    m_ledger.catchUp(m_journal.path());
    const DecodedSms decoded = m_decode ? m_decode(pdu) : DecodedSms{};
    TakenMessage message = taken(line, outcome.msgId, votingName, decoded);
    const QString recordKey = message.recordKey();
    // Asked before noteOnRecord() adds the key, or each message would count as its own repeat, and
    // set before append() so that the record carries the mark.
    message.repeat = m_ledger.isOnRecord(recordKey);
    outcome.identity = message.identity;
    // On failure the message stays on the phone and out of the ledger, so the next poll that lists
    // it tries anew.
    if (!m_journal.append(message)) {
        outcome.fate = IntakeOutcome::Fate::NotJournalled;
        result.journalError = m_journal.errorString();
        result.outcomes.append(outcome);
        return;
    }
    // Noted at once, so an equal key later in this poll is already a repeat.
    m_ledger.noteOnRecord(recordKey);
    result.taken.append(message);
    if (m_journalled) {
        m_journalled();
    }

    const QString plain = SMScoder::plainRecord(decoded);
    // The order matters: a repeat that is also undecodable is reported as Repeat, and a part of a
    // long message never reaches result.messages.
    if (message.repeat) {
        outcome.fate = IntakeOutcome::Fate::Repeat;
    } else if (plain.isEmpty()) {
        outcome.fate = IntakeOutcome::Fate::Undecodable;
    } else if (message.longPart.isPart()) {
        outcome.fate = IntakeOutcome::Fate::Part;
    } else if (StoreReceivedMessage(result.messages, outcome.msgId + u'\t' + plain)) {
        result.messages.last().setSource(storage, line.index, line.text);
        outcome.fate = IntakeOutcome::Fate::Stored;
    } else {
        outcome.fate = IntakeOutcome::Fate::SameId;
    }
    // Journalled, so it stays safe when the window closes before the deletion: a later poll
    // takes it again, as a repeat.
    if (!m_aborted) {
        deleteFromPhone(outcome, pdu);
    }
    result.outcomes.append(outcome);
}

// Builds the journal record from the line as the phone sent it, not from takeIn()'s upper-cased
// copy.
TakenMessage MessageIntake::taken(const ListingLine& line, const QString& msgId,
                                  const QString& votingName, const DecodedSms& decoded) const {
    TakenMessage message;
    message.takenAt = m_clock();
    message.votingName = votingName;
    message.source = TakenMessage::Source::Phone;
    message.origin = m_origin;
    message.msgId = msgId;
    message.identity = MessageIdentity::ofPdu(line.text);
    message.sender = decoded.sender;
    message.serviceCentreTime = decoded.serviceCentreTime;
    message.text = decoded.text;
    message.pdu = line.text;
    // A status report without text falls through to Empty or Undecodable, which the decoder's
    // error tells apart.
    if (decoded.kind == DecodedSms::Kind::StatusReport && !decoded.text.isEmpty()) {
        message.content = TakenMessage::Content::DeliveryReport;
    } else if (decoded.text.isEmpty()) {
        message.content = decoded.error == PduDecoder::NoTextError
                              ? TakenMessage::Content::Empty
                              : TakenMessage::Content::Undecodable;
    } else {
        message.content = TakenMessage::Content::Text;
        message.longPart = decoded.longPart;
    }
    return message;
}

bool MessageIntake::select(int storage) {
    if (m_phone.isLean()) {
        m_phone.ChooseMemory(storage);
    } else {
        m_phone.ChooseStorage(storage);
    }
    // Anything but OK sets 0, so a later preselect() or lean deletion selects again instead of
    // relying on an unconfirmed memory.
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
    // Once gone, the slot is free: the same message arriving there again is journalled anew.
    if (outcome.deleted) {
        m_ledger.forget(outcome.storage, outcome.index);
    } else {
        // The stored PDU lets isCounted() recognise the slot in the next poll and retry only the
        // deletion.
        m_ledger.remember(outcome.storage, outcome.index, pdu);
    }
}

bool MessageIntake::StoreReceivedMessage(QList<ReceivedMsg>& ReceivedMessages,
                                         const QString& record) {
    const QString msgId = record.section(u'\t', 0, 0);
    for (const ReceivedMsg& msg : ReceivedMessages) {
        if (msg.MsgID() == msgId) {
            return false;
        }
    }
    // Sent before the append, so during the pause the message is not in the list yet.
    status(QStringLiteral("Сообщение загружено в память. ID=") + msgId, pauseMs(StoredPauseMs));
    ReceivedMessages.append(ReceivedMsg::fromRecord(record));
    return true;
}
