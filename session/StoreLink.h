#pragma once

#include "store/JournalShipper.h"
#include "store/SharedCount.h"
#include "store/StoreSettings.h"

#include <memory>
#include <QObject>
#include <QString>
#include <QTimer>

// A node of a shared voting as the session keeps it: the shipper of its journal, and what the
// status line says of it, in the operator's words.
class StoreLink : public QObject {
    Q_OBJECT
public:
    // Whether this copy ships its journal, or only counts the shared voting (an export beside
    // the running window, which ships for the node).
    enum class Ship { Yes, No };
    StoreLink(const StoreSettings& settings, const QString& journalPath, Ship ship = Ship::Yes,
              QObject* parent = nullptr);
    ~StoreLink() override;

    const StoreSettings& settings() const { return m_shipper.settings(); }
    // The journal grew.
    void nudge() { m_shipper.nudge(); }
    // The voting open on this node; a control desk's is the one its intake nodes follow.
    void votingOpened(const QString& name);
    // This node's verifier key: its checkpoints are shipped with it.
    void setVerifierKey(const QByteArray& keyText) { m_shipper.setVerifierKey(keyText); }
    StoreStatus status() const { return m_shipper.status(); }

    // The shared voting counted into results from now on (each node's lines, the desk's marks);
    // the results must outlive the count or see stopCounting() first.
    void count(VotingResults& results, const QString& name,
               const std::array<QString, PointCount>& lists, const VotingRules& rules,
               int toleranceSeconds);
    void stopCounting();
    const SharedCount* sharedCount() const { return m_count.get(); }

    // The status line's text (empty while all is shipped and well), and whether it is a warning
    // in red (nothing shipped for [Store] WarnSeconds while lines wait).
    static QString text(const StoreStatus& status, int warnSeconds);
    static bool isWarning(const StoreStatus& status, int warnSeconds);

signals:
    void statusChanged(const QString& text, bool warning);

private:
    void look();

    JournalShipper m_shipper;
    std::unique_ptr<SharedCount> m_count;
    bool m_ships = true;
    QTimer m_timer;
    QString m_shown;
    bool m_warning = false;
};
