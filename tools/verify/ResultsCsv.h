#pragma once

#include <optional>
#include <QList>
#include <QString>
#include <QStringList>

// The figures of an exported NAME-results.csv, read back: the answer rows after the heading,
// then the "label,value" rows after the empty line. Fields as written (a formula guard kept).
struct ResultsCsv {
    QList<QStringList> answerRows;
    QList<std::pair<QString, QString>> figures;

    QString figure(const QString& label) const;

    // Nothing when the text is not such a file (no heading, an unended quote).
    static std::optional<ResultsCsv> parse(const QByteArray& bytes);
    // The fields of one CSV line, quotes removed (RFC 4180).
    static std::optional<QStringList> fields(const QString& line);
};
