#pragma once

#include <QString>

// Russian letters (and "№") spelled in Latin letters, so that a Russian text travels in the
// 7-bit alphabet: Щ gives SCH, ю gives yu, ь and ъ give an apostrophe. Every other character
// passes unchanged.
QString Transliterate(const QString& text);
