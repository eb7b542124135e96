#pragma once

#include <functional>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QWebSocket>

// Debian's Chromium, headless, driven through its DevTools protocol over a WebSocket: one
// browser, pages opened in it as targets of their own (flat sessions). Never a downloaded
// browser; where the package is not installed, executable() is empty and the tests skip.
class DevToolsBrowser {
public:
    static QString executable();

    DevToolsBrowser() = default;
    // Closes the browser, then ends the process it started (by its id) if it lingers.
    ~DevToolsBrowser();
    DevToolsBrowser(const DevToolsBrowser&) = delete;
    DevToolsBrowser& operator=(const DevToolsBrowser&) = delete;

    // Starts the browser with a fresh profile; false, with why, when it does not come up.
    bool launch(QString* why);

    // A new page of width × height CSS pixels with a transparent default background, its
    // network followed; the session id for the calls below.
    QString openPage(int width, int height);
    void closePage(const QString& session);

    // One command and its result; an empty object (and the failure in lastError()) when it
    // fails or no answer comes within timeoutMs.
    QJsonObject call(const QString& method, const QJsonObject& params = {},
                     const QString& session = {}, int timeoutMs = 15000);
    // Loads url and waits for its load event.
    bool navigate(const QString& session, const QString& url);
    // The value of a script expression (promises awaited).
    QJsonValue evaluate(const QString& session, const QString& expression);
    // Polls the expression until it is true or timeoutMs pass; the time it took, -1 if never.
    qint64 waitUntil(const QString& session, const QString& expression, int timeoutMs = 5000);
    QImage screenshot(const QString& session);

    // Every event received so far for the session.
    QList<QJsonObject> events(const QString& session, const QString& method) const;
    QString lastError() const { return m_error; }

private:
    void onMessage(const QString& text);

    QTemporaryDir m_profile;
    QProcess m_process;
    QWebSocket m_socket;
    int m_nextId = 1;
    QHash<int, QJsonObject> m_answers;
    QList<QJsonObject> m_events;
    QString m_error;
};
