/*
 * Drives the poll against a fake phone whose memories, failures and call list the tests control,
 * with decoding replaced by a lookup table in most of them. The rule behind the tests is the order
 * of work: a message is journalled first, then reported, then deleted, so an interruption at any
 * step leaves it on the phone, in the journal or in both. The journal recognises a message taken
 * before, while the ledger remembers slots whose deletion failed. Both outlive a single poll, so
 * many tests poll two or three times and compare the outcomes.
 */
#include "intake/MessageIntake.h"
#include "journal/JournalReader.h"
#include "journal/MessageIdentity.h"
#include "sms/PduDecoder.h"
#include "sms/SMScoder.h"
#include "tests/common/Pdus.h"
#include "tests/common/TempProgramFolder.h"
#include "tests/intake/FakeIntakePhone.h"

#include <gtest/gtest.h>
#include <ostream>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QTimeZone>

using Fate = IntakeOutcome::Fate;

namespace {

const QString Da = Pdus::Da.hex;
const QString Net = Pdus::Net.hex;
const QString Voting = QStringLiteral("Лучший фильм");
// The same moment as the fixture's clock, in the form the journal record is compared in.
const QString TakenAt = QStringLiteral("2024-03-01T10:05:07+03:00");

using Status = QPair<QString, int>;

// These helpers build the expected statuses: the text and the pause in milliseconds that goes with
// it. The three steps of reading a memory ask for no pause.
Status select() {
    return {QStringLiteral("Выбор хранилища SMS"), 0};
}
Status reading() {
    return {QStringLiteral("Чтение сообщений из телефона"), 0};
}
Status working() {
    return {QStringLiteral("Обработка считанных сообщений"), 0};
}
// The ID is the memory's digit followed by the index: "24" is index 4 in memory 2.
Status stored(const char* id) {
    return {QStringLiteral("Сообщение загружено в память. ID=") + QLatin1String(id), 200};
}
Status done(int n) {
    return {QStringLiteral("Загружено новых сообщений: ") + QString::number(n), 1000};
}

class Intake : public testing::Test {
protected:
    // The table decides what a PDU decodes to, so a test can change the text or make it a part of
    // a long message without building another PDU.
    Intake() {
        decoded[Da] = sms(QStringLiteral("+79001234567"), QStringLiteral("ДА"), 0);
        decoded[Net] = sms(QStringLiteral("+79007654321"), QStringLiteral("НЕТ"), 1);
        // The abort comes from inside the sink, so it strikes in the middle of the poll, exactly
        // at the status named in abortAt.
        intake.setStatusSink([this](const QString& text, int pauseMs) {
            statuses.append({text, pauseMs});
            if (text == abortAt) {
                intake.abort();
            }
        });
        intake.setClock(
            [] { return QDateTime(QDate(2024, 3, 1), QTime(10, 5, 7), QTimeZone(3 * 3600)); });
    }

    // Clears what was observed but not the state: phone memory, journal and ledger carry over, so
    // checks on calls and statuses cover just the latest poll.
    PollResult poll() {
        statuses.clear();
        phone.calls.clear();
        return intake.ReadPhoneMessages(Voting);
    }

    // A decoded deliver; its time in local time, as PlainSMS shows it: 01.03.2024 10:00:0s.
    static DecodedSms sms(const QString& sender, const QString& text, int second) {
        DecodedSms d;
        d.kind = DecodedSms::Kind::Deliver;
        d.sender = sender;
        d.text = text;
        d.serviceCentreTime = QDateTime(QDate(2024, 3, 1), QTime(10, 0, second));
        return d;
    }

    // Reads the whole journal afresh from disk. Tests that journal nothing also call this, so a
    // journal file that does not exist yet must read as an empty list and not as an error.
    QList<TakenMessage> journalLines() const {
        QList<TakenMessage> records;
        JournalReader reader(journal.path());
        EXPECT_TRUE(reader.readMore([&](const JournalRecord& r) { records.append(r.message); }));
        return records;
    }

    static QStringList ids(const PollResult& r) {
        QStringList out;
        for (const ReceivedMsg& m : r.messages) {
            out << m.MsgID();
        }
        return out;
    }

    static QList<Fate> fates(const PollResult& r) {
        QList<Fate> out;
        for (const IntakeOutcome& o : r.outcomes) {
            out << o.fate;
        }
        return out;
    }

    TempProgramFolder folder; // first: the journal lives in it
    FakeIntakePhone phone;
    QHash<QString, DecodedSms> decoded; // PDU → what it holds; anything else decodes to nothing
    ReceivedJournal journal;
    IntakeLedger ledger;
    // The table is consulted at each decoding, so entries changed after construction count. A PDU
    // not in it gives a default DecodedSms. The members above must be built first, since intake is
    // given the phone, journal and ledger.
    MessageIntake intake{phone, [this](const QString& pdu) { return decoded.value(pdu); }, journal,
                         ledger};
    QList<Status> statuses;
    QString abortAt;
};

TEST_F(Intake, TwoMessagesInBothMemoriesAreJournalledDeletedAndHandedOverInOrder) {
    phone.memory[1][1] = Da;
    phone.memory[2][4] = Net;
    QStringList journalledAtDeletion;
    // The fake calls this before it removes the message. Noting the number of journal lines at
    // that moment proves the order: "1:11" means one record was already on disk when 11 was about
    // to go.
    phone.onDelete = [&](const QString& ref) {
        journalledAtDeletion << QString::number(journalLines().size()) + u':' + ref;
    };

    const PollResult r = poll();

    EXPECT_EQ(ids(r), (QStringList{"11", "24"}));
    ASSERT_EQ(r.messages.size(), 2);
    const ReceivedMsg& first = r.messages[0];
    EXPECT_EQ(first.MsgText(), QStringLiteral("ДА"));
    EXPECT_EQ(first.Phone(), QStringLiteral("+79001234567"));
    EXPECT_EQ(first.DateTime(), QStringLiteral("01.03.2024 10:00:00"));
    EXPECT_EQ(first.IsCommand(), 0);
    EXPECT_EQ(first.storage(), 1);
    EXPECT_EQ(first.index(), 1);
    EXPECT_EQ(first.rawPdu(), Da);
    EXPECT_EQ(r.messages[1].MsgText(), QStringLiteral("НЕТ"));

    // The first memory is listed and emptied before the second is selected, because a listing
    // covers just the selected memory.
    EXPECT_EQ(phone.calls,
              (QStringList{"select 1", "list 4", "delete 11", "select 2", "list 4", "delete 24"}));
    EXPECT_EQ(journalledAtDeletion, (QStringList{"1:11", "2:24"}));
    EXPECT_TRUE(phone.memory[1].isEmpty() && phone.memory[2].isEmpty());
    // The steps repeat for each memory, but the total comes once, at the end of the poll.
    EXPECT_EQ(statuses, (QList<Status>{select(), reading(), working(), stored("11"), select(),
                                       reading(), working(), stored("24"), done(2)}));
    const QList<TakenMessage> lines = journalLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].takenAt.toString(Qt::ISODate), TakenAt);
    EXPECT_EQ(lines[0].votingName, Voting);
    EXPECT_EQ(lines[0].msgId, QStringLiteral("11"));
    EXPECT_EQ(lines[0].origin, QStringLiteral("1"));
    EXPECT_EQ(lines[0].identity, MessageIdentity::ofPdu(Da));
    EXPECT_EQ(lines[0].sender, QStringLiteral("+79001234567"));
    EXPECT_EQ(lines[0].text, QStringLiteral("ДА"));
    EXPECT_EQ(lines[0].pdu, Da);
    EXPECT_FALSE(lines[0].repeat);
    EXPECT_EQ(lines[1].msgId, QStringLiteral("24"));
    EXPECT_EQ(lines[1].text, QStringLiteral("НЕТ"));
    EXPECT_EQ(r.taken.size(), 2);
    EXPECT_FALSE(r.aborted);
}

TEST_F(Intake, EmptyPhoneGivesNoMessages) {
    const PollResult r = poll();
    EXPECT_TRUE(r.messages.isEmpty());
    EXPECT_EQ(phone.calls, (QStringList{"select 1", "list 4", "select 2", "list 4"}));
    EXPECT_EQ(statuses.last(), done(0));
    // A poll that takes nothing must not even create the journal file.
    EXPECT_FALSE(QFileInfo::exists(journal.path()));
}

TEST_F(Intake, UndecodablePduIsJournalledAndDeletedButNotCounted) {
    SMScoder coder;
    // A second intake with the real decoder, on the same phone, journal and ledger. It needs its
    // own sink, as the fixture's is attached to the other intake.
    MessageIntake real(phone, MessageIntake::decoderFor(coder), journal, ledger);
    QList<Status> seen;
    real.setStatusSink([&](const QString& text, int pauseMs) { seen.append({text, pauseMs}); });
    phone.memory[1][2] = Pdus::Empty.hex;

    const PollResult r = real.ReadPhoneMessages(Voting);

    EXPECT_TRUE(r.messages.isEmpty());
    EXPECT_EQ(fates(r), QList<Fate>{Fate::Undecodable});
    EXPECT_TRUE(phone.memory[1].isEmpty());
    ASSERT_EQ(journalLines().size(), 1);
    EXPECT_EQ(journalLines()[0].msgId, QStringLiteral("12"));
    // The journal keeps the raw PDU and marks the content as empty, so deleting the message from
    // the phone does not lose it.
    EXPECT_EQ(journalLines()[0].content, TakenMessage::Content::Empty);
    EXPECT_EQ(journalLines()[0].pdu, Pdus::Empty.hex);
    // No "stored" status for it, and the total stays 0.
    EXPECT_EQ(seen, (QList<Status>{select(), reading(), working(), select(), reading(), working(),
                                   done(0)}));
}

TEST_F(Intake, TextWithTabKeepsItsFirstPartAndTheJournalTheWhole) {
    decoded[Da].text = QStringLiteral("ДА\tи ещё");
    phone.memory[1][1] = Da;

    const PollResult r = poll();

    ASSERT_EQ(r.messages.size(), 1);
    // What is handed over ends at the first tab; the journal record keeps the text whole, tab
    // included.
    EXPECT_EQ(r.messages[0].MsgText(), QStringLiteral("ДА"));
    ASSERT_EQ(journalLines().size(), 1);
    EXPECT_EQ(journalLines()[0].text, QStringLiteral("ДА\tи ещё"));
}

TEST_F(Intake, SlotListedTwiceIsTakenOnce) {
    phone.memory[1][3] = Da;
    // Must match the fake's own entry character for character, length 23 included; otherwise
    // replace finds nothing and the slot is listed once.
    const QString entry = QStringLiteral("+CMGL: 3,1,,23\r\n") + Da + QStringLiteral("\r\n");
    phone.mangle = [&](const QString& answer) {
        return QString(answer).replace(entry, entry + entry);
    };

    const PollResult r = poll();

    EXPECT_EQ(ids(r), QStringList{"13"});
    // The second entry gets an outcome of its own, but no record and no second deletion.
    EXPECT_EQ(fates(r), (QList<Fate>{Fate::Stored, Fate::Repeated}));
    EXPECT_EQ(journalLines().size(), 1);
    EXPECT_EQ(phone.calls.count(QStringLiteral("delete 13")), 1);
}

struct Damage {
    const char* name;
    // A plain function pointer, so the lambdas below cannot capture; they reach Da because it is
    // at namespace scope.
    QString (*mangle)(const QString& answer);
};

// Lets GoogleTest print the case by name instead of as raw bytes.
void PrintTo(const Damage& c, std::ostream* os) {
    *os << c.name;
}

class DamagedListing : public Intake, public testing::WithParamInterface<Damage> {};

TEST_P(DamagedListing, LeavesTheMessageOnThePhoneForTheNextPoll) {
    phone.memory[1][1] = Da;
    // Damages just the listing that holds the PDU; the other memory's empty listing passes
    // unchanged.
    phone.mangle = [](const QString& answer) {
        return answer.contains(Da) ? GetParam().mangle(answer) : answer;
    };

    PollResult r = poll();

    EXPECT_TRUE(r.messages.isEmpty());
    // Not even an outcome: an entry that cannot be read in full is left for the next poll, neither
    // journalled nor deleted.
    EXPECT_TRUE(r.outcomes.isEmpty());
    EXPECT_EQ(phone.calls, (QStringList{"select 1", "list 4", "select 2", "list 4"}));
    EXPECT_EQ(phone.memory[1].value(1), Da);
    EXPECT_TRUE(journalLines().isEmpty());
    EXPECT_EQ(statuses.last(), done(0));

    // Assigning nullptr empties the std::function, and the fake then returns its listing
    // undamaged.
    phone.mangle = nullptr;
    r = poll();
    EXPECT_EQ(ids(r), QStringList{"11"});
    EXPECT_TRUE(phone.memory[1].isEmpty());
    EXPECT_EQ(journalLines().size(), 1);
}

// Two listings are cut short: one after 40 characters of the PDU, the other after the full PDU but
// before its line end. CharactersLost drops two hex digits, which makes the PDU one byte shorter
// than its header says. The last two keep the PDU whole but leave no index to delete it by.
INSTANTIATE_TEST_SUITE_P(
    Intake, DamagedListing,
    testing::Values(
        Damage{"CutInsideThePdu", [](const QString& a) { return a.left(a.indexOf(Da) + 40); }},
        Damage{"LineEndNotArrived",
               [](const QString& a) { return a.left(a.indexOf(Da) + Da.size()); }},
        Damage{"CharactersLost",
               [](const QString& a) { return QString(a).replace(Da, Da.left(30) + Da.mid(32)); }},
        Damage{"HeaderLost",
               [](const QString& a) {
                   return QString(a).remove(QStringLiteral("+CMGL: 1,1,,23\r\n"));
               }},
        Damage{"IndexUnreadable",
               [](const QString& a) {
                   return QString(a).replace(QStringLiteral("+CMGL: 1,"),
                                             QStringLiteral("+CMGL: ?,"));
               }}),
    [](const testing::TestParamInfo<Damage>& info) { return info.param.name; });

TEST_F(Intake, FailedDeletionIsCountedOnceAndRetriedUntilItSucceeds) {
    phone.memory[1][1] = Da;
    phone.failingDeletes = {QStringLiteral("11")};

    PollResult r = poll();
    // A message is handed over once it is journalled; a failed deletion does not hold it back.
    EXPECT_EQ(ids(r), QStringList{"11"});
    ASSERT_EQ(r.outcomes.size(), 1);
    EXPECT_TRUE(r.outcomes[0].deleteTried);
    EXPECT_FALSE(r.outcomes[0].deleted);
    // The ledger now remembers the slot and what was in it, which is how the next poll knows the
    // message.
    EXPECT_EQ(ledger.pending().size(), 1);

    r = poll();
    EXPECT_TRUE(r.messages.isEmpty());
    // AlreadyCounted means that only the deletion is tried again: no new record, no message handed
    // over.
    EXPECT_EQ(fates(r), QList<Fate>{Fate::AlreadyCounted});
    EXPECT_EQ(phone.calls, (QStringList{"select 1", "list 4", "delete 11", "select 2", "list 4"}));
    EXPECT_EQ(statuses.last(), done(0));
    EXPECT_EQ(journalLines().size(), 1);

    phone.failingDeletes.clear();
    r = poll();
    EXPECT_TRUE(r.messages.isEmpty());
    ASSERT_EQ(r.outcomes.size(), 1);
    EXPECT_TRUE(r.outcomes[0].deleted);
    EXPECT_TRUE(phone.memory[1].isEmpty());
    EXPECT_EQ(journalLines().size(), 1);
}

// A late "OK" read as the deletion's: the message is still there at the next poll. Taken
// again, it is on record as a repeat before it goes.
TEST_F(Intake, DeletionReportedDoneWhileTheMessageStaysIsJournalledAsARepeat) {
    phone.memory[1][1] = Da;
    // The intake sees a success, unlike with failingDeletes, so the second poll can recognise the
    // message only from the journal.
    phone.unfinishedDeletes = {QStringLiteral("11")};
    EXPECT_EQ(ids(poll()), QStringList{"11"});
    ASSERT_EQ(phone.memory[1].value(1), Da);

    phone.unfinishedDeletes.clear();
    const PollResult r = poll();

    EXPECT_TRUE(r.messages.isEmpty());
    // Repeat differs from AlreadyCounted in that the copy gets a journal record of its own, marked
    // as a repeat, before it is deleted.
    EXPECT_EQ(fates(r), QList<Fate>{Fate::Repeat});
    EXPECT_TRUE(phone.memory[1].isEmpty());
    const QList<TakenMessage> lines = journalLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_FALSE(lines[0].repeat);
    EXPECT_TRUE(lines[1].repeat);
    EXPECT_EQ(lines[1].identity, lines[0].identity);
}

// The same PDU again in slot 1 after the first copy was deleted (a network re-delivery, a
// sender repeating a text within the second): journalled as a repeat, then deleted.
TEST_F(Intake, SameMessageInAReusedSlotIsJournalledAsARepeat) {
    phone.memory[1][1] = Da;
    EXPECT_EQ(ids(poll()), QStringList{"11"});
    // With the deletion confirmed the slot is no longer remembered, so the copies below are judged
    // by the journal.
    EXPECT_TRUE(ledger.isEmpty());

    for (int again = 1; again <= 2; ++again) {
        phone.memory[1][1] = Da;
        const PollResult r = poll();
        EXPECT_TRUE(r.messages.isEmpty());
        EXPECT_EQ(fates(r), QList<Fate>{Fate::Repeat});
        ASSERT_EQ(r.taken.size(), 1);
        EXPECT_TRUE(r.taken[0].repeat);
        EXPECT_TRUE(phone.memory[1].isEmpty());
        // One record for the first copy and one for each later one: 2 lines, then 3.
        EXPECT_EQ(journalLines().size(), 1 + again);
    }
}

// A restarted program knows from the journal what it took before it was killed.
TEST_F(Intake, MessageTakenBeforeARestartIsARepeat) {
    phone.memory[1][1] = Da;
    // Killed between the journal and the deletion.
    abortAt = QStringLiteral("Сообщение загружено в память. ID=11");
    poll();
    ASSERT_EQ(phone.memory[1].value(1), Da);

    // An empty ledger, as after a start, so nothing but the journal can tell that the message in
    // slot 11 was taken.
    IntakeLedger freshLedger;
    MessageIntake restarted(
        phone, [this](const QString& pdu) { return decoded.value(pdu); }, journal, freshLedger);
    phone.memory[2][3] = Net;
    // Another voting's name: a message taken during one voting is still a repeat in the next.
    const PollResult r = restarted.ReadPhoneMessages(QStringLiteral("Другое голосование"));

    EXPECT_EQ(fates(r), (QList<Fate>{Fate::Repeat, Fate::Stored}));
    EXPECT_EQ(ids(r), QStringList{"23"});
    const QList<TakenMessage> lines = journalLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].repeat);
    EXPECT_FALSE(lines[2].repeat);
}

// A slot whose deletion failed is forgotten once the listing shows it empty: the message that
// arrives there later is journalled again, not deleted on the ledger's word.
TEST_F(Intake, SlotListedEmptyIsForgotten) {
    phone.memory[1][4] = Da;
    phone.failingDeletes = {QStringLiteral("14")};
    poll();
    ASSERT_EQ(ledger.pending().size(), 1);

    // The message leaves the phone without the intake's doing; the next listing no longer shows
    // slot 4.
    phone.memory[1].clear();
    poll();
    EXPECT_TRUE(ledger.isEmpty());

    phone.failingDeletes.clear();
    phone.memory[1][4] = Da;
    const PollResult r = poll();
    // Had the slot still been remembered, this would be AlreadyCounted and the copy would be
    // deleted without a record.
    EXPECT_EQ(fates(r), QList<Fate>{Fate::Repeat});
    EXPECT_EQ(journalLines().size(), 2);
}

TEST_F(Intake, PartsOfALongMessageAreJournalledAndDeletedNotHandedOverAlone) {
    DecodedSms part = decoded[Da];
    // The same PDU and text, made a part by this field alone. The four values differ from one
    // another, so a mix-up on the way through the journal would show in the comparison below.
    part.longPart = {8, 7, 1, 2};
    decoded[Da] = part;
    phone.memory[1][1] = Da;

    const PollResult r = poll();

    EXPECT_TRUE(r.messages.isEmpty());
    EXPECT_EQ(fates(r), QList<Fate>{Fate::Part});
    EXPECT_TRUE(phone.memory[1].isEmpty());
    ASSERT_EQ(journalLines().size(), 1);
    EXPECT_TRUE(journalLines()[0].longPart == part.longPart);
}

TEST_F(Intake, NewMessageInARememberedSlotIsCounted) {
    phone.memory[2][5] = Da;
    phone.failingDeletes = {QStringLiteral("25")};
    EXPECT_EQ(ids(poll()), QStringList{"25"});

    // The old message went after all; a new one arrived in its slot.
    phone.memory[2][5] = Net;
    phone.failingDeletes.clear();
    const PollResult r = poll();

    // The slot is remembered, but with another message in it. Going by the slot alone would delete
    // the new message uncounted.
    ASSERT_EQ(r.messages.size(), 1);
    EXPECT_EQ(r.messages[0].MsgText(), QStringLiteral("НЕТ"));
    EXPECT_TRUE(phone.memory[2].isEmpty());
    EXPECT_TRUE(ledger.isEmpty());
    EXPECT_EQ(journalLines().size(), 2);
}

TEST_F(Intake, UnwritableJournalLeavesTheMessageOnThePhone) {
    // A folder under the journal's name makes it impossible to open the file for writing.
    ASSERT_TRUE(QDir(folder.path()).mkdir(ReceivedJournal::fileName()));
    phone.memory[1][1] = Da;
    phone.memory[2][4] = Net;

    PollResult r = poll();

    EXPECT_TRUE(r.messages.isEmpty());
    EXPECT_EQ(fates(r), (QList<Fate>{Fate::NotJournalled, Fate::NotJournalled}));
    EXPECT_FALSE(r.journalError.isEmpty());
    // Without a record on disk no deletion is even tried, so the phone keeps the only copy.
    EXPECT_EQ(phone.calls.filter(QStringLiteral("delete")), QStringList{});
    EXPECT_EQ(phone.memory[1].size() + phone.memory[2].size(), 2);
    EXPECT_TRUE(ledger.isEmpty());
    EXPECT_EQ(statuses.last(), done(0));

    ASSERT_TRUE(QDir(folder.path()).rmdir(ReceivedJournal::fileName()));
    r = poll();
    // Both come as new messages: the failed attempt left no mark in the ledger that could turn
    // them into repeats.
    EXPECT_EQ(ids(r), (QStringList{"11", "24"}));
    EXPECT_TRUE(r.journalError.isEmpty());
    EXPECT_EQ(journalLines().size(), 2);
}

TEST_F(Intake, UnconfirmedStorageSelectionLeavesThatMemoryAlone) {
    phone.memory[1][1] = Da;
    phone.memory[2][4] = Net;
    phone.unselectable = {2};

    const PollResult r = poll();

    EXPECT_EQ(ids(r), QStringList{"11"});
    // No "list 4" after the refused selection: the phone may still be on memory 1, and its listing
    // would be taken for memory 2's.
    EXPECT_EQ(phone.calls, (QStringList{"select 1", "list 4", "delete 11", "select 2"}));
    EXPECT_EQ(phone.memory[2].value(4), Net);
    ASSERT_EQ(r.storages.size(), 2);
    EXPECT_TRUE(r.storages[0].selected);
    EXPECT_FALSE(r.storages[1].selected);
    EXPECT_EQ(statuses.last(), done(1));
}

// One point of interruption: the status at which the abort comes, the calls made by then and the
// number of records already written.
struct AbortCase {
    const char* name;
    const char* status;
    QStringList calls;
    int journalled;
};

void PrintTo(const AbortCase& c, std::ostream* os) {
    *os << c.name;
}

class AbortedPoll : public Intake, public testing::WithParamInterface<AbortCase> {};

TEST_P(AbortedPoll, StopsAtOnceAndLosesNothing) {
    phone.memory[1][1] = Da;
    phone.memory[2][4] = Net;
    abortAt = QString::fromUtf8(GetParam().status);

    const PollResult r = poll();

    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(phone.calls, GetParam().calls);
    // Nothing may be reported after the status that aborted, not even the total.
    EXPECT_EQ(statuses.last().first, abortAt);
    EXPECT_EQ(journalLines().size(), GetParam().journalled);
    // Both messages are still on the phone in all the cases, even where the first is already
    // journalled; the next poll would find it as a repeat.
    EXPECT_EQ(phone.memory[1].value(1), Da);
    EXPECT_EQ(phone.memory[2].value(4), Net);
}

// The status texts recur for each memory, so the abort strikes at the first, in memory 1. A status
// comes before its action: aborting at the selection leaves no calls at all, and aborting at
// "stored" leaves one record and no deletion.
INSTANTIATE_TEST_SUITE_P(
    Intake, AbortedPoll,
    testing::Values(AbortCase{"WhileSelecting", "Выбор хранилища SMS", {}, 0},
                    AbortCase{"BeforeListing", "Чтение сообщений из телефона", {"select 1"}, 0},
                    AbortCase{"BeforeDeleting",
                              "Сообщение загружено в память. ID=11",
                              {"select 1", "list 4"},
                              1}),
    [](const testing::TestParamInfo<AbortCase>& info) { return info.param.name; });

// ---- The lean poll of the fast exchange

TEST_F(Intake, LeanPollSelectsEachMemoryOnceAndShowsItsTextsWithoutPauses) {
    phone.lean = true;
    // Other messages on the SIM: the same ones there would be repeats.
    const QString hi = Pdus::Hi.hex;
    // The table gives this PDU a text here, so it counts as an ordinary message.
    const QString empty = Pdus::Empty.hex;
    decoded[hi] = sms(QStringLiteral("+10987654321"), QStringLiteral("Hi"), 2);
    decoded[empty] = sms(QStringLiteral("+79001234567"), QStringLiteral("Пусто"), 3);
    phone.memory[1] = {{1, Da}, {4, Net}};
    phone.memory[2] = {{2, hi}, {5, empty}};
    // A refusal: the next deletion selects the memory again.
    phone.refusedOnce = {2};

    const PollResult result = poll();

    EXPECT_EQ(ids(result), (QStringList{"11", "14", "22", "25"}));
    // Deletions go by index in the memory already selected, with no selection in between. After
    // the refused deletion of 2, "select 2" comes before the deletion of 5, to be sure which
    // memory the index applies to.
    EXPECT_EQ(phone.calls,
              (QStringList{"select 1", "list 4", "delete 1 from 1", "delete 4 from 1", "select 2",
                           "list 4", "delete 2 from 2", "select 2", "delete 5 from 2"}));
    EXPECT_TRUE(phone.memory[1].isEmpty());
    EXPECT_EQ(phone.memory[2].keys(), QList<int>{2});
    EXPECT_EQ(journalLines().size(), 4);
    for (const Status& status : statuses) {
        EXPECT_EQ(status.second, 0) << status.first.toStdString();
    }
    // Just the text is compared, since done() carries the classic pause of 1000 and the lean poll
    // asks for none.
    EXPECT_EQ(statuses.last().first, done(4).first);

    // The refused one is deleted by the next poll, and not counted again.
    EXPECT_TRUE(poll().messages.isEmpty());
    // The fake forgets a refusal once it has been used, so this deletion succeeds.
    EXPECT_EQ(phone.calls,
              (QStringList{"select 1", "list 4", "select 2", "list 4", "delete 2 from 2"}));
    EXPECT_TRUE(phone.memory[2].isEmpty());
}

TEST_F(Intake, LeanPollDeletesNothingFromAMemoryItCouldNotSelectAgain) {
    phone.lean = true;
    phone.memory[1] = {{1, Da}, {2, Net}};
    phone.refusedOnce = {1};
    // From the first deletion on, the phone no longer confirms the memory.
    bool refusedSeen = false;
    // Replaces the fixture's sink, so statuses and abortAt have no effect in this test.
    intake.setStatusSink([&](const QString& text, int) {
        if (text.startsWith(QStringLiteral("Сообщение загружено")) && !refusedSeen) {
            refusedSeen = true;
            // This status comes before the first deletion, while memory 1 is still selected. The
            // deletion of 1 therefore goes out and is refused, and the selection that has to
            // follow fails.
            phone.unselectable.insert(1);
        }
    });

    const PollResult result = poll();

    // Both journalled and handed over; neither deleted by index in an unconfirmed memory.
    EXPECT_EQ(ids(result), (QStringList{"11", "12"}));
    EXPECT_EQ(phone.memory[1].size(), 2);
    // An index means nothing without a confirmed memory: the deletion could hit another message in
    // the other one.
    EXPECT_FALSE(phone.calls.contains(QStringLiteral("delete 2 from 1")));
    EXPECT_EQ(journalLines().size(), 2);
}

} // namespace
