/*
 * Runs a headless Chromium and talks to it in DevTools protocol messages over a single WebSocket.
 * launch() has to succeed first; openPage() then gives the session id that the page calls take.
 * call() is the centre: it sends a numbered command and keeps the event loop turning until
 * onMessage() has filed the answer with that number. Messages without a number are kept as events,
 * which navigate() counts to notice that a page has loaded. Failed commands leave their reason in
 * m_error.
 */
#include "tests/web/DevToolsBrowser.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <unistd.h>

namespace {

// Applies to each of the three waits in launch() separately (process start, port file,
// connection), so a failing launch can take up to about three times as long.
constexpr int StartupTimeoutMs = 30000;
constexpr int PollMs = 10;

// Waits with the event loop running, so that the socket and the test's own objects go on.
bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds whatever the
    // timeout.
    while (!done()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        // processEvents() returns as soon as nothing is pending, so without the short sleep after
        // it this loop would keep a core busy.
        QCoreApplication::processEvents(QEventLoop::AllEvents, PollMs);
        QThread::msleep(1);
    }
    return true;
}

} // namespace

QString DevToolsBrowser::executable() {
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

// Asks the browser to close and kills it only if it is still running 5 seconds later. The answer
// to the request is ignored, as the connection may go down before it arrives.
DevToolsBrowser::~DevToolsBrowser() {
    if (m_socket.state() == QAbstractSocket::ConnectedState) {
        call(QStringLiteral("Browser.close"), {}, {}, 3000);
    }
    // The state is checked first because waitForFinished() also returns false for a process that
    // has already ended.
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(5000)) {
        m_process.kill(); // the process this object started, by its id
        m_process.waitForFinished(5000);
    }
}

// The reason is written through why without a check, so it must not be null; on success it is left
// untouched.
bool DevToolsBrowser::launch(QString* why) {
    const QString program = executable();
    if (program.isEmpty() || !m_profile.isValid()) {
        *why = QStringLiteral("no chromium");
        return false;
    }
    // Debugging port 0 lets the browser choose a free port, so several can run side by side. The
    // fresh profile directory ensures that the port file read below comes from this browser and
    // not from an earlier one.
    QStringList arguments{QStringLiteral("--headless=new"),
                          QStringLiteral("--disable-gpu"),
                          QStringLiteral("--disable-quic"),
                          QStringLiteral("--no-first-run"),
                          QStringLiteral("--disable-background-networking"),
                          QStringLiteral("--disable-component-update"),
                          QStringLiteral("--disable-sync"),
                          QStringLiteral("--disable-dev-shm-usage"),
                          QStringLiteral("--hide-scrollbars"),
                          QStringLiteral("--remote-debugging-port=0"),
                          QStringLiteral("--user-data-dir=") + m_profile.path()};
    // The sandbox needs an unprivileged user; as root Chromium refuses to start with it.
    if (geteuid() == 0) {
        arguments << QStringLiteral("--no-sandbox");
    }
    arguments << QStringLiteral("about:blank");
    // The browser's error output goes to the test's own, where it helps to explain a failed start;
    // its standard output is dropped.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(StartupTimeoutMs)) {
        *why = QStringLiteral("chromium did not start: ") + m_process.errorString();
        return false;
    }
    // The browser writes its port and its WebSocket path once it listens.
    QFile active(m_profile.filePath(QStringLiteral("DevToolsActivePort")));
    QList<QByteArray> lines;
    const bool written = spinUntil(
        [&] {
            // While the file is missing, the wait goes on only as long as the process lives. If
            // the browser exits, this returns true to end the wait early, and the check on lines
            // afterwards turns that into a failure.
            if (!active.open(QIODevice::ReadOnly)) {
                return m_process.state() == QProcess::NotRunning;
            }
            lines = active.readAll().split('\n');
            active.close();
            // The file can be seen half written, so both the port line and a non-empty path line
            // are required.
            return lines.size() >= 2 && !lines.at(1).isEmpty();
        },
        StartupTimeoutMs);
    if (!written || lines.size() < 2) {
        *why = QStringLiteral("chromium wrote no DevToolsActivePort");
        return false;
    }
    // Connected before the socket is opened, so that no message can arrive unheard.
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived, &m_socket,
                     [this](const QString& text) { onMessage(text); });
    // The first line is the port and the second a path with its own leading slash, so the two are
    // simply joined: 9222 and /devtools/browser/x need no separator.
    m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1%2")
                           .arg(QString::fromLatin1(lines.at(0).trimmed()),
                                QString::fromLatin1(lines.at(1).trimmed()))));
    if (!spinUntil([this] { return m_socket.state() == QAbstractSocket::ConnectedState; },
                   StartupTimeoutMs)) {
        *why = QStringLiteral("no DevTools connection: ") + m_socket.errorString();
        return false;
    }
    return true;
}

// An answer repeats the id of its command, while an event has none. Events are never removed from
// the list, which is why navigate() compares counts instead of looking for the first match.
void DevToolsBrowser::onMessage(const QString& text) {
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    if (message.contains(QStringLiteral("id"))) {
        m_answers.insert(message[QStringLiteral("id")].toInt(), message);
    } else {
        m_events.append(message);
    }
}

QJsonObject DevToolsBrowser::call(const QString& method, const QJsonObject& params,
                                  const QString& session, int timeoutMs) {
    // Ids are not reused, so an answer that arrives after its call has timed out cannot be taken
    // for the answer to a later one.
    const int id = m_nextId++;
    QJsonObject message{{QStringLiteral("id"), id},
                        {QStringLiteral("method"), method},
                        {QStringLiteral("params"), params}};
    // Without a session id the command goes to the browser itself, as Target.createTarget and
    // Browser.close need.
    if (!session.isEmpty()) {
        message.insert(QStringLiteral("sessionId"), session);
    }
    m_socket.sendTextMessage(
        QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    if (!spinUntil([this, id] { return m_answers.contains(id); }, timeoutMs)) {
        m_error = method + QStringLiteral(": no answer");
        return {};
    }
    // Takes the answer out of the table, so that only answers nobody waited for stay there.
    const QJsonObject answer = m_answers.take(id);
    if (answer.contains(QStringLiteral("error"))) {
        m_error = method + QStringLiteral(": ") +
                  QString::fromUtf8(QJsonDocument(answer[QStringLiteral("error")].toObject())
                                        .toJson(QJsonDocument::Compact));
        return {};
    }
    // Some commands succeed with an empty result, which looks the same as a failure to the caller.
    // A success does not clear m_error, so it may still hold an older reason.
    return answer[QStringLiteral("result")].toObject();
}

QString DevToolsBrowser::openPage(int width, int height) {
    const QString target =
        call(QStringLiteral("Target.createTarget"), {{QStringLiteral("url"), "about:blank"}})
            .value(QStringLiteral("targetId"))
            .toString();
    // With flatten the page's messages travel over this same socket, marked with a sessionId. If
    // creating the target failed, its empty id makes this call fail too, and the one check below
    // covers both.
    const QString session =
        call(QStringLiteral("Target.attachToTarget"),
             {{QStringLiteral("targetId"), target}, {QStringLiteral("flatten"), true}})
            .value(QStringLiteral("sessionId"))
            .toString();
    if (session.isEmpty()) {
        return {};
    }
    // Page events are sent only after this command, and navigate() depends on Page.loadEventFired.
    call(QStringLiteral("Page.enable"), {}, session);
    call(QStringLiteral("Runtime.enable"), {}, session);
    call(QStringLiteral("Network.enable"), {}, session);
    // A scale factor of 1 makes one CSS pixel one image pixel, so a viewport screenshot has the
    // requested width and height.
    call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
         {{QStringLiteral("width"), width},
          {QStringLiteral("height"), height},
          {QStringLiteral("deviceScaleFactor"), 1},
          {QStringLiteral("mobile"), false}},
         session);
    // Through DevTools: the command-line flag for it crashed the page under --headless=new.
    call(QStringLiteral("Emulation.setDefaultBackgroundColorOverride"),
         {{QStringLiteral("color"), QJsonObject{{QStringLiteral("r"), 0},
                                                {QStringLiteral("g"), 0},
                                                {QStringLiteral("b"), 0},
                                                {QStringLiteral("a"), 0}}}},
         session);
    return session;
}

void DevToolsBrowser::closePage(const QString& session) {
    call(QStringLiteral("Page.close"), {}, session, 3000);
}

bool DevToolsBrowser::navigate(const QString& session, const QString& url) {
    // Counted before the command is sent, because the load event may arrive while call() is still
    // waiting for the answer. On a page's second load, for example, this is 1 and the wait ends at
    // 2.
    const qsizetype before = events(session, QStringLiteral("Page.loadEventFired")).size();
    const QJsonObject result =
        call(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url}}, session);
    // A navigation that fails, say on a refused connection, is still a successful command; only
    // errorText in its result tells.
    if (result.isEmpty() || result.contains(QStringLiteral("errorText"))) {
        m_error =
            QStringLiteral("navigate: ") + result.value(QStringLiteral("errorText")).toString();
        return false;
    }
    return spinUntil(
        [&] { return events(session, QStringLiteral("Page.loadEventFired")).size() > before; },
        15000);
}

// returnByValue brings the value itself back as JSON instead of a handle to an object in the page.
// If the call fails, the lookups run on empty objects and give an undefined value.
QJsonValue DevToolsBrowser::evaluate(const QString& session, const QString& expression) {
    const QJsonObject result = call(QStringLiteral("Runtime.evaluate"),
                                    {{QStringLiteral("expression"), expression},
                                     {QStringLiteral("returnByValue"), true},
                                     {QStringLiteral("awaitPromise"), true}},
                                    session);
    return result[QStringLiteral("result")].toObject()[QStringLiteral("value")];
}

qint64 DevToolsBrowser::waitUntil(const QString& session, const QString& expression,
                                  int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() <= timeoutMs) {
        // Only a JSON true ends the wait, as toBool() turns numbers and strings into false: a
        // length of 3 does not count, but "length > 0" does.
        if (evaluate(session, expression).toBool()) {
            return clock.elapsed();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, PollMs);
    }
    return -1;
}

QImage DevToolsBrowser::screenshot(const QString& session) {
    const QJsonObject result = call(QStringLiteral("Page.captureScreenshot"),
                                    {{QStringLiteral("format"), "png"}}, session);
    // The image arrives as base64 text inside the JSON. After a failed call there is no data, and
    // the result is a null image.
    return QImage::fromData(
        QByteArray::fromBase64(result[QStringLiteral("data")].toString().toLatin1()), "PNG");
}

QList<QJsonObject> DevToolsBrowser::events(const QString& session, const QString& method) const {
    QList<QJsonObject> list;
    for (const QJsonObject& event : m_events) {
        // Both the session and the method must match. Only the params are returned, in the order
        // of arrival.
        if (event[QStringLiteral("sessionId")].toString() == session &&
            event[QStringLiteral("method")].toString() == method) {
            list.append(event[QStringLiteral("params")].toObject());
        }
    }
    return list;
}
