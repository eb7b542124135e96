/*
 * Copies a shared voting out of the database into plain files that can be checked without it.
 * fillNodes checks the settings, connects, prepares the schema and opens one read-only
 * transaction, in which fillFrom writes a folder for each node and then the order file. The
 * sequence matters: the leaves counted while a journal is written decide which checkpoints go
 * beside it, and the folder names given to nodes are the ones the order file uses. A failure
 * travels up as its text, and nullopt means success.
 */
#include "store/SharedPackage.h"

#include "journal/CheckpointStore.h"
#include "journal/JournalFormat.h"
#include "journal/NoteKey.h"
#include "journal/RecordKey.h"
#include "store/Pg.h"
#include "store/StoreSchema.h"
#include "voting/ResultsExport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace SharedPackage {

namespace {

// Has to match the count in both FETCH statements, because a batch shorter than this is taken as
// the cursor's end. Were it larger than their count, reading would stop after the first batch and
// drop the rest.
constexpr int BatchRows = 20000;
constexpr const char* FetchLines = "FETCH 20000 FROM node_lines";
constexpr const char* FetchOrder = "FETCH 20000 FROM order_lines";

QByteArray number(qint64 n) {
    return QByteArray::number(n);
}

QString failedQuery(Pg::Connection& db, const char* what) {
    return QStringLiteral("the database could not give %1: %2")
        .arg(QString::fromLatin1(what), db.lastError());
}

// A short write counts as a failure, and the flush comes before success is reported because QFile
// buffers: a full disk may show only then.
std::optional<QString> writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        return QStringLiteral("%1 could not be written: %2").arg(path, file.errorString());
    }
    return std::nullopt;
}

// The node's name made safe for a folder, and different from every folder before it.
QString folderFor(const QString& node, QSet<QString>& taken) {
    // Names are compared in lower case because a file system that ignores case would merge two
    // such folders. If the safe names are North and north, the folders become North and north~2.
    const QString base = ResultsExport::safeFileName(node);
    QString name = base;
    for (int n = 2; taken.contains(name.toLower()); ++n) {
        name = base + u'~' + QString::number(n);
    }
    taken.insert(name.toLower());
    return name;
}

struct Written {
    // Also the number of the last line written, since lines run from 1 without a gap.
    qint64 lines = 0;
    qint64 leaves = 0; // the lines its tree holds: all but the header
};

// The node's lines up to throughSeq, each with its LF, as the journal holds them.
std::optional<QString> writeJournal(Pg::Connection& db, const QByteArray& node, qint64 throughSeq,
                                    const QString& path, Written& written) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return QStringLiteral("%1 could not be written: %2").arg(path, file.errorString());
    }
    // The rows hold lines without their LF, so the header loses its last byte before it is
    // compared with them.
    static const QByteArray header = JournalFormat::headerLine().chopped(1);
    bool headerSeen = false;
    // One read through the node's lines, taken a batch at a time.
    if (!db.run("DECLARE node_lines NO SCROLL CURSOR FOR SELECT line, raw, "
                "encode(raw_bytes, 'hex') FROM quorvel_lines WHERE node = $1 AND seq <= $2 "
                "ORDER BY line",
                {node, number(throughSeq)})) {
        return failedQuery(db, "a node's lines");
    }
    // Only one batch is held in memory. A node with 45000 lines takes three fetches (20000, 20000,
    // 5000); one with exactly 20000 takes a second, empty fetch to end the loop.
    while (true) {
        const Pg::Result r = db.exec(FetchLines);
        if (!r.ok()) {
            return failedQuery(db, "a node's lines");
        }
        QByteArray chunk;
        for (int row = 0; row < r.rows(); ++row) {
            if (r.number(row, 0) != written.lines + 1) {
                return QStringLiteral("the database lacks line %1 of node %2")
                    .arg(written.lines + 1)
                    .arg(QString::fromUtf8(node));
            }
            // A null raw marks a line that is no UTF-8 text; its bytes come as hex and are turned
            // back here.
            const QByteArray line =
                r.isNull(row, 1) ? QByteArray::fromHex(r.bytes(row, 2)) : r.bytes(row, 1);
            // Only the first line equal to the header is kept out of the leaves; a later equal one
            // counts. Ten lines with one header give 9 leaves.
            if (!headerSeen && line == header) {
                headerSeen = true;
            } else {
                ++written.leaves;
            }
            chunk += line;
            chunk += '\n';
            ++written.lines;
        }
        if (file.write(chunk) != chunk.size()) {
            return QStringLiteral("%1 could not be written: %2").arg(path, file.errorString());
        }
        if (r.rows() < BatchRows) {
            break;
        }
    }
    // The next node declares a cursor of the same name in the same transaction, which fails while
    // this one is open.
    if (!db.run("CLOSE node_lines")) {
        return failedQuery(db, "a node's lines");
    }
    if (!file.flush()) {
        return QStringLiteral("%1 could not be written: %2").arg(path, file.errorString());
    }
    return std::nullopt;
}

// The checkpoints the node shipped (and for this node, those beside its journal) that its lines
// in the package reach, and its key.
std::optional<QString> writeRecord(Pg::Connection& db, const QByteArray& node, QByteArray keyText,
                                   qint64 leaves, const OwnRecord* own, const QDir& dir) {
    if (!dir.mkpath(CheckpointStore::FolderName)) {
        return QStringLiteral("%1 could not be made")
            .arg(dir.filePath(CheckpointStore::FolderName));
    }
    // A checkpoint that signs more leaves than the package holds could not be recomputed from it.
    // With 9 leaves, sizes 5 and 9 are taken and 12 stays out.
    const Pg::Result notes = db.exec("SELECT size, encode(note, 'hex') FROM quorvel_checkpoints "
                                     "WHERE node = $1 AND size <= $2 ORDER BY size",
                                     {node, number(leaves)});
    if (!notes.ok()) {
        return failedQuery(db, "a node's checkpoints");
    }
    const QDir folder(dir.filePath(CheckpointStore::FolderName));
    for (int row = 0; row < notes.rows(); ++row) {
        if (auto failure =
                writeFile(folder.filePath(CheckpointStore::fileName(notes.number(row, 0))),
                          QByteArray::fromHex(notes.bytes(row, 1)))) {
            return failure;
        }
    }
    // Runs after the database's checkpoints are written, so those win for a size found in both
    // places. The exists check is needed because QFile::copy refuses to overwrite, which would be
    // reported as a failure.
    if (own != nullptr) {
        for (const CheckpointStore::Entry& entry :
             CheckpointStore::list(own->checkpoints).entries) {
            const QString to = folder.filePath(CheckpointStore::fileName(entry.size));
            if (entry.size <= leaves && !QFileInfo::exists(to) && !QFile::copy(entry.path, to)) {
                return QStringLiteral("%1 could not be copied to %2").arg(entry.path, to);
            }
        }
        if (keyText.isEmpty()) {
            keyText = own->keyText;
        }
    }
    // A node that signs nothing (no key) has none: the check says so.
    if (keyText.isEmpty()) {
        return std::nullopt;
    }
    // Parsed only to name the file: a key text that does not parse is still written, under the
    // name made from "key".
    const auto key = VerifierKey::parse(keyText);
    const QString name = key ? ResultsExport::safeFileName(key->name) : QStringLiteral("key");
    return writeFile(dir.filePath(RecordKey::verifierFileName(name)), keyText + '\n');
}

// Needs an open transaction on db, since the cursors live only inside one. An early return may
// leave a cursor open; the caller's ROLLBACK closes it.
std::optional<QString> fillFrom(Pg::Connection& db, qint64 throughSeq, const QByteArray& ownNode,
                                const OwnRecord& own, const QDir& into) {
    const Pg::Result nodes =
        db.exec("SELECT node, coalesce(verifier_key, '') FROM quorvel_nodes ORDER BY node");
    if (!nodes.ok()) {
        return failedQuery(db, "the nodes");
    }
    QSet<QString> taken;
    QHash<QByteArray, QByteArray> folderOf;
    for (int row = 0; row < nodes.rows(); ++row) {
        const QByteArray node = nodes.bytes(row, 0);
        const QString folder = folderFor(QString::fromUtf8(node), taken);
        const QString path = AuditPackage::NodesFolder + u'/' + folder;
        if (!into.mkpath(path)) {
            return QStringLiteral("%1 could not be made").arg(into.filePath(path));
        }
        const QDir dir(into.filePath(path));
        Written written;
        if (auto failure = writeJournal(db, node, throughSeq,
                                        dir.filePath(AuditPackage::JournalFile), written)) {
            return failure;
        }
        // A node none of whose lines the count had reached is not part of it.
        if (written.lines == 0) {
            // Its folder name stays taken, and the order file cannot refer to it: both reads use
            // the same throughSeq and the same view of the database.
            QDir(dir).removeRecursively();
            continue;
        }
        if (auto failure = writeRecord(db, node, nodes.bytes(row, 1), written.leaves,
                                       node == ownNode ? &own : nullptr, dir)) {
            return failure;
        }
        // Kept for the order file, whose rows name a node by its folder and not by its database
        // name.
        folderOf.insert(node, folder.toUtf8());
    }

    QFile order(into.filePath(AuditPackage::OrderFile));
    if (!order.open(QIODevice::WriteOnly) || order.write(AuditPackage::OrderHeader + '\n') < 0) {
        return QStringLiteral("%1 could not be written").arg(order.fileName());
    }
    if (!db.run("DECLARE order_lines NO SCROLL CURSOR FOR SELECT node, line, control "
                "FROM quorvel_lines WHERE seq <= $1 ORDER BY seq",
                {number(throughSeq)})) {
        return failedQuery(db, "the order of the lines");
    }
    while (true) {
        const Pg::Result r = db.exec(FetchOrder);
        if (!r.ok()) {
            return failedQuery(db, "the order of the lines");
        }
        QByteArray chunk;
        for (int row = 0; row < r.rows(); ++row) {
            chunk += folderOf.value(r.bytes(row, 0));
            chunk += '\t';
            chunk += r.bytes(row, 1);
            chunk += '\t';
            // A boolean arrives as the text "t" or "f". Each row becomes folder, line number and
            // kind, with tabs between them.
            chunk += r.bytes(row, 2) == "t" ? AuditPackage::ControlLine : AuditPackage::IntakeLine;
            chunk += '\n';
        }
        if (order.write(chunk) != chunk.size()) {
            return QStringLiteral("%1 could not be written: %2")
                .arg(order.fileName(), order.errorString());
        }
        if (r.rows() < BatchRows) {
            break;
        }
    }
    if (!order.flush()) {
        return QStringLiteral("%1 could not be written: %2")
            .arg(order.fileName(), order.errorString());
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> fillNodes(const StoreSettings& settings, qint64 throughSeq,
                                 const OwnRecord& own, const QString& into) {
    // Asked before connecting, so a Url that holds a password ends here with no connection tried.
    if (const QString problem = settings.problem(); !problem.isEmpty()) {
        return problem;
    }
    Pg::Connection db(settings.url);
    if (!db.ok()) {
        return QStringLiteral("the database cannot be reached: %1").arg(db.errorString());
    }
    // Runs and commits a transaction of its own and may create or upgrade tables, so it has to
    // come before the read-only one begins.
    const StoreSchema::Outcome schema = StoreSchema::prepare(db);
    if (!schema.ok) {
        return schema.error;
    }
    // One view of the database for lines, checkpoints and order alike.
    if (!db.run("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")) {
        return failedQuery(db, "a consistent view");
    }
    // The outcome is held until the transaction has ended, on success and failure alike. Nothing
    // was changed in it, so ROLLBACK loses nothing.
    auto failure = fillFrom(db, throughSeq, settings.nodeName().toUtf8(), own, QDir(into));
    db.run("ROLLBACK");
    return failure;
}

std::optional<QString> write(const StoreSettings& settings, qint64 throughSeq, const OwnRecord& own,
                             const AuditPackage::Sources& sources, const QString& folder) {
    // The callback holds references to this call's arguments, so it may run only while this call
    // lasts.
    return AuditPackage::writeShared(sources, folder, [&](const QString& into) {
        return fillNodes(settings, throughSeq, own, into);
    });
}

} // namespace SharedPackage
