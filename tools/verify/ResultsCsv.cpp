/*
 * Turns the bytes of a results export back into rows. parse drops a leading byte order mark,
 * splits the text at CRLF and hands each line to fields, which undoes the quoting. The first empty
 * line switches parse from four-column answer rows to two-column figure rows, and a row that does
 * not fit its part makes the whole text be refused.
 */
#include "tools/verify/ResultsCsv.h"

namespace {

const QByteArray Bom = QByteArrayLiteral("\xEF\xBB\xBF");
constexpr int AnswerColumns = 4;
constexpr int FigureColumns = 2;

} // namespace

// The first row with the label wins. A missing label gives an empty string, just as an empty value
// does.
QString ResultsCsv::figure(const QString& label) const {
    for (const auto& [name, value] : figures) {
        if (name == label) {
            return value;
        }
    }
    return QString();
}

std::optional<QStringList> ResultsCsv::fields(const QString& line) {
    QStringList out;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            // A doubled quote stands for one quote: "a ""b""" reads as a "b". The second of the
            // pair is skipped so that it does not end the field.
            if (c == u'"' && i + 1 < line.size() && line[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            out << field;
            field.clear();
        } else {
            field += c;
        }
    }
    if (quoted) {
        return std::nullopt;
    }
    out << field;
    return out;
}

std::optional<ResultsCsv> ResultsCsv::parse(const QByteArray& bytes) {
    QString text = QString::fromUtf8(bytes.startsWith(Bom) ? bytes.mid(Bom.size()) : bytes);
    // No field the export writes into this file holds a line break, so lines are rows.
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    if (lines.isEmpty()) {
        return std::nullopt;
    }
    const auto heading = fields(lines.first());
    if (!heading || heading->size() != AnswerColumns) {
        return std::nullopt;
    }
    ResultsCsv csv;
    bool answers = true;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // The CRLF after the last row leaves an empty piece at the end of the split, which lands
        // here too.
        if (lines[i].isEmpty()) {
            answers = false;
            continue;
        }
        const auto row = fields(lines[i]);
        if (!row) {
            return std::nullopt;
        }
        if (answers && row->size() == AnswerColumns) {
            csv.answerRows << *row;
        } else if (!answers && row->size() == FigureColumns) {
            csv.figures.append({row->at(0), row->at(1)});
        } else if (!answers && row->size() == AnswerColumns && row->at(0) == u"node") {
            // A node of a shared voting: its lines, no figure of the count.
            continue;
        } else {
            return std::nullopt;
        }
    }
    return csv;
}
