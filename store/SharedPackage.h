#pragma once

#include "store/StoreSettings.h"
#include "voting/AuditPackage.h"

#include <optional>
#include <QString>

// The auditor's package of a shared voting, made from the database: every node's lines exactly
// as its journal holds them (so that its checkpoints' trees can be recomputed), the checkpoints
// it shipped that those lines reach, its verifier key, and the order the shared count took the
// lines in, up to the line the count had reached (throughSeq) when the results were written.
namespace SharedPackage {

// The exporting node's own record, which its checkpoints in the database may not have caught up
// with yet (the one signed for the export itself): they are taken from its folder too.
struct OwnRecord {
    QString checkpoints; // the folder beside its journal
    QByteArray keyText;  // its verifier key, empty when it signs nothing
};

std::optional<QString> write(const StoreSettings& settings, qint64 throughSeq, const OwnRecord& own,
                             const AuditPackage::Sources& sources, const QString& folder);

// nodes/ and order.txt into a folder, from one consistent view of the database.
std::optional<QString> fillNodes(const StoreSettings& settings, qint64 throughSeq,
                                 const OwnRecord& own, const QString& into);

} // namespace SharedPackage
