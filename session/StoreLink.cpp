/*
 * Ships a node's journal to the shared store through the shipper, counts the shared voting into
 * the caller's results, and puts the shipper's state into words for the status line. A timer polls
 * the shipper once a second, and a signal goes out when the text or its warning flag differs from
 * the last one sent. A copy that does not ship has neither a started shipper nor a timer, but can
 * still count with the same settings.
 */
#include "session/StoreLink.h"

namespace {

// «строку», «строки», «строк» after a number.
QString lines(qint64 n) {
    // The teens are tested on the last two digits before the last digit is looked at: 21 gives
    // «строку» and 22 «строки», but 111 leaves 11 and gives «строк».
    const qint64 tens = n % 100;
    const qint64 ones = n % 10;
    const char* word = (tens >= 11 && tens <= 14) ? "строк"
                       : ones == 1                ? "строку"
                       : (ones >= 2 && ones <= 4) ? "строки"
                                                  : "строк";
    return QString::number(n) + u' ' + QString::fromUtf8(word);
}

QString cause(const StoreStatus& s) {
    switch (s.problem) {
    case StoreStatus::Problem::None:
        return {};
    case StoreStatus::Problem::Settings:
        // The detail is left out here, so the text never repeats what the settings held.
        if (s.detail.contains(QStringLiteral("password"))) {
            return QStringLiteral("в [Store] Url записан пароль: такой адрес не принят, пароль "
                                  "хранится в файле паролей (~/.pgpass или PGPASSFILE)");
        }
        return QStringLiteral("настройки [Store] не годятся: ") + s.detail;
    case StoreStatus::Problem::Unreachable:
        return QStringLiteral("база данных недоступна: ") + s.detail;
    case StoreStatus::Problem::Password:
        return QStringLiteral("база данных не приняла пароль (файл паролей ~/.pgpass или "
                              "PGPASSFILE): ") +
               s.detail;
    case StoreStatus::Problem::NewerSchema:
        return QStringLiteral("схема базы данных версии %1 новее этой программы: в базу ничего "
                              "не пишется")
            .arg(s.newerVersion);
    case StoreStatus::Problem::ForeignJournal:
        return QStringLiteral("в базе данных больше строк этого узла, чем в его журнале: "
                              "это другой журнал под тем же именем узла; задайте узлу новое имя "
                              "([Store] Node)");
    case StoreStatus::Problem::Failed:
        return QStringLiteral("база данных не выполнила запрос: ") + s.detail;
    }
    return {};
}

} // namespace

StoreLink::StoreLink(const StoreSettings& settings, const QString& journalPath, Ship ship,
                     QObject* parent)
    : QObject(parent), m_shipper(settings, journalPath), m_ships(ship == Ship::Yes) {
    if (!m_ships) {
        return;
    }
    m_shipper.start();
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &StoreLink::look);
    m_timer.start();
}

StoreLink::~StoreLink() {
    stopCounting();
    m_shipper.stop();
}

void StoreLink::count(VotingResults& results, const QString& name,
                      const std::array<QString, PointCount>& lists, const VotingRules& rules,
                      int toleranceSeconds) {
    // The old count stops before the new one is built, so two counts never write into the results
    // at once.
    stopCounting();
    m_count =
        std::make_unique<SharedCount>(settings(), name, lists, rules, toleranceSeconds, results);
    m_count->start();
}

// Does nothing without a count, so it may be called repeatedly.
void StoreLink::stopCounting() {
    if (m_count) {
        m_count->stop();
        m_count.reset();
    }
}

void StoreLink::votingOpened(const QString& name) {
    if (m_ships && settings().role == StoreSettings::Role::Control) {
        m_shipper.setOpenVoting(name);
    }
}

bool StoreLink::isWarning(const StoreStatus& s, int warnSeconds) {
    return s.behind() > 0 && s.secondsStalled >= warnSeconds;
}

// Lines waiting come first, then the cause in brackets. With 21 lines behind and no problem it
// reads «Общий счет отстает на 21 строку»; with none behind but a problem, «Общий счет не ведется
// (…)».
QString StoreLink::text(const StoreStatus& s, int warnSeconds) {
    const QString why = cause(s);
    QString line;
    if (s.behind() > 0) {
        line = QStringLiteral("Общий счет отстает на ") + lines(s.behind());
        if (isWarning(s, warnSeconds)) {
            line += QStringLiteral(": в базу ничего не передано уже %1 с").arg(s.secondsStalled);
        }
    } else if (!why.isEmpty()) {
        line = QStringLiteral("Общий счет не ведется");
    }
    if (!why.isEmpty()) {
        line += QStringLiteral(" (") + why + u')';
    }
    return line;
}

void StoreLink::look() {
    const StoreStatus s = m_shipper.status();
    const QString shown = text(s, settings().warnSeconds);
    const bool warning = isWarning(s, settings().warnSeconds);
    // The first look is silent when all is well, as the remembered text starts empty. During a
    // warning the text holds the stalled seconds, so it is sent again as they change.
    if (shown != m_shown || warning != m_warning) {
        m_shown = shown;
        m_warning = warning;
        emit statusChanged(shown, warning);
    }
}
