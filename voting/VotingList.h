#pragma once

#include "files/CodePage.h"
#include "files/INIFuncs.h"
#include "voting/VoteCounter.h"

#include <array>
#include <optional>
#include <QString>
#include <QStringList>

// The votings of List.ini: one section per voting, "[name]" followed by a key line
// "<point>=<answers>" for each point in use, main answer first.
namespace VotingList {

inline const QString FileName = QStringLiteral("List.ini");

// One ticked row of the create dialog.
struct PointInput {
    QString main;
    QString alternatives; // comma-separated
};
using PointInputs = std::array<std::optional<PointInput>, PointCount>;

// List.ini read whole, with the limits every profile read applies: a file that is not a text
// profile (a folder, binary data, too large) reads as missing and is never rewritten. The
// voting dialogs read it here.
ProfileFileText readFile(const QString& path);
// What the operator is told when the file could not be read; "" when it was read or is missing.
QString whyNotRead(const ProfileFileText& read);

// Lines of a file text; CR LF breaks, a bare LF (a file edited by hand) too.
QStringList lines(const QString& fileText);

// Every line holding "[" is a header; its name is the line without "[" and "]". File order.
QStringList names(const QString& fileText);

// The section text the create dialog appends: header and key lines, each ended by CR LF.
QString sectionText(const QString& name, const PointInputs& points);

// The answer list of a stored point: its pieces (main, then alternatives) trimmed and joined by
// commas; the main answer is always followed by a comma.
QString answerList(const PointInput& point);

// The encoding List.ini has, or the one a new file gets.
CodePage::FileEncoding fileEncoding(const QString& path);

// Why text cannot be stored in a file of that encoding and read back unchanged (a bracket would
// start a new section, a line break a new line, Windows-1251 has no such character), or "".
QString whyNotStorable(const QString& text, CodePage::FileEncoding encoding);

// The file text without every section named name: the header lines equal to it after removing
// the brackets, and their key lines up to the next header. Runs of empty lines are shortened and
// each "[" starts a new line.
QString withoutVoting(const QString& fileText, const QString& name);

// The first section named name, its header line and key lines, each ended by CR LF; "" when
// there is none.
QString votingSection(const QString& fileText, const QString& name);

// Replaces the file with text + CR LF in the encoding the old file had. The new file is written
// completely before it takes the old one's place; on failure the old file is left as it was and
// the reason is returned.
std::optional<QString> replaceFile(const QString& path, const QString& text);

} // namespace VotingList
