#pragma once

#include "journal/NoteKey.h"
#include "session/VotingSession.h"

#include <optional>
#include <QString>

// The signed record as Quorvel.ini sets it: the origin, the checkpoints' pace and the key,
// which is made on first need in the config folder (the program folder of a portable copy).
namespace RecordSetup {

struct Loaded {
    VotingSession::RecordSettings settings;
    std::optional<SigningKey> key;
    // Why the key was refused or not stored, naming its file; the record then goes unsigned.
    std::optional<QString> failure;
};

Loaded load();

// What the status line says of a refused key.
QString refusal(const QString& failure);

} // namespace RecordSetup
