#pragma once

#include <QByteArray>
#include <QString>

// Windows-1251, the single-byte code page of the program's files and of the serial line.
namespace CodePage {

// Code 0..255 of a character; a character that Windows-1251 cannot represent gives 63 ('?').
int ansiCode(QChar c);
QChar fromAnsiCode(int code);

QByteArray toAnsi(const QString& text);
QString fromAnsi(const QByteArray& bytes);

enum class FileEncoding { Ansi, Utf8, Utf8WithBom };

// Text files are Windows-1251, but an operator may have saved one as UTF-8 in an editor:
// a BOM, or valid UTF-8 that holds non-ASCII bytes, is read as UTF-8.
FileEncoding detectEncoding(const QByteArray& bytes);
QString decode(const QByteArray& bytes, FileEncoding encoding);
QByteArray encode(const QString& text, FileEncoding encoding);

} // namespace CodePage
