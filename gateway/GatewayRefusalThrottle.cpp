/*
 * Thins out repeated refusal lines by keeping, per peer and reason, when a line last went out and
 * how many were suppressed since. The count comes out through the next pass after the window or
 * through flush, whichever is first.
 */
#include "gateway/GatewayRefusalThrottle.h"

namespace {

QString heldBackLine(int count, const QString& peer, const QString& reason) {
    return QStringLiteral("%1 more from %2 in the last second: %3").arg(count).arg(peer, reason);
}

} // namespace

QStringList GatewayRefusalThrottle::pass(const QString& peer, const QString& reason,
                                         const QString& line, qint64 nowMs) {
    // The separator keeps "ab" with "c" apart from "a" with "bc".
    const QString key = peer + u'\x1f' + reason;
    auto it = m_entries.find(key);
    if (it != m_entries.end() && nowMs - it->sinceMs < WindowMs) {
        // sinceMs stays put, so a steady flood still gets a line each window.
        ++it->heldBack;
        return {};
    }
    QStringList out;
    if (it != m_entries.end() && it->heldBack > 0) {
        out.append(heldBackLine(it->heldBack, peer, reason));
    }
    out.append(line);
    m_entries.insert(key, Entry{nowMs, 0, peer, reason});
    return out;
}

QStringList GatewayRefusalThrottle::flush(qint64 nowMs) {
    QStringList lines;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (nowMs - it->sinceMs < WindowMs) {
            ++it;
            continue;
        }
        if (it->heldBack > 0) {
            lines.append(heldBackLine(it->heldBack, it->peer, it->reason));
        }
        it = m_entries.erase(it);
    }
    return lines;
}
