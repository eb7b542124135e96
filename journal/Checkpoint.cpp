/*
 * Writes a checkpoint's three-line text and parses it back strictly. parse checks the line
 * structure first, then origin, size and root, and returns the first error found without a
 * checkpoint.
 */
#include "journal/Checkpoint.h"

#include <QList>

namespace {

constexpr int Lines = 3;
// Sizes above this cannot be told apart from an overflow.
constexpr qsizetype MaxSizeDigits = 18;

} // namespace

QByteArray Checkpoint::text() const {
    return origin.toUtf8() + '\n' + QByteArray::number(tree.size) + '\n' +
           TreeHash::toBase64(tree.root) + '\n';
}

QString Checkpoint::describe(Error error) {
    switch (error) {
    case Error::None:
        return QStringLiteral("no error");
    case Error::NotThreeLines:
        return QStringLiteral("not the three lines origin, size and root");
    case Error::BadOrigin:
        return QStringLiteral("an empty or unprintable origin");
    case Error::BadSize:
        return QStringLiteral("a size that is not a plain decimal number");
    case Error::BadRoot:
        return QStringLiteral("a root that is not the base64 of 32 bytes");
    }
    return QString();
}

// A line break inside the origin would add a line to text() and parse would then refuse it, so
// control characters and Unicode separators are ruled out, as are spaces at either end.
bool Checkpoint::isValidOrigin(const QString& origin) {
    if (origin.isEmpty() || origin.trimmed() != origin) {
        return false;
    }
    for (const QChar c : origin) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator) {
            return false;
        }
    }
    return true;
}

ParsedCheckpoint Checkpoint::parse(QByteArrayView text) {
    if (!text.endsWith('\n')) {
        return {std::nullopt, Error::NotThreeLines};
    }
    // Just one LF is removed, so an extra empty line at the end still counts as a fourth line and
    // is refused.
    const QList<QByteArray> lines = text.chopped(1).toByteArray().split('\n');
    if (lines.size() != Lines) {
        return {std::nullopt, Error::NotThreeLines};
    }
    Checkpoint checkpoint;
    checkpoint.origin = QString::fromUtf8(lines[0]);
    // Invalid UTF-8 decodes to replacement characters, so encoding it again gives other bytes than
    // the input.
    if (checkpoint.origin.toUtf8() != lines[0] || !isValidOrigin(checkpoint.origin)) {
        return {std::nullopt, Error::BadOrigin};
    }
    const QByteArray& size = lines[1];
    // Eighteen digits stay below 10^18, which fits qint64, so the conversion cannot overflow. "0"
    // passes; "007" and "+7" do not.
    const bool digits =
        !size.isEmpty() && size.size() <= MaxSizeDigits &&
        std::all_of(size.cbegin(), size.cend(), [](char c) { return c >= '0' && c <= '9'; }) &&
        (size == "0" || size[0] != '0');
    if (!digits) {
        return {std::nullopt, Error::BadSize};
    }
    checkpoint.tree.size = size.toLongLong();
    const auto root = TreeHash::fromBase64(lines[2]);
    if (!root) {
        return {std::nullopt, Error::BadRoot};
    }
    checkpoint.tree.root = *root;
    return {checkpoint, Error::None};
}
