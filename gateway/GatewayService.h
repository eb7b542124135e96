#pragma once

#include "gateway/GatewaySettings.h"

#include <memory>
#include <QObject>
#include <QString>
#include <QThread>

class GatewayIntake;
class ReceivedJournalSink;

// The gateway endpoint as the program runs it: on a thread of its own, so that thousands of
// requests a second never hold up the window, writing into the program's journal. The window
// counts what it journalled from the journal, like any other message.
class GatewayService : public QObject {
    Q_OBJECT

public:
    explicit GatewayService(QString journalPath, QObject* parent = nullptr);
    // Stops listening and waits for the group being written.
    ~GatewayService() override;

    // Listens as the settings say; false, with errorString(), when it cannot (no secret, the
    // port taken, not an address). Returns once the endpoint's thread has answered.
    bool start(const GatewaySettings& settings);
    void stop();
    bool isListening() const { return m_listening; }
    quint16 port() const { return m_port; }
    QString errorString() const { return m_error; }

    // The voting the gateway's messages are journalled for (empty: none, they are kept on
    // record and count in no voting). Its gateway ids on record make a message sent again a
    // repeat.
    void setVoting(const QString& votingName);

signals:
    // Messages are in the journal and on disk.
    void messagesJournalled(int count);
    // A request refused without a journal line: the line to log (never holds the secret).
    void requestRefused(const QString& line);
    // The journal could not be written; the gateway was told to send again.
    void journalFailed(const QString& error);
    // The gateway's delivery report on a reply (GatewayIntake::deliveryReported).
    void deliveryReported(const QString& replyId, int type, const QString& reference);

private:
    QString m_journalPath;
    QThread m_thread;
    std::unique_ptr<ReceivedJournalSink> m_sink;
    GatewayIntake* m_intake = nullptr; // lives on m_thread
    bool m_listening = false;
    quint16 m_port = 0;
    QString m_error;
};
