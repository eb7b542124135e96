#pragma once

#include <QString>

// How texts travel on the simulator's control channel and in its command record: one line each,
// with backslash escapes \\ \r \n \t \s (a space) and \xHH (the line byte HH, a Windows-1251
// code). The simulator and the tests' client share it.
namespace SimEscape {

enum class Spaces { Keep, Escape };

QString escaped(const QString& text, Spaces spaces = Spaces::Keep);
QString unescaped(const QString& text);

} // namespace SimEscape
