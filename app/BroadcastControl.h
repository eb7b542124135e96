#pragma once

#include "web/ResultsFeed.h"
#include "web/WebService.h"
#include "web/WebSettings.h"

#include <QObject>
#include <QStringList>

class MainWindowPanel;
class QAction;
class QActionGroup;
class QMenu;
class QWidget;
class VotingSession;

// The window's side of the results pages: the server with its feed of snapshots, the menu
// Вид → Эфир that chooses what the pages may show, and the addresses for the status line and
// the about box.
class BroadcastControl : public QObject {
    Q_OBJECT
public:
    static QString logFileName() { return QStringLiteral("web-log.txt"); }

    // The menu «Эфир» goes at the end of viewMenu; what it has to say goes to the panel's status
    // line alone (the phones' texts are what the window reports).
    BroadcastControl(const VotingSession& session, QMenu* viewMenu, MainWindowPanel* panel,
                     QObject* parent = nullptr);

    // Starts the server when the settings enable it; a failure (the port taken) is said on the
    // status line and the rest of the program runs on.
    void start(const WebSettings& settings);
    void stop();

    bool isListening() const { return m_service.isListening(); }
    // The pages' and the API's addresses, empty while the server does not listen.
    QStringList pageAddresses() const;
    // Why the server does not listen, when it was meant to.
    QString problem() const { return m_problem; }
    Reveal reveal() const { return m_feed.reveal(); }
    // «Программа → Инфо» with the pages' addresses, or why there are none.
    QWidget* aboutBox(QWidget* parent, const QString& verifierKey) const;

signals:
    void statusShown(const QString& text);

private:
    void choose(Reveal reveal);
    void followState(ResultsSnapshot::State state);

    ResultsFeed m_feed;
    WebService m_service;
    QActionGroup* m_revealGroup = nullptr;
    QAction* m_live = nullptr;
    QAction* m_hidden = nullptr;
    QAction* m_final = nullptr;
    QString m_problem;
};
