#pragma once

#include <QString>

// Profile files (Quorvel.ini, List.ini) with the semantics of the Windows profile functions:
// section and key names match without regard to case, the first of two equal sections is the
// one read, a key with an empty value reads as "", values are cut to 254 characters, and a
// missing file, section or key gives the default.

// Longest value ReadIni returns.
inline constexpr int MaxIniValueLength = 254;

QString ReadIni(const QString& filePath, const QString& section, const QString& key,
                const QString& defaultValue);

// Carriage returns and line feeds in the text become spaces. The file is created when missing,
// a missing section is appended, an existing key is replaced in place, and every other line
// stays as it was. The new file replaces the old one atomically. Failures are not reported.
void WriteIni(const QString& filePath, const QString& section, const QString& key,
              const QString& text);
