#pragma once

#include "journal/NoteKey.h"

#include <optional>
#include <QString>

// The record's signing key on disk: record.key, which only its owner may read, holding the
// private key's text form, and the verifier key KEYNAME.vkey beside it for auditors. The
// folder and the name come from the caller (the program's settings).
namespace RecordKey {

inline const QString FileName = QStringLiteral("record.key");
inline const QString VerifierSuffix = QStringLiteral(".vkey");
// A key file is a line; a larger one is not ours.
inline constexpr qint64 MaxFileSize = 4096;

QString verifierFileName(const QString& keyName);
// "quorvel-" and the host name, with the characters a key name cannot hold as "-".
QString defaultName(const QString& hostName);

struct Failure {
    enum class Kind {
        BadName,       // the name asked for cannot name a key
        Unreadable,    // the file is there but cannot be read
        OthersCanRead, // a private key file that group or others may read or write
        Damaged,       // not a key of the right form
        NotWritten,    // a new key could not be stored
        NoRandom,      // no key can be generated here
    };
    Kind kind;
    QString path;   // the file concerned
    QString detail; // the system's reason, where there is one
    QString text() const;
};

struct Loaded {
    std::optional<SigningKey> key;
    std::optional<Failure> failure;
    bool created = false;
};
// The key in folder; generated under keyName (with its verifier key beside it) when there is
// no record.key yet. A key file that is refused is left as it is. An existing key keeps its
// own name. A key with a failure is a new key whose verifier key could not be written.
Loaded loadOrCreate(const QString& folder, const QString& keyName);
// Only an existing key.
Loaded load(const QString& folder);

// KEYNAME.vkey in folder, readable by all.
std::optional<Failure> writeVerifierKey(const QString& folder, const VerifierKey& key);

struct ReadVerifier {
    std::optional<VerifierKey> key;
    std::optional<Failure> failure;
};
ReadVerifier readVerifierKey(const QString& path);

} // namespace RecordKey
