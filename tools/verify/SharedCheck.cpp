/*
 * Finds the nodes of a shared package, checks the order file against their journals, and replays
 * the journals in that order into a tally. nodes gives the list that the other two work on.
 * checkOrder counts each journal's lines and marks off every line the order names; inOrder then
 * reads order and journals side by side without looking at the line numbers again, so it gives the
 * right lines only after checkOrder has held for the same files. Both read an order line through
 * parseOrderLine.
 */
#include "tools/verify/SharedCheck.h"

#include "journal/CheckpointStore.h"
#include "journal/JournalFormat.h"
#include "journal/RecordKey.h"
#include "voting/AuditPackage.h"
#include "voting/VotingTally.h"

#include <cstring>
#include <memory>
#include <QDir>
#include <QFile>
#include <QHash>
#include <vector>

namespace SharedCheck {

namespace {

struct OrderLine {
    QString node;
    qint64 line = 0;
    bool control = false;
};

QString orderName() {
    return AuditPackage::OrderFile;
}

// One line of the order file (without its LF); nothing when it is not NODE TAB LINE TAB c|i.
std::optional<OrderLine> parseOrderLine(QByteArrayView text) {
    const QList<QByteArray> fields = text.toByteArray().split('\t');
    if (fields.size() != 3 || fields[0].isEmpty() || fields[1].startsWith('0') ||
        fields[1].startsWith('+') || fields[1].startsWith('-')) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 line = fields[1].toLongLong(&ok);
    if (!ok || line < 1) {
        return std::nullopt;
    }
    if (fields[2] != QByteArray(1, AuditPackage::ControlLine) &&
        fields[2] != QByteArray(1, AuditPackage::IntakeLine)) {
        return std::nullopt;
    }
    return OrderLine{QString::fromUtf8(fields[0]), line,
                     fields[2] == QByteArray(1, AuditPackage::ControlLine)};
}

// The journal's lines that end in LF; -1 when it cannot be read.
qint64 countLines(const QString& path) {
    // Counting LFs leaves out a last line that is not ended: "a\nb\nc" gives 2. Such a tail
    // therefore needs no entry in the order file, and an entry for it is refused as beyond the
    // journal.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    qint64 lines = 0;
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(4 * 1024 * 1024);
        // Nothing read before the end of the file means the read failed. Without this return the
        // loop would go on without advancing.
        if (chunk.isEmpty()) {
            return -1;
        }
        lines += chunk.count('\n');
    }
    return lines;
}

// A zero byte is valid UTF-8, so it has to be looked for separately.
bool isText(QByteArrayView line) {
    return std::memchr(line.data(), 0, size_t(line.size())) == nullptr && line.isValidUtf8();
}

QByteArray withoutLf(QByteArray line) {
    if (line.endsWith('\n')) {
        line.chop(1);
    }
    return line;
}

} // namespace

// Either sign is enough, so a package that lacks one of the two still goes to the shared check,
// which then says what it misses.
bool isShared(const QString& dir) {
    const QDir package(dir);
    return QFileInfo::exists(package.filePath(AuditPackage::OrderFile)) ||
           QFileInfo(package.filePath(AuditPackage::NodesFolder)).isDir();
}

std::optional<QList<Node>> nodes(const QString& dir, QString& why) {
    const QDir folder(QDir(dir).filePath(AuditPackage::NodesFolder));
    QList<Node> found;
    for (const QFileInfo& info :
         folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QDir node(info.filePath());
        Node n;
        n.folder = info.fileName();
        n.journal = node.filePath(AuditPackage::JournalFile);
        n.checkpoints = node.filePath(CheckpointStore::FolderName);
        const QFileInfoList keys =
            node.entryInfoList({QStringLiteral("*") + RecordKey::VerifierSuffix}, QDir::Files);
        // No key and several keys both leave this empty. signsNothing tells them apart in part: it
        // needs no key file at all and no checkpoint entry.
        n.key = keys.size() == 1 ? keys.first().filePath() : QString();
        n.signsNothing = keys.isEmpty() && CheckpointStore::list(n.checkpoints).entries.isEmpty();
        found.append(n);
    }
    if (found.isEmpty()) {
        why = QStringLiteral("%1 holds no node's folder").arg(folder.path());
        return std::nullopt;
    }
    return found;
}

// Failures that a single order line shows end the check at once. Gaps can be seen only after the
// last order line, so they are looked for in a second pass over the nodes.
OrderReport checkOrder(const QString& orderPath, const QList<Node>& nodes) {
    OrderReport report;
    const auto fail = [&report](const QString& why) {
        report.failure = why;
        return report;
    };
    QFile order(orderPath);
    if (!order.open(QIODevice::ReadOnly)) {
        report.unreadable = true;
        return fail(QStringLiteral("no order of the lines %1").arg(orderPath));
    }
    // For each node, the order line that named each of its journal lines (0: none yet).
    struct Seen {
        std::vector<qint64> at;
        qint64 previous = 0;   // the journal line named last
        qint64 previousAt = 0; // and its order line
        qint64 control = 0;    // lines named as a control desk's
        QString misordered;    // the first line out of the node's own order
    };
    // Filled for every node before the order is read, so a name not found here later is a node
    // without a folder.
    QHash<QString, Seen> seen;
    for (const Node& node : nodes) {
        const qint64 lines = countLines(node.journal);
        if (lines < 0) {
            report.unreadable = true;
            return fail(QStringLiteral("no journal %1").arg(node.journal));
        }
        // One slot more than there are lines, so a line number is its own index and slot 0 stays
        // unused.
        seen[node.folder].at.assign(size_t(lines) + 1, 0);
    }
    if (withoutLf(order.readLine()) != AuditPackage::OrderHeader) {
        return fail(QStringLiteral("%1 is not an order of the lines: its first line is not %2")
                        .arg(orderName(), QString::fromUtf8(AuditPackage::OrderHeader)
                                              .replace(u'\t', QStringLiteral("<TAB>"))));
    }
    qint64 number = 1;
    while (!order.atEnd()) {
        ++number;
        const QByteArray text = order.readLine();
        if (!text.endsWith('\n')) {
            return fail(QStringLiteral("%1 line %2 is not ended: the file was cut short")
                            .arg(orderName())
                            .arg(number));
        }
        const auto entry = parseOrderLine(withoutLf(text));
        if (!entry) {
            return fail(QStringLiteral("%1 line %2 is damaged: it is not a node, a line number "
                                       "and c or i, separated by TABs")
                            .arg(orderName())
                            .arg(number));
        }
        const auto node = seen.find(entry->node);
        if (node == seen.end()) {
            return fail(QStringLiteral("%1 line %2 names the node \"%3\", which has no folder "
                                       "in %4/")
                            .arg(orderName())
                            .arg(number)
                            .arg(entry->node, AuditPackage::NodesFolder));
        }
        // Takes the unused slot 0 off again. The bound has to be tested before the slot of the
        // line is touched below.
        const qint64 lines = qint64(node->at.size()) - 1;
        if (entry->line > lines) {
            return fail(QStringLiteral("%1 line %2 names line %3 of node %4, whose journal "
                                       "holds %5 lines")
                            .arg(orderName())
                            .arg(number)
                            .arg(entry->line)
                            .arg(entry->node)
                            .arg(lines));
        }
        qint64& at = node->at[size_t(entry->line)];
        if (at != 0) {
            return fail(QStringLiteral("%1 names line %2 of node %3 twice (its lines %4 and "
                                       "%5): a line counted twice")
                            .arg(orderName())
                            .arg(entry->line)
                            .arg(entry->node)
                            .arg(at)
                            .arg(number));
        }
        at = number;
        if (entry->line < node->previous && node->misordered.isEmpty()) {
            node->misordered =
                QStringLiteral("%1 takes line %2 of node %3 after its line %4 (%1 lines %5 and "
                               "%6): a node's lines must keep the order of its journal")
                    .arg(orderName())
                    .arg(entry->line)
                    .arg(entry->node)
                    .arg(node->previous)
                    .arg(node->previousAt)
                    .arg(number);
        }
        node->previous = entry->line;
        node->previousAt = number;
        node->control += entry->control ? 1 : 0;
    }
    QStringList roles;
    qint64 total = 0;
    for (const Node& n : nodes) {
        const Seen& s = seen[n.folder];
        // Every slot from 1 up must be filled. Together with the refusal of repeats this makes the
        // order name each line exactly once.
        for (size_t line = 1; line < s.at.size(); ++line) {
            if (s.at[line] == 0) {
                return fail(QStringLiteral("%1 does not name line %2 of node %3: a line left "
                                           "out of the count")
                                .arg(orderName())
                                .arg(line)
                                .arg(n.folder));
            }
        }
        if (!s.misordered.isEmpty()) {
            return fail(s.misordered);
        }
        const qint64 lines = qint64(s.at.size()) - 1;
        total += lines;
        // For a journal of 10 lines, 10 marked c give "control", none gives "intake", and 4 give
        // "control in 4 of 10 lines". The roles are reported here, while inOrder acts on the mark
        // of each line.
        roles << QStringLiteral("%1 %2").arg(
            n.folder, s.control == lines ? QStringLiteral("control")
                      : s.control == 0   ? QStringLiteral("intake")
                                         : QStringLiteral("control in %1 of %2 "
                                                            "lines")
                                             .arg(s.control)
                                             .arg(lines));
    }
    report.holds = true;
    report.checked = QStringLiteral("order: %1 lines of %2 nodes (%3), each journal line once "
                                    "and each node's in its own order")
                         .arg(total)
                         .arg(nodes.size())
                         .arg(roles.join(QStringLiteral(", ")));
    return report;
}

// The path and the nodes are copied into the returned function, which may run after the arguments
// are gone. Each call opens the files anew and starts from their beginning. When it ends with a
// reason, records handed over before that stay in the tally.
Recount::Feed inOrder(const QString& orderPath, const QList<Node>& nodes) {
    return [orderPath, nodes](VotingTally& tally) -> std::optional<QString> {
        QFile order(orderPath);
        if (!order.open(QIODevice::ReadOnly)) {
            return QStringLiteral("%1 cannot be read: %2").arg(orderPath, order.errorString());
        }
        // All journals stay open together, each keeping its own reading position while the order
        // moves between nodes. QFile cannot be copied, so the hash holds shared pointers.
        QHash<QString, std::shared_ptr<QFile>> journals;
        for (const Node& node : nodes) {
            auto file = std::make_shared<QFile>(node.journal);
            if (!file->open(QIODevice::ReadOnly)) {
                return QStringLiteral("%1 cannot be read: %2")
                    .arg(node.journal, file->errorString());
            }
            journals.insert(node.folder, file);
        }
        // Steps over the heading, which is not an entry.
        order.readLine();
        while (!order.atEnd()) {
            const auto entry = parseOrderLine(withoutLf(order.readLine()));
            if (!entry || !journals.contains(entry->node)) {
                return QStringLiteral("%1 changed while it was read").arg(orderPath);
            }
            // Each node's lines come in their own order: its journal is read straight on.
            const QByteArray line = withoutLf(journals[entry->node]->readLine());
            // The journal line has already been taken, so skipping it here keeps the next entry of
            // this node in step.
            if (!isText(line)) {
                continue;
            }
            const std::optional<JournalRecord> record = JournalFormat::parseLine(line, false);
            // A mark on a line named i is passed over, while a message counts from either kind of
            // line.
            if (!record || (record->isMark() && !entry->control)) {
                continue;
            }
            tally.add(*record);
        }
        return std::nullopt;
    };
}

} // namespace SharedCheck
