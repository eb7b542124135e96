#include "session/VotingSession.h"

#include "files/INIFuncs.h"
#include "files/ProgramFolder.h"
#include "gateway/GatewayService.h"
#include "gateway/KannelSender.h"
#include "intake/ExchangeLog.h"
#include "journal/CheckpointStore.h"
#include "replies/ReplyDispatcher.h"
#include "replies/SendFolder.h"
#include "session/StoreLink.h"
#include "store/SharedPackage.h"
#include "voting/AuditPackage.h"
#include "voting/ResultsExport.h"
#include "voting/VotingList.h"

#include <array>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace {

// The phone of section [Phone]; the others' texts say which phone they come from.
constexpr int FirstPhone = 1;

QString checkpointNotWritten(const QString& error) {
    return QStringLiteral("Контрольная точка журнала не записана: %1").arg(error);
}

// The answer lists of the voting's points in List.ini.
std::array<QString, PointCount> answerLists(const QString& listFile, const QString& name) {
    std::array<QString, PointCount> lists;
    for (int j = 0; j < PointCount; ++j) {
        // The profile reader trims the names in the file's headers; so is the one looked for.
        lists[j] = ReadIni(listFile, name.trimmed(), QString::number(j), QString());
    }
    return lists;
}

QString journalNotWritten(const QString& error) {
    return QStringLiteral("Журнал %1 не записан: %2").arg(ReceivedJournal::fileName(), error);
}

} // namespace

VotingSession::VotingSession(const QString& journalPath, QObject* parent)
    : QObject(parent),
      m_journal(journalPath.isEmpty() ? ReceivedJournal() : ReceivedJournal(journalPath)),
      m_record(m_journal.path()) {
    connect(&m_results, &VotingResults::changed, this, &VotingSession::sayAfterEnd);
    connect(&m_record, &SignedRecord::checkpointed, this,
            [this](qint64 size, const QString& root) { m_results.setCheckpoint(size, root); });
    connect(&m_record, &SignedRecord::failed, this,
            [this](const QString& why) { emit statusShown(checkpointNotWritten(why)); });
}

void VotingSession::startRecord(const RecordSettings& settings, std::optional<SigningKey> key) {
    m_verifierKeyPath = settings.verifierKeyPath;
    m_record.start(settings.record, std::move(key));
    shipVerifierKey();
}

void VotingSession::shipVerifierKey() {
    if (const auto key = m_record.verifierKey(); key && m_store) {
        m_store->setVerifierKey(key->text());
    }
}

void VotingSession::journalGrew() {
    m_record.journalGrew();
    if (m_store) {
        m_store->nudge();
    }
}

void VotingSession::setStore(const StoreSettings& settings, bool ship) {
    m_store.reset();
    if (!settings.enabled()) {
        return;
    }
    m_store = std::make_unique<StoreLink>(settings, m_journal.path(),
                                          ship ? StoreLink::Ship::Yes : StoreLink::Ship::No);
    connect(m_store.get(), &StoreLink::statusChanged, this, &VotingSession::storeStatusShown);
    shipVerifierKey();
    if (ship && hasVoting()) {
        m_store->votingOpened(m_votingName);
    }
}

void VotingSession::checkpointAt(const JournalRecord& mark) {
    QByteArray line = JournalFormat::formatRecord(mark);
    line.chop(1);
    if (const auto failure = m_record.checkpointAt(line)) {
        emit statusShown(checkpointNotWritten(*failure));
    }
}

VotingSession::~VotingSession() {
    if (m_opening.valid()) {
        m_cancelOpening = true;
        m_opening.wait();
    }
}

const GatewayService* VotingSession::gateway() const {
    return m_gateway && m_gateway->isListening() ? m_gateway.get() : nullptr;
}

// Phones.

void VotingSession::createPhones(const QList<PhoneSettings>& phones) {
    m_phones = new PhonePool(this);
    connect(m_phones, &PhonePool::stateChanged, this, [this] {
        m_phoneConnected = m_phones->anyConnected();
        emit phonesChanged();
    });
    connect(m_phones, &PhonePool::statusShown, this, [this](int number, const QString& text) {
        emit statusShown(
            number == FirstPhone ? text : QStringLiteral("Телефон %1: %2").arg(number).arg(text));
    });
    // Each message counts as soon as it is in the journal, not when its poll ends.
    connect(m_phones, &PhonePool::messageJournalled, this, &VotingSession::countArrived);
    connect(m_phones, &PhonePool::pollDone, this, [this] {
        // What was journalled counts as the journal has it: repeats never, long messages once
        // whole, by the voting's rules. A journal that cannot be read cannot be written either:
        // the poll said so.
        countArrived();
        m_results.flush();
    });
    connect(m_phones, &PhonePool::connectionChecked, this, [this] {
        // Once every attempt has ended; then whether one succeeded is known.
        if (!m_phones->anyConnecting()) {
            m_phoneConnected = m_phones->anyConnected();
            emit phonesChanged();
            emit connectionChecked(m_phoneConnected);
        }
    });
    m_phones->create(phones);
}

void VotingSession::connectPhones(const QList<PhoneSettings>& phones, const CoderSettings& coder) {
    // One phone dialogue at a time: a second attempt while one runs is not started.
    if (m_phones == nullptr || phoneInUse() || m_stopping) {
        return;
    }
    m_phones->connectAll(phones, coder);
}

// The voting.

void VotingSession::beginOpening(const QString& name, const QString& listFile,
                                 int toleranceSeconds) {
    if (m_store) {
        m_store->votingOpened(name);
    }
    m_votingName = name;
    m_listFile = listFile;
    m_tolerance = toleranceSeconds;
    m_error.clear();
}

bool VotingSession::open(const QString& name, const QString& listFile, int toleranceSeconds) {
    beginOpening(name, listFile, toleranceSeconds);
    const std::array<QString, PointCount> lists = answerLists(listFile, name);
    m_results.setTolerance(toleranceSeconds);
    m_results.setVoting(name, lists, VotingList::readRules(listFile, name));
    m_afterEndShown = 0;
    // The counts of the voting's current run, from the journal, by its rules.
    m_tally = std::make_unique<VotingTally>(name, lists, m_journal.path());
    m_results.follow(*m_tally);
    const bool read = m_tally->open();
    if (!read) {
        m_error = m_tally->errorString();
    }
    m_afterEndShown = m_results.counter().afterEnd();
    countShared();
    return read;
}

void VotingSession::countShared() {
    if (!m_store || !m_tally) {
        return;
    }
    m_tally->setDecide(&VotingTally::countText);
    m_tally->setLookAhead({});
    m_tally->setMarkSeen({});
    m_tally->setReadDone({});
    m_store->count(m_results, m_votingName, answerLists(m_listFile, m_votingName),
                   VotingList::readRules(m_listFile, m_votingName), m_tolerance);
}

bool VotingSession::isJournalUnreadable() const {
    return m_tally && m_tally->recordsRead() == 0 && m_tally->unreadableLines() > 0;
}

std::optional<QString> VotingSession::setJournalAside(const QDateTime& at) {
    const QFileInfo journal(m_journal.path());
    const QString aside =
        journal.dir().filePath(journal.completeBaseName() +
                               at.toString(QStringLiteral("-yyyyMMdd-HHmmss.")) + journal.suffix());
    if (QFileInfo::exists(aside) || !QFile::rename(journal.filePath(), aside)) {
        m_error = QStringLiteral("файл %1 не переименован в %2").arg(journal.filePath(), aside);
        return std::nullopt;
    }
    if (!m_votingName.isEmpty()) {
        open(m_votingName, m_listFile, m_tolerance);
    }
    return aside;
}

void VotingSession::openInBackground(const QString& name, const QString& listFile,
                                     int toleranceSeconds) {
    beginOpening(name, listFile, toleranceSeconds);
    if (m_store) {
        m_store->stopCounting();
    }
    m_tally.reset();
    m_results.close();
    m_results.flush();
    const std::array<QString, PointCount> lists = answerLists(listFile, name);
    const VotingRules rules = VotingList::readRules(listFile, name);
    const QString path = m_journal.path();
    const qint64 total = QFileInfo(path).size();
    m_cancelOpening = false;
    QThread* home = thread();
    auto promise = std::make_shared<std::promise<Opening>>();
    m_opening = promise->get_future();
    // A thread of Qt's own, as the results' redraw timer wants one.
    QThread* reading = QThread::create([=, this] {
        Opening opening;
        // Built here and handed over whole: nothing the window draws from changes meanwhile.
        opening.results = std::make_unique<VotingResults>();
        opening.results->setTolerance(toleranceSeconds);
        opening.results->setVoting(name, lists, rules);
        opening.tally = std::make_unique<VotingTally>(name, lists, path);
        opening.results->follow(*opening.tally);
        opening.tally->setProgress([this, total](qint64 bytes) {
            QMetaObject::invokeMethod(
                this, [this, bytes, total] { emit openProgress(bytes, total); },
                Qt::QueuedConnection);
            return !m_cancelOpening;
        });
        opening.read = opening.tally->open();
        opening.error = opening.tally->errorString();
        opening.tally->setProgress({});
        opening.results->moveToThread(home);
        promise->set_value(std::move(opening));
        QMetaObject::invokeMethod(this, &VotingSession::finishOpening, Qt::QueuedConnection);
    });
    reading->setObjectName(QStringLiteral("journal reading"));
    connect(reading, &QThread::finished, reading, &QObject::deleteLater);
    reading->start();
}

void VotingSession::finishOpening() {
    if (!m_opening.valid()) {
        return;
    }
    Opening opening = m_opening.get();
    m_tally = std::move(opening.tally);
    m_results.takeOver(*opening.results);
    m_results.follow(*m_tally);
    m_error = opening.read ? QString() : opening.error;
    m_afterEndShown = m_results.counter().afterEnd();
    countShared();
    emit opened(opening.read);
}

void VotingSession::takeMessages(const GatewaySettings& gateway,
                                 const std::optional<ReplySettings>& replies) {
    if (replies) {
        m_replySettings = *replies;
    }
    m_gatewaySettings = gateway;
    // Nothing goes into a file that is not ours.
    if (isJournalUnreadable()) {
        return;
    }
    if (m_results.isRunning()) {
        markRun(JournalRecord::Type::End);
    }
    // The gateway is listened to while a voting is open, its messages journalled for it.
    startGateway(gateway);
    startReplies();
    m_afterEndShown = m_results.counter().afterEnd();
}

void VotingSession::startGateway(const GatewaySettings& settings) {
    if (m_gateway) {
        // Listening already: its messages go to the voting opened now.
        m_gateway->setVoting(m_votingName);
        return;
    }
    if (!settings.enabled) {
        return;
    }
    m_gateway = std::make_unique<GatewayService>(m_journal.path());
    connect(m_gateway.get(), &GatewayService::messagesJournalled, this,
            &VotingSession::countArrived);
    connect(m_gateway.get(), &GatewayService::requestRefused, this, [](const QString& line) {
        // Kept apart from the modem dialogue, whether that is logged or not.
        ExchangeLog(ProgramFolder::file(QStringLiteral("gateway-log.txt")))
            .append(ExchangeLog::Direction::Received, line);
    });
    connect(m_gateway.get(), &GatewayService::journalFailed, this, [this](const QString& error) {
        emit statusShown(journalNotWritten(error) +
                         QStringLiteral(". Шлюз пришлет сообщения снова."));
    });
    if (!m_gateway->start(settings)) {
        const QString why = m_gateway->errorString();
        m_gateway.reset();
        emit gatewayFailed(why);
        return;
    }
    m_gateway->setVoting(m_votingName);
    emit statusShown(QStringLiteral("Прием от шлюза: http://%1:%2/sms")
                         .arg(settings.address)
                         .arg(m_gateway->port()));
}

void VotingSession::close() {
    m_results.setCountedSink({});
    m_sendFolder.reset();
    m_replies.reset();
    m_kannel.reset();
    m_votingName.clear();
    // With no voting open the gateway is not answered: it keeps what it sends and tries again.
    m_gateway.reset();
    if (m_store) {
        m_store->stopCounting();
    }
    m_tally.reset();
    m_results.close();
    m_results.flush();
}

VotingSession::StartRefusal VotingSession::start(int toleranceSeconds) {
    if (isConnecting()) {
        return StartRefusal::Connecting;
    }
    if (isOpening()) {
        return StartRefusal::Opening;
    }
    if (isJournalUnreadable()) {
        return StartRefusal::JournalUnreadable;
    }
    // The gateway alone may feed a voting.
    if (!m_phoneConnected && gateway() == nullptr) {
        return StartRefusal::NoSource;
    }
    m_running = true;
    m_results.setTolerance(toleranceSeconds);
    markRun(JournalRecord::Type::Start);
    if (m_phones != nullptr) {
        m_phones->startVoting(m_votingName);
    }
    return StartRefusal::None;
}

void VotingSession::end() {
    m_running = false;
    m_afterEndShown = 0;
    markRun(JournalRecord::Type::End);
    m_results.flush();
    emit statusShown(QStringLiteral("Голосование окончено."));
    if (m_phones != nullptr) {
        m_phones->endVoting();
    }
}

void VotingSession::markRun(JournalRecord::Type mark) {
    if (!m_tally) {
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    // What came before the mark is counted first, by the time as it was.
    m_tally->update();
    const JournalRecord record = JournalRecord::mark(mark, m_votingName, now);
    if (m_journal.append({record})) {
        m_tally->update();
        // «Начать» and «Закончить» are signed as they stand.
        checkpointAt(record);
        return;
    }
    // Counted by the time all the same; only a reopening will not know it.
    emit statusShown(journalNotWritten(m_journal.errorString()));
    if (mark == JournalRecord::Type::Start) {
        m_results.begin(now);
    } else {
        m_results.end(now);
    }
}

bool VotingSession::reset(const QDateTime& at) {
    // A new run starts only between votings: a poll must not straddle the mark.
    if (!m_tally || m_running || isPolling()) {
        return false;
    }
    if (!m_tally->reset(m_journal, at)) {
        m_error = m_tally->errorString();
        return false;
    }
    checkpointAt(JournalRecord::reset(m_votingName, at));
    return true;
}

bool VotingSession::takeTyped(const QString& text, qint16 count, const QDateTime& at) {
    if (isJournalUnreadable()) {
        emit statusShown(QStringLiteral("Журнал %1 не прочитан: сообщение не записано.")
                             .arg(QDir::toNativeSeparators(m_journal.path())));
        return false;
    }
    // Journalled like any other message, marked as typed in, so they survive a reopen.
    const bool recorded =
        m_tally ? m_tally->takeSimulated(m_journal, text, count, at)
                : m_journal.append(VotingTally::simulatedRecords(QString(), text, count, at));
    if (!recorded) {
        emit statusShown(
            journalNotWritten(m_tally ? m_tally->errorString() : m_journal.errorString()));
    }
    if (recorded) {
        journalGrew();
    }
    m_results.flush();
    return recorded;
}

void VotingSession::setRules(const VotingRules& rules) {
    m_results.setRules(rules);
    m_results.flush();
}

void VotingSession::countArrived() {
    // The results redraw at most every few tens of milliseconds, however fast messages come.
    if (m_tally) {
        m_tally->update();
    }
    journalGrew();
}

void VotingSession::sayAfterEnd() {
    const RuleCounter& counter = m_results.counter();
    if (!m_results.isRunning() && counter.afterEnd() != m_afterEndShown) {
        m_afterEndShown = counter.afterEnd();
        emit statusShown(QStringLiteral("Голосование окончено. После окончания получено "
                                        "сообщений: %1, не учтено: %2.")
                             .arg(counter.afterEnd())
                             .arg(counter.afterEndRejected()));
    }
}

std::optional<QString> VotingSession::exportResults(const QString& folder,
                                                    const std::function<QByteArray()>& boardPng) {
    if (!QDir().mkpath(folder)) {
        return QStringLiteral("папку %1 не удалось создать").arg(folder);
    }
    // The package is signed to its last line.
    if (const auto failure = m_record.checkpointNow()) {
        return QStringLiteral("контрольная точка журнала не записана: %1").arg(*failure);
    }
    const ResultsExport::Files files = ResultsExport::fileNames(folder, m_results.name());
    QList<ResultsExport::NodeRow> nodes;
    if (const SharedCount* shared = m_store ? m_store->sharedCount() : nullptr) {
        for (const SharedCount::Node& node : shared->nodes()) {
            nodes.append({node.name, node.journalLines, node.shippedLines});
        }
    }
    if (auto failure = ResultsExport::writeCsvFiles(m_results, files, nodes)) {
        return failure;
    }
    const QByteArray png = boardPng();
    if (png.isEmpty()) {
        return QStringLiteral("%1: рисунок табло не получился").arg(files.board);
    }
    if (auto failure = ResultsExport::writeFile(files.board, png)) {
        return failure;
    }
    AuditPackage::Sources sources;
    sources.votingName = m_results.name();
    sources.listSection =
        VotingList::votingSection(VotingList::readFile(m_listFile).text, m_results.name());
    sources.resultsCsv = files.results;
    sources.toleranceSeconds = m_tolerance;
    // A shared voting's package holds every node's signed journal as the database has them, up
    // to the line the count had reached for these results.
    if (const SharedCount* shared = m_store ? m_store->sharedCount() : nullptr) {
        SharedPackage::OwnRecord own;
        own.checkpoints = CheckpointStore::folderBeside(m_journal.path());
        if (const auto key = m_record.verifierKey()) {
            own.keyText = key->text();
        }
        return SharedPackage::write(m_store->settings(), shared->lastSeq(), own, sources, folder);
    }
    if (!m_record.isSigning()) {
        return std::nullopt;
    }
    sources.journal = m_journal.path();
    sources.checkpoints = CheckpointStore::folderBeside(m_journal.path());
    sources.verifierKey = m_verifierKeyPath;
    return AuditPackage::write(sources, folder);
}

void VotingSession::stop() {
    m_stopping = true;
    // A journal still being read stops at its next piece: the program ends at once.
    if (m_opening.valid()) {
        m_cancelOpening = true;
        m_opening.wait();
    }
    // A phone dialogue in progress ends at once rather than hold the program open; what it took
    // in is in the journal.
    if (m_phones != nullptr) {
        m_phones->stop();
    }
    // What the gateway was not answered for it sends again.
    if (m_gateway) {
        m_gateway->stop();
    }
    // Everything on record when the program ends is signed.
    if (const auto failure = m_record.checkpointNow()) {
        emit statusShown(checkpointNotWritten(*failure));
    }
}
