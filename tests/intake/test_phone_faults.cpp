#include "intake/PhonePool.h"
#include "journal/JournalReader.h"
#include "phone/Pause.h"
#include "tests/common/TempProgramFolder.h"
#include "tools/phone-sim/SimulatedPhone.h"

#include <functional>
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

// The faults real modems bring, one at a time on the simulated phone's pseudo-terminal, with a
// phone worker of the pool as the program runs it (real timing): each is said in a notice that
// names the device, noticed before the next poll and mended before any timed retry, and no
// message is lost or taken twice.
namespace {

const QString Voting = QStringLiteral("Опрос");
// A silent phone takes two polls of time-outs to be given up: most of a minute.
constexpr int WaitMs = 90000;

bool waitFor(const std::function<bool()>& done, int ms = WaitMs) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class PhoneFaults;

struct FaultCase {
    const char* name;
    // Before the phone connects: the modem as it is.
    std::function<void(PhoneFaults&)> before;
    // While the voting runs: the fault, and what mends it (may be empty).
    std::function<void(PhoneFaults&)> fault;
    std::function<void(PhoneFaults&)> mend;
    // The notice's beginning, after the device's name is put in for %1.
    const char* notice;
    // Messages on record at the end, each once.
    int journalled;
    // Noticed before the next poll of the pace (a fault only a listing shows needs one).
    bool atOnce = true;
    std::function<void(PhoneFaults&)> check = {};
    // Mended while the phone is tried again on time: the attempt already under way when the
    // mend came may still fail, once.
    bool mendedDuringAnAttempt = false;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class PhoneFaults : public ::testing::TestWithParam<FaultCase> {
public:
    void SetUp() override {
        Pause::setScale(1.0);
        ASSERT_TRUE(sim.isRunning());
        settings.device = link;
        settings.portSpeed = QStringLiteral("19200");
    }
    void TearDown() override {
        pool.stop();
        holder.kill();
        holder.waitForFinished();
    }

    bool connectPhone() {
        pool.create({settings});
        QObject::connect(&pool, &PhonePool::statusShown, &pool, [this](int, const QString& text) {
            events << QStringLiteral("status ") + text;
        });
        QObject::connect(pool.worker(0), &PhoneWorker::pollStarted, &pool,
                         [this](PhoneWorker::PollCause cause) {
                             events << QStringLiteral("poll %1").arg(int(cause));
                         });
        QObject::connect(&pool, &PhonePool::pollDone, &pool,
                         [this] { events << QStringLiteral("done"); });
        QObject::connect(&pool, &PhonePool::storageWarning, &pool,
                         [this](int, const QString& memory, const QString& text, bool full) {
                             warnings << QStringLiteral("%1 %2 %3").arg(memory).arg(full).arg(text);
                         });
        bool checked = false;
        bool connected = false;
        // Gone with this call: later attempts must not reach its flags.
        const QMetaObject::Connection done =
            QObject::connect(&pool, &PhonePool::connectionChecked, &pool, [&](int, bool ok) {
                checked = true;
                connected = ok;
            });
        pool.connectAll({settings}, CoderSettings{});
        const bool answered = waitFor([&] { return checked; });
        QObject::disconnect(done);
        return answered && connected;
    }
    void start() { pool.startVoting(Voting); }

    // The index of the first event from that starts with prefix, -1 when none.
    qsizetype eventFrom(qsizetype from, const QString& prefix) const {
        for (qsizetype i = from; i < events.size(); ++i) {
            if (events[i].startsWith(prefix)) {
                return i;
            }
        }
        return -1;
    }
    bool statusSeen(const QString& prefix, qsizetype from = 0) {
        return waitFor([&] { return eventFrom(from, QStringLiteral("status ") + prefix) >= 0; });
    }
    QStringList journalIds() const {
        QStringList ids;
        JournalReader reader(folder.file(QStringLiteral("Received.txt")));
        reader.readMore([&ids](const JournalRecord& r) {
            if (!r.isMark()) {
                ids << r.message.identity;
            }
        });
        return ids;
    }
    int onPhone() {
        int n = 0;
        for (const char* memory : {"ME", "SM", "MT", "SR"}) {
            n += std::max(0, sim.count(QLatin1String(memory)));
        }
        return n;
    }
    void add(const char* memory, int n) {
        sim.add(QLatin1String(memory), QStringLiteral("+7900100%1").arg(n, 4, 10, QChar(u'0')),
                QStringLiteral("да"));
    }

    TempProgramFolder folder;
    const QString link = folder.file(QStringLiteral("usb-Modem_1234-if00-port0"));
    SimulatedPhone sim{
        {QStringLiteral("--link"), link, QStringLiteral("--network-retry"), QStringLiteral("300")}};
    PhoneSettings settings;
    PhonePool pool;
    QStringList events;
    QStringList warnings;
    qsizetype faultAt = 0;
    qsizetype mendedFrom = 0;
    QProcess holder;
};

TEST_P(PhoneFaults, AreSaidAndMendedWithNothingLostOrTakenTwice) {
    const FaultCase& c = GetParam();
    if (c.before) {
        c.before(*this);
    }
    if (!connectPhone()) {
        // A fault that keeps the phone from connecting says so at once; asked again, the
        // phone is not given the PIN the SIM refused.
        ASSERT_TRUE(statusSeen(QString::fromUtf8(c.notice).arg(link)));
        bool again = false;
        QObject::connect(&pool, &PhonePool::connectionChecked, &pool,
                         [&again](int, bool) { again = true; });
        pool.connectAll({settings}, CoderSettings{});
        ASSERT_TRUE(waitFor([&again] { return again; }));
        EXPECT_EQ(sim.control(QStringLiteral("wrongpins")), QStringLiteral("ok 1"));
        return;
    }
    start();
    ASSERT_TRUE(waitFor([this] { return eventFrom(0, QStringLiteral("poll")) >= 0; }));
    ASSERT_TRUE(waitFor([this] { return pool.phone(0).state == PhoneWorker::State::Connected; }));
    faultAt = events.size();
    if (c.fault) {
        c.fault(*this);
    }
    const QString notice = QString::fromUtf8(c.notice).arg(link);
    const qsizetype from = c.fault ? faultAt : 0;
    ASSERT_TRUE(statusSeen(notice, from)) << events.join(u'\n').toStdString();
    const qsizetype noticed = eventFrom(from, QStringLiteral("status ") + notice);
    // Noticed before a poll of the pace could have found it.
    const qsizetype nextPace = eventFrom(faultAt, QStringLiteral("poll 0"));
    if (c.atOnce && c.fault) {
        EXPECT_TRUE(nextPace < 0 || noticed < nextPace) << events.join(u'\n').toStdString();
    }
    mendedFrom = events.size();
    if (c.mend) {
        c.mend(*this);
    }
    ASSERT_TRUE(waitFor([&] { return journalIds().size() >= c.journalled && onPhone() == 0; }))
        << events.join(u'\n').toStdString();
    // Back at once: no timed retry was waited for after the mend.
    qsizetype failedAfterMend = eventFrom(mendedFrom, QStringLiteral("status Нет связи"));
    if (c.mendedDuringAnAttempt && failedAfterMend >= 0) {
        failedAfterMend = eventFrom(failedAfterMend + 1, QStringLiteral("status Нет связи"));
    }
    EXPECT_LT(failedAfterMend, 0) << events.join(u'\n').toStdString();
    const QStringList ids = journalIds();
    EXPECT_EQ(ids.size(), c.journalled);
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());
    if (c.check) {
        c.check(*this);
    }
}

void unplugAndAdd(PhoneFaults& t) {
    ASSERT_TRUE(t.sim.drop());
    t.add("SM", 2);
}

INSTANTIATE_TEST_SUITE_P(
    Modems, PhoneFaults,
    ::testing::Values(
        FaultCase{"Unplugged", [](PhoneFaults& t) { t.add("ME", 1); }, unplugAndAdd,
                  [](PhoneFaults& t) { ASSERT_FALSE(t.sim.plug().isEmpty()); },
                  "Нет связи с телефоном %1: устройство отключено", 2},
        FaultCase{"BackUnderAnotherName", [](PhoneFaults& t) { t.add("ME", 1); }, unplugAndAdd,
                  [](PhoneFaults& t) {
                      const QString other =
                          t.folder.file(QStringLiteral("usb-Modem_1234-if00-port1"));
                      ASSERT_TRUE(t.sim.control(QStringLiteral("plug ") + other).startsWith(u"ok"));
                      ASSERT_TRUE(t.statusSeen(
                          QStringLiteral("Телефон %1 вернулся под другим именем: %2 (тот же IMEI")
                              .arg(t.link, other)));
                      EXPECT_EQ(t.pool.phone(0).device, other);
                  },
                  "Нет связи с телефоном %1: устройство отключено", 2},
        FaultCase{"SilentWhileAnotherProgramHoldsThePort",
                  [](PhoneFaults& t) {
                      t.add("ME", 1);
                      t.holder.start(
                          QStringLiteral("sh"),
                          {QStringLiteral("-c"), QStringLiteral("exec sleep 60 <>\"$0\""), t.link});
                      ASSERT_TRUE(t.holder.waitForStarted());
                  },
                  [](PhoneFaults& t) { t.sim.setSilent(true); },
                  [](PhoneFaults& t) {
                      EXPECT_TRUE(t.events
                                      .filter(QStringLiteral("другой программой: sleep (PID %1)")
                                                  .arg(t.holder.processId()))
                                      .size() > 0);
                      t.sim.setSilent(false);
                      t.add("SM", 2);
                  },
                  "Нет связи с телефоном %1, повторное подключение через 1 с",
                  2,
                  false,
                  {},
                  true},
        FaultCase{"StorageFull",
                  [](PhoneFaults& t) {
                      t.sim.control(QStringLiteral("memories SM"));
                      t.sim.control(QStringLiteral("capacity SM 4"));
                      for (int i = 0; i < 4; ++i) {
                          t.add("SM", i);
                      }
                      // The network holds these back until there is room.
                      t.add("net", 10);
                      t.add("net", 11);
                  },
                  {},
                  {},
                  "Память SM телефона %1 заполнена: 4 из 4",
                  6,
                  true,
                  [](PhoneFaults& t) {
                      ASSERT_FALSE(t.warnings.isEmpty());
                      EXPECT_TRUE(t.warnings.first().startsWith(QStringLiteral("SM 1 Память SM")));
                      EXPECT_TRUE(
                          waitFor([&t] { return t.warnings.last() == QStringLiteral("SM 0 "); }));
                      EXPECT_EQ(t.sim.control(QStringLiteral("queued")), QStringLiteral("ok 0"));
                  }},
        FaultCase{"NearlyFullIsReadFirst",
                  [](PhoneFaults& t) {
                      t.sim.control(QStringLiteral("capacity SM 10"));
                      for (int i = 0; i < 9; ++i) {
                          t.add("SM", i);
                      }
                      t.add("ME", 20);
                  },
                  {},
                  {},
                  "Память SM телефона %1 почти заполнена: 9 из 10",
                  10,
                  true,
                  [](PhoneFaults& t) {
                      // Drained first: the SIM's messages are on record before the phone's.
                      const QStringList commands = t.sim.commands();
                      const qsizetype list = commands.indexOf(QStringLiteral("AT+CMGL=4"));
                      ASSERT_GT(list, 0);
                      EXPECT_EQ(commands.lastIndexOf(
                                    QRegularExpression(QStringLiteral("AT\\+CPMS=.*")), list),
                                commands.lastIndexOf(QStringLiteral("AT+CPMS=\"SM\""), list));
                  }},
        FaultCase{"OnlyMtAndReports",
                  [](PhoneFaults& t) {
                      t.sim.control(QStringLiteral("memories MT,SR"));
                      t.add("MT", 1);
                      t.add("SR", 3);
                  },
                  [](PhoneFaults& t) { t.add("net", 2); },
                  {},
                  "Чтение нового сообщения",
                  3,
                  true,
                  [](PhoneFaults& t) {
                      EXPECT_TRUE(t.sim.commands().contains(
                          QStringLiteral("AT+CPMS=\"MT\",\"MT\",\"MT\"")));
                      EXPECT_TRUE(t.sim.commands().contains(QStringLiteral("AT+CPMS=\"SR\"")));
                  }},
        FaultCase{"RestartAnnounced",
                  {},
                  [](PhoneFaults& t) { t.sim.control(QStringLiteral("reset")); },
                  [](PhoneFaults& t) {
                      // The message comes once the set-up has gone again, as the notice says
                      // it does; before that the modem announces nothing.
                      const QRegularExpression enable(QStringLiteral("^AT\\+CNMI=[0-9]"));
                      ASSERT_TRUE(
                          waitFor([&] { return t.sim.commands().filter(enable).size() >= 2; }));
                      // The poll the set-up went before ends first: a message that came during
                      // it would be listed by that poll rather than announced.
                      const qsizetype setUp = t.events.size();
                      ASSERT_TRUE(
                          waitFor([&] { return t.eventFrom(setUp, QStringLiteral("done")) >= 0; }));
                      t.add("net", 1);
                  },
                  "Телефон %1 начал работу заново",
                  1,
                  true,
                  [](PhoneFaults& t) {
                      // The notices are back: the new message is read from its slot at once.
                      EXPECT_GE(t.eventFrom(t.mendedFrom, QStringLiteral("poll 1")), 0);
                  }},
        FaultCase{"RestartSilently",
                  {},
                  [](PhoneFaults& t) {
                      t.sim.control(QStringLiteral("reset quiet"));
                      t.add("ME", 1);
                  },
                  {},
                  "Телефон %1 начал работу заново",
                  1,
                  false},
        FaultCase{"PinAsked",
                  [](PhoneFaults& t) {
                      t.sim.control(QStringLiteral("pin 4321"));
                      t.settings.pin = QStringLiteral("4321");
                      t.add("ME", 1);
                  },
                  {},
                  {},
                  "PIN SIM-карты телефона %1 принят",
                  1},
        FaultCase{"PinRefused",
                  [](PhoneFaults& t) {
                      t.sim.control(QStringLiteral("pin 4321"));
                      t.settings.pin = QStringLiteral("1111");
                  },
                  {},
                  {},
                  "SIM-карта телефона %1 отклонила PIN",
                  0},
        FaultCase{
            "RefusalBurst", [](PhoneFaults& t) { t.add("ME", 1); },
            [](PhoneFaults& t) { t.sim.fail(QStringLiteral("cmgl"), QStringLiteral("cms 500")); },
            [](PhoneFaults& t) { t.sim.fail(QStringLiteral("cmgl"), QStringLiteral("off")); },
            "Телефон %1 трижды подряд отказал в команде AT+CMGL (+CMS ERROR: 500)", 1, false}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

} // namespace
