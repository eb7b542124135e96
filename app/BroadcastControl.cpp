/*
 * Connects the voting's results to the web server and to a menu that chooses how much of them is
 * revealed. Snapshots published by the feed go straight to the service, while changes of the
 * voting's state come back here to enable or withdraw the final results. Both the menu and the
 * state changes set the reveal through one method, which keeps the checked item in step with the
 * feed. The server starts later, on request, and a failed start leaves its reason for the status
 * line and the about box.
 */
#include "app/BroadcastControl.h"

#include "app/frmAbout.h"
#include "app/MainWindowPanel.h"
#include "files/ProgramFolder.h"
#include "intake/ExchangeLog.h"
#include "session/VotingSession.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

namespace {

const QStringList PagePaths{QStringLiteral("/overlay"), QStringLiteral("/board"),
                            QStringLiteral("/api/results")};

} // namespace

BroadcastControl::BroadcastControl(const VotingSession& session, QMenu* viewMenu,
                                   MainWindowPanel* panel, QObject* parent)
    : QObject(parent), m_feed(session) {
    connect(this, &BroadcastControl::statusShown, panel, &MainWindowPanel::showStatus);
    QMenu* onAir = viewMenu->addMenu(QStringLiteral("&Эфир"));
    onAir->setObjectName(QStringLiteral("onAirMenu"));
    onAir->menuAction()->setObjectName(QStringLiteral("onAirMenu"));
    m_revealGroup = new QActionGroup(this);
    m_revealGroup->setExclusive(true);
    // The items listen to triggered, which a click emits and setChecked does not, so code can move
    // the check mark without calling choose a second time.
    const auto item = [this, onAir](const char* name, const QString& caption, Reveal reveal) {
        QAction* action = onAir->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        action->setCheckable(true);
        m_revealGroup->addAction(action);
        connect(action, &QAction::triggered, this, [this, reveal] { choose(reveal); });
        return action;
    };
    m_live = item("itmOnAirLive", QStringLiteral("В &эфире: результаты"), Reveal::Live);
    m_hidden = item("itmOnAirHidden", QStringLiteral("&Скрыть результаты"), Reveal::Hidden);
    m_final = item("itmOnAirFinal", QStringLiteral("Показать &итог"), Reveal::Final);
    m_live->setChecked(true);
    m_final->setEnabled(false);

    connect(&m_feed, &ResultsFeed::published, &m_service, &WebService::setResults);
    connect(&m_feed, &ResultsFeed::stateChanged, this, &BroadcastControl::followState);
    connect(&m_service, &WebService::requestRefused, this, [](const QString& line) {
        // Never holds the token: the server logs the path alone.
        ExchangeLog(ProgramFolder::file(logFileName()))
            .append(ExchangeLog::Direction::Received, line);
    });
}

void BroadcastControl::start(const WebSettings& settings) {
    // Cleared before the settings are looked at, so a disabled server shows no reason left from an
    // earlier start.
    m_problem.clear();
    if (!settings.enabled) {
        return;
    }
    // The feed publishes before its JSON is read, as that JSON is what the service starts with.
    m_feed.publish();
    if (!m_service.start(settings, m_feed.json())) {
        m_problem = m_service.errorString();
        emit statusShown(m_problem);
        return;
    }
    const QStringList bases = m_service.baseAddresses();
    // With several base addresses the status line names the first; value(0) gives an empty string
    // if the list is empty.
    emit statusShown(
        QStringLiteral("Страницы результатов: %1/overlay, %1/board").arg(bases.value(0)));
}

void BroadcastControl::stop() {
    m_service.stop();
}

QStringList BroadcastControl::pageAddresses() const {
    QStringList list;
    // Each base is joined with each path, so two bases give six addresses, grouped by base.
    for (const QString& base : m_service.baseAddresses()) {
        for (const QString& path : PagePaths) {
            list.append(base + path);
        }
    }
    return list;
}

QWidget* BroadcastControl::aboutBox(QWidget* parent, const QString& verifierKey) const {
    return new frmAbout(parent, pageAddresses(), m_problem, verifierKey);
}

void BroadcastControl::choose(Reveal reveal) {
    // The final counts exist only once the voting has ended.
    if (reveal == Reveal::Final && m_feed.snapshot().state != ResultsSnapshot::State::Ended) {
        reveal = Reveal::Hidden;
    }
    // The reveal may differ from the item clicked, which the click has already checked. Checking
    // the item for the final value moves the mark, and the exclusive group clears the other two.
    m_feed.setReveal(reveal);
    (reveal == Reveal::Live     ? m_live
     : reveal == Reveal::Hidden ? m_hidden
                                : m_final)
        ->setChecked(true);
}

void BroadcastControl::followState(ResultsSnapshot::State state) {
    const bool ended = state == ResultsSnapshot::State::Ended;
    m_final->setEnabled(ended);
    // A voting started again is no longer final: its counts stay held back until the operator
    // says otherwise.
    if (!ended && m_feed.reveal() == Reveal::Final) {
        choose(Reveal::Hidden);
    }
}
