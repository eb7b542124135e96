// The phone worker's faults: a phone that went away, looked for again (under another device
// name too) and connected again.
#include "intake/DeviceWatch.h"
#include "intake/PhoneWorker.h"
#include "phone/ConnectFailure.h"
#include "phone/MobilePhone.h"

#include <algorithm>
#include <QFileInfo>
#include <QTimer>

namespace {

bool deviceExists(const QString& device) {
    return !device.isEmpty() && QFileInfo::exists(device);
}

} // namespace

void PhoneWorker::scheduleReconnect(const QString& why) {
    abandonSending();
    closePort();
    m_pollTimer->stop();
    m_announceTimer->stop();
    m_announced.clear();
    setState(State::NotConnected);
    QString text;
    if (!deviceExists(m_device)) {
        // Looked for again as soon as the device watch sees it, and every second besides.
        text = QStringLiteral("Нет связи с телефоном %1: устройство отключено, подключение "
                              "возобновится, как только оно появится")
                   .arg(m_device);
        m_reconnectTimer->start(DeviceCheckMs);
    } else {
        constexpr int steps = int(std::size(ReconnectDelaysS));
        const int delayS = ReconnectDelaysS[std::min(m_reconnectStep, steps - 1)];
        m_reconnectStep = std::min(m_reconnectStep + 1, steps - 1);
        text = (why.isEmpty() ? QStringLiteral("Нет связи с телефоном %1, повторное подключение "
                                               "через %2 с")
                              : QStringLiteral("Нет связи с телефоном %1 (%3), повторное "
                                               "подключение через %2 с")
                                    .arg(QStringLiteral("%1"), QStringLiteral("%2"), why))
                   .arg(m_device)
                   .arg(delayS);
        // A program that opens the port too (ModemManager probing it) takes the answers away.
        const QList<ConnectFailure::Holder> holders = ConnectFailure::holdersOf(m_device);
        if (!holders.isEmpty()) {
            QStringList names;
            for (const ConnectFailure::Holder& holder : holders) {
                names << QStringLiteral("%1 (PID %2)").arg(holder.name).arg(holder.pid);
            }
            text += QStringLiteral(". Порт открыт и другой программой: %1").arg(names.join(u", "));
        }
        m_reconnectTimer->start(delayS * 1000);
    }
    setFailure(text);
    status(text);
}

bool PhoneWorker::findElsewhere() {
    QStringList candidates;
    if (!m_byId.isEmpty() && m_byId != m_device && deviceExists(m_byId)) {
        candidates << m_byId;
    }
    for (const QString& path : std::as_const(m_candidates)) {
        if (path != m_device && !candidates.contains(path) && deviceExists(path)) {
            candidates << path;
        }
    }
    m_candidates.clear();
    for (const QString& candidate : candidates) {
        bool same = candidate == m_byId && m_imei.isEmpty();
        if (!same && !m_imei.isEmpty()) {
            // Asked who it is: a device held by another phone of ours does not even open.
            m_phone->setDevice(candidate);
            same = m_phone->PortOpen() && !m_interrupted && m_phone->Init() &&
                   m_phone->Imei() == m_imei;
            closePort();
        }
        if (m_interrupted) {
            break;
        }
        if (same) {
            const QString was = m_device;
            m_device = candidate;
            m_phone->setDevice(m_device);
            m_watch->watch(m_device);
            emit deviceChanged(m_device);
            status(QStringLiteral("Телефон %1 вернулся под другим именем: %2%3.")
                       .arg(was, m_device,
                            m_imei.isEmpty() ? QString()
                                             : QStringLiteral(" (тот же IMEI %1)").arg(m_imei)));
            return true;
        }
    }
    m_phone->setDevice(m_device);
    return false;
}

void PhoneWorker::deviceAppeared(const QString& path) {
    if (m_state != State::NotConnected || !(m_votingRunning || m_keepConnected) ||
        !m_reconnectTimer->isActive()) {
        return;
    }
    if (path != m_device && !deviceExists(m_device)) {
        if (!m_watch->isCandidate(path)) {
            return;
        }
        m_candidates << path;
    }
    // The phone's own device (or a name it may have come back under): at once.
    m_reconnectStep = 0;
    m_reconnectTimer->start(0);
}

void PhoneWorker::deviceVanished(const QString& path) {
    // The event may be older than what is there now (a link made again at once): only a device
    // that is gone now counts.
    Q_UNUSED(path);
    if (m_state != State::Connected || deviceExists(m_device)) {
        return;
    }
    scheduleReconnect(QStringLiteral("устройство отключено"));
}

void PhoneWorker::reconnect() {
    if (m_interrupted || !(m_votingRunning || m_keepConnected) || m_state != State::NotConnected) {
        return;
    }
    if (!deviceExists(m_device) && !findElsewhere()) {
        if (!m_interrupted) {
            m_reconnectTimer->start(DeviceCheckMs);
        }
        return;
    }
    setState(State::Connecting);
    bool opened = false;
    if (!openAndCheck(opened) || m_interrupted || !refreshIndicators()) {
        if (!m_interrupted) {
            scheduleReconnect();
        }
        return;
    }
    const QString refused = prepare();
    if (m_interrupted) {
        return;
    }
    if (!refused.isEmpty()) {
        closePort();
        setState(State::NotConnected);
        setFailure(refused);
        status(refused);
        m_reconnectTimer->start(ReconnectDelaysS[std::size(ReconnectDelaysS) - 1] * 1000);
        return;
    }
    m_silentPolls = 0;
    m_reconnectStep = 0;
    if (!finishConnecting()) {
        return;
    }
    // What arrived while the phone was away is taken in at once.
    pollFor(PollCause::Reconnection);
}
