#pragma once

#include "web/WebSettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

class ResultsServer;

// The results server as the program runs it: on a thread of its own, so that hundreds of viewers
// never hold up the intake or the window. It is handed the finished results object and serves
// that alone.
class WebService : public QObject {
    Q_OBJECT
public:
    explicit WebService(QObject* parent = nullptr);
    ~WebService() override;

    // Listens as the settings say, serving json until the next setResults(); false, with
    // errorString(), when it cannot. Returns once the server's thread has answered.
    bool start(const WebSettings& settings, const QByteArray& json);
    void stop();
    bool isListening() const { return m_listening; }
    quint16 port() const { return m_port; }
    QString errorString() const { return m_error; }
    // Where the server can be reached: "http://HOST:PORT", one for each address of this
    // computer when it listens on all of them.
    QStringList baseAddresses() const;

    // Queued to the server's thread.
    void setResults(const QByteArray& json) { emit resultsReady(json); }

signals:
    void resultsReady(const QByteArray& json);
    // A request refused: the line to log (never holds the token).
    void requestRefused(const QString& line);

private:
    QThread m_thread;
    ResultsServer* m_server = nullptr; // lives on m_thread
    QString m_address;
    bool m_listening = false;
    quint16 m_port = 0;
    QString m_error;
};
