/*
 * Starts a gateway receiver as a child process, learns its port from the first line it prints, and
 * can end it abruptly to test what its journal keeps. The journal path outlives the process, so
 * start() may be called again after kill(), and listing() reads the same journal through a second,
 * short-lived process. target() builds the request that a test sends to the port.
 */
#pragma once

#include "tools/gateway-receiver/GatewayClient.h"

#include <csignal>
#include <QProcess>
#include <QStringList>

// One quorvel-gateway-receiver process of a node: started on a port (0: a free one), its
// standard error kept. The target using it defines QUORVEL_GATEWAY_RECEIVER.
class ReceiverNode {
public:
    ReceiverNode(QString journal, QString secretFile, QStringList extra)
        : m_journal(std::move(journal)), m_secretFile(std::move(secretFile)),
          m_extra(std::move(extra)) {}
    ~ReceiverNode() {
        // Asks for an orderly end first; if the wait runs out, QProcess's own destructor kills the
        // process.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished();
        }
    }
    ReceiverNode(const ReceiverNode&) = delete;
    ReceiverNode& operator=(const ReceiverNode&) = delete;

    bool start(quint16 port = 0) {
        m_process.start(QStringLiteral(QUORVEL_GATEWAY_RECEIVER),
                        QStringList{QStringLiteral("--journal"), m_journal,
                                    QStringLiteral("--secret-file"), m_secretFile,
                                    QStringLiteral("--port"), QString::number(port),
                                    QStringLiteral("--quiet")} +
                            m_extra);
        if (!m_process.waitForStarted()) {
            return false;
        }
        m_process.setReadChannel(QProcess::StandardOutput);
        // Ends with a whole line, when the output closes, or after 20 seconds without new output.
        while (!m_process.canReadLine() && m_process.waitForReadyRead(20000)) {
        }
        const QByteArray line = m_process.readLine().trimmed();
        // "listening 40123" gives 40123 from position 10. Other text, or no line at all, gives 0,
        // which start() reports as a failure.
        m_port = line.startsWith("listening ") ? quint16(line.mid(10).toUInt()) : 0;
        return m_port != 0;
    }
    // SIGKILL leaves the receiver no chance to finish its work. The port number is kept, so
    // start(port()) can ask for the same one.
    void kill() {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished();
    }
    quint16 port() const { return m_port; }
    QString errors() {
        // Reading empties QProcess's buffer, so the pieces are collected and each call returns the
        // text gathered so far.
        m_errors += m_process.readAllStandardError();
        return QString::fromUtf8(m_errors);
    }
    // The voting's gateway messages in the journal, as --list prints them: state, id, sender,
    // SMSC, time, text.
    QList<QStringList> listing(const QString& voting) const {
        QProcess list;
        list.start(QStringLiteral(QUORVEL_GATEWAY_RECEIVER),
                   {QStringLiteral("--journal"), m_journal, QStringLiteral("--voting"), voting,
                    QStringLiteral("--list")});
        list.waitForFinished(60000);
        QList<QStringList> rows;
        for (const QByteArray& line : list.readAllStandardOutput().split('\n')) {
            // The line break at the end of the output leaves an empty last piece, which is not a
            // row.
            if (!line.isEmpty()) {
                rows.append(QString::fromUtf8(line).split(u'\t'));
            }
        }
        return rows;
    }
    // A request as Kannel's sms-service makes it.
    static QByteArray target(const QByteArray& secret, const QByteArray& id,
                             const QByteArray& text = "%D0%B4%D0%B0",
                             const QByteArray& from = "%2B7900",
                             const QByteArray& time = "1766390000") {
        // Only the secret is encoded here; the other values must come already percent-encoded. The
        // default sender is %2B7900 because a bare plus in a query can be read as a space, and the
        // default text is "да" in UTF-8.
        return "/sms?secret=" + GatewayClient::encoded(secret) + "&from=" + from +
               "&to=1234&text=" + text + "&coding=0&charset=UTF-8&time=" + time + "&id=" + id +
               "&smsc=FAKE";
    }

private:
    QString m_journal;
    QString m_secretFile;
    QStringList m_extra;
    QProcess m_process;
    quint16 m_port = 0;
    QByteArray m_errors;
};
