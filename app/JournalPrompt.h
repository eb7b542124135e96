#pragma once

#include <functional>
#include <QString>

class VotingSession;

namespace JournalPrompt {

// After a voting is opened: says on the status line what of the journal is not ours, and offers
// to set aside a journal of which nothing is (the voting cannot start on it).
void checkOpened(VotingSession& session, const std::function<void(const QString&)>& showStatus);

} // namespace JournalPrompt
