#pragma once

#include "tools/verify/Recount.h"

#include <optional>
#include <QList>
#include <QString>
#include <QStringList>

// The package of a shared voting: a folder per node under nodes/ with its journal, checkpoints
// and verifier key, and order.txt, the order in which the shared count took the nodes' lines.
namespace SharedCheck {

struct Node {
    QString folder; // its name under nodes/
    QString journal;
    QString checkpoints;
    QString key;               // its one *.vkey; empty when there is none or several
    bool signsNothing = false; // neither a key nor a checkpoint
};

bool isShared(const QString& dir);

// The nodes of the package in name order; nothing, with why, when it has none.
std::optional<QList<Node>> nodes(const QString& dir, QString& why);

struct OrderReport {
    bool holds = false;
    bool unreadable = false;
    QString failure;
    QString checked; // what holds, in a line
};

// Whether the order file names every line of every node's journal exactly once, each node's
// lines in their own order, and nothing else.
OrderReport checkOrder(const QString& orderPath, const QList<Node>& nodes);

// The lines in the order file's order, for the recount: a mark counts only from a control
// desk's line, and a line that is no UTF-8 text holds no record, as the shared count reads
// them. The order must have been found to hold.
Recount::Feed inOrder(const QString& orderPath, const QList<Node>& nodes);

} // namespace SharedCheck
