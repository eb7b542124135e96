#pragma once

#include <optional>
#include <QList>
#include <QString>
#include <utility>

// Profile files (Quorvel.ini, List.ini) with the semantics of the Windows profile functions:
// section and key names match without regard to case, the first of two equal sections is the
// one read, a key with an empty value reads as "", values are cut to 254 characters, and a
// missing file, section or key gives the default. Files are Windows-1251; UTF-8 files (with or
// without BOM) are read too and stay UTF-8 when written. A file that is no profile file (a
// folder, binary data, NUL or other control bytes, a line over 64 KiB, over 16 MiB in all)
// reads as missing and is never rewritten.

// Longest value ReadIni returns.
inline constexpr int MaxIniValueLength = 254;

QString ReadIni(const QString& filePath, const QString& section, const QString& key,
                const QString& defaultValue);

// A whole profile file, read with the same limits as ReadIni: its text, or why it is not one.
struct ProfileFileText {
    enum class Status {
        Read,
        Missing,    // no such file: no sections
        NotAFile,   // a folder or a device
        TooLarge,   // over 16 MiB
        NotText,    // binary data, control bytes, a line over 64 KiB, UTF-16, cut off mid-character
        Unreadable, // the system refused it or the read broke off
    };
    Status status = Status::Missing;
    QString text; // only when Read
};
ProfileFileText ReadProfileFile(const QString& filePath);

// Carriage returns and line feeds in the text become spaces. The file is created when missing,
// a missing section is appended, an existing key is replaced in place, and every other line
// stays as it was, byte for byte. The new text goes to a temporary file in the same folder that
// then replaces the old one, so a crash never leaves half a file; where that cannot be done the
// file is left alone. Failures are not reported.
void WriteIni(const QString& filePath, const QString& section, const QString& key,
              const QString& text);

// Why a file that is there cannot be read as a profile file (a folder, too big, binary, UTF-16,
// cut off in the middle of a character, no permission to read), in Russian; nullopt when the
// file reads or is missing. ReadIni reads such a file as missing and WriteIni leaves it alone.
std::optional<QString> ProfileFileProblem(const QString& filePath);

// Sets several keys of one section in a single rewrite, as WriteIni does for one; the reason
// when the file was left as it was.
std::optional<QString> WriteIniValues(const QString& filePath, const QString& section,
                                      const QList<std::pair<QString, QString>>& values);
