#pragma once

#include "journal/MerkleTree.h"

#include <optional>
#include <QByteArray>
#include <QString>

struct ParsedCheckpoint;

// A checkpoint's text, the body of its signed note: the origin (which record this is), the
// tree's size in decimal and its root in standard base64, each line ended by LF.
struct Checkpoint {
    QString origin;
    TreeState tree;

    QByteArray text() const;

    enum class Error { None, NotThreeLines, BadOrigin, BadSize, BadRoot };
    static QString describe(Error error);
    // Exactly the three lines: no extension lines, a size without sign or leading zeros.
    static ParsedCheckpoint parse(QByteArrayView text);

    // An origin is one printable line.
    static bool isValidOrigin(const QString& origin);
};

struct ParsedCheckpoint {
    std::optional<Checkpoint> checkpoint;
    Checkpoint::Error error = Checkpoint::Error::None;
};
