#pragma once

#include "intake/IntakeLedger.h"
#include "intake/IntakePhone.h"
#include "intake/PhoneListing.h"
#include "intake/ReceivedMsg.h"
#include "journal/ReceivedJournal.h"
#include "journal/TakenMessage.h"
#include "sms/SMScoder.h"

#include <atomic>
#include <functional>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

// What became of one PDU line that the listing let through.
struct IntakeOutcome {
    enum class Fate {
        Stored,         // decoded and journalled; in the poll's messages to count
        Undecodable,    // journalled, not counted
        SameId,         // journalled, not counted: its MsgID was already taken in this poll
        Repeat,         // on record before (a retake, a duplicate): journalled as a repeat
        Part,           // a part of a long message: journalled; it counts once it is whole
        AlreadyCounted, // journalled by an earlier poll, still on the phone; deletion retried
        Repeated,       // the same slot and PDU again in this poll: left alone
        NotJournalled,  // the journal could not be written: left on the phone, not counted
    };
    int storage = 0;
    int index = -1;
    QString msgId;
    QString identity; // the message's TPDU; empty when it was not journalled in this poll
    Fate fate = Fate::Stored;
    bool deleteTried = false;
    bool deleted = false;
};

struct StorageReport {
    int storage = 0;
    // The phone confirmed the storage selection; otherwise the storage was not listed, since
    // the listing would show another memory and deleting by its indexes could hit the wrong
    // messages.
    bool selected = false;
    QList<ListingLine> lines;
    // The memory's fill as the selection gave it; -1 when not known.
    int used = -1;
    int total = -1;
    // The listing was refused, or came in text mode: the phone may have lost its set-up.
    bool refused = false;
    bool textMode = false;
    QString refusal; // the refusal's final line
};

struct PollResult {
    // Whole new messages with a text, in order (neither repeats nor parts of long messages).
    QList<ReceivedMsg> messages;
    // Every record journalled in this poll, in order: what the counts are made from.
    QList<TakenMessage> taken;
    QList<StorageReport> storages;
    QList<IntakeOutcome> outcomes;
    QString journalError; // the last failure to journal; empty when every line was written
    bool aborted = false;
};

// One poll of the phone's two message memories: list, decode, journal, delete, and hand back
// what was journalled. Every message taken from the phone is journalled before it is deleted;
// one on record before is journalled marked as a repeat, so it never counts twice.
// The caller shows the status texts and does the pauses in the status callback; abort() (from
// any thread) ends the poll between two steps.
// On a lean phone (the fast exchange) each memory is selected once for its listing and its
// deletions, and the status texts come without pauses.
class MessageIntake {
public:
    // A PDU line → what it holds.
    using Decoder = std::function<DecodedSms(const QString& pdu)>;
    // A status text and the pause (ms, possibly 0) the window keeps it up before going on.
    using StatusSink = std::function<void(const QString& text, int pauseMs)>;
    using Clock = std::function<QDateTime()>;

    static constexpr int StoredPauseMs = 200;
    static constexpr int DonePauseMs = 1000;

    MessageIntake(IntakePhone& phone, Decoder decode, ReceivedJournal& journal,
                  IntakeLedger& ledger);

    // The codec as decoder: sets RawSMS, reads what it decoded.
    static Decoder decoderFor(SMScoder& coder);

    // Which phone the journal names as the messages' origin; "1" unless set.
    void setOrigin(const QString& origin) { m_origin = origin; }

    void setStatusSink(StatusSink sink) { m_status = std::move(sink); }
    // Told after each message is in the journal, so that it can be counted at once rather
    // than when the poll ends.
    void setJournalledSink(std::function<void()> sink) { m_journalled = std::move(sink); }
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // Storage 1 (phone memory), then 2 (SIM), unless set otherwise. votingName goes into the
    // journal.
    PollResult ReadPhoneMessages(const QString& votingName);
    // The storage codes the poll reads, in order (AtReadings::storageOf).
    void setMemories(const QList<int>& storages);
    const QList<int>& memories() const { return m_memories; }
    // One message the phone announced (+CMTI): read from its slot, journalled and deleted as a
    // poll would, without listing anything else.
    PollResult ReadAnnounced(int storage, int index, const QString& votingName);
    // Selects storage unless it is the one selected last (so that the next announced message
    // is read at once); false when the phone refused.
    bool preselect(int storage);

    // Record: MsgID, TAB, time stamp, TAB, sender, TAB, text. Adds a ReceivedMsg unless one
    // with that MsgID is there already; true when added.
    bool StoreReceivedMessage(QList<ReceivedMsg>& ReceivedMessages, const QString& record);

    void abort() { m_aborted = true; }
    bool isAborted() const { return m_aborted; }

private:
    void takeIn(int storage, const ListingLine& line, const QString& votingName,
                PollResult& result);
    void deleteFromPhone(IntakeOutcome& outcome, const QString& pdu);
    TakenMessage taken(const ListingLine& line, const QString& msgId, const QString& votingName,
                       const DecodedSms& decoded) const;
    bool deleteFromSelected(const IntakeOutcome& outcome);
    bool select(int storage);
    int pauseMs(int classicMs) const { return m_phone.isLean() ? 0 : classicMs; }
    void status(const QString& text, int pauseMs = 0);

    IntakePhone& m_phone;
    Decoder m_decode;
    ReceivedJournal& m_journal;
    IntakeLedger& m_ledger;
    StatusSink m_status;
    std::function<void()> m_journalled;
    Clock m_clock;
    QString m_origin = QStringLiteral("1");
    QSet<QString> m_handledThisPoll;
    int m_selectedStorage = 0; // the memory the phone confirmed last; 0 when unsure
    QList<int> m_memories{1, 2};
    std::atomic<bool> m_aborted{false};
};
