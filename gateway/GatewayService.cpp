/*
 * Runs a GatewayIntake on a thread of its own and relays its signals to the thread this object
 * lives in. start builds the sink, then the intake, moves the intake over and waits for it to
 * answer whether it listens. stop undoes this in reverse and does no harm when nothing runs, so
 * start calls it first. Once moved, the intake is called, and deleted, only through calls posted
 * to its thread.
 */
#include "gateway/GatewayService.h"

#include "gateway/FileLimit.h"
#include "gateway/GatewayIntake.h"
#include "journal/ReceivedJournalSink.h"

GatewayService::GatewayService(QString journalPath, QObject* parent)
    : QObject(parent), m_journalPath(std::move(journalPath)) {
    m_thread.setObjectName(QStringLiteral("gateway"));
}

GatewayService::~GatewayService() {
    stop();
}

bool GatewayService::start(const GatewaySettings& settings) {
    stop();
    // A socket per connection: thousands may be open.
    FileLimit::raiseToHard();
    m_sink = std::make_unique<ReceivedJournalSink>(m_journalPath);
    m_intake = new GatewayIntake(settings, *m_sink);
    connect(m_intake, &GatewayIntake::messagesJournalled, this,
            [this](const QList<TakenMessage>& messages) {
                emit messagesJournalled(int(messages.size()));
            });
    connect(m_intake, &GatewayIntake::requestRefused, this, &GatewayService::requestRefused);
    connect(m_intake, &GatewayIntake::journalFailed, this, &GatewayService::journalFailed);
    connect(m_intake, &GatewayIntake::deliveryReported, this, &GatewayService::deliveryReported);
    m_intake->moveToThread(&m_thread);
    m_thread.start();
    bool listening = false;
    quint16 port = 0;
    QString error;
    // The lambda may write to these locals by reference because the call blocks until it has run.
    QMetaObject::invokeMethod(
        m_intake,
        [intake = m_intake, &listening, &port, &error] {
            listening = intake->start();
            port = intake->port();
            error = intake->errorString();
        },
        Qt::BlockingQueuedConnection);
    m_listening = listening;
    m_port = port;
    m_error = error;
    if (!m_listening) {
        stop();
        // stop cleared the reason, so it is put back for errorString.
        m_error = error;
    }
    return m_listening;
}

void GatewayService::stop() {
    if (m_intake != nullptr) {
        // Deleted on its own thread: the sockets go with it, and the writer finishes its group.
        QMetaObject::invokeMethod(
            m_intake, [intake = m_intake] { delete intake; }, Qt::BlockingQueuedConnection);
        m_intake = nullptr;
    }
    m_thread.quit();
    m_thread.wait();
    // The intake was built on a reference to the sink, so the sink goes last.
    m_sink.reset();
    m_listening = false;
    m_port = 0;
    m_error.clear();
}

void GatewayService::setVoting(const QString& votingName) {
    if (m_intake == nullptr) {
        return;
    }
    // Posted without waiting: the journal is read for its identities on the intake's thread, not
    // the caller's.
    QMetaObject::invokeMethod(m_intake, [intake = m_intake, votingName, path = m_journalPath] {
        intake->setVotingName(votingName);
        intake->setIdentitiesOnRecord(
            votingName.isEmpty() ? QSet<QString>()
                                 : ReceivedJournalSink::gatewayIdentities(path, votingName));
    });
}
