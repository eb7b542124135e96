#pragma once

#include <QString>

class MainWindowPanel;
class VotingSession;

// The window as a node of a shared voting: [Store] of Quorvel.ini handed to the session, and
// what the session says of the shipping on the status line, in red when nothing could be shipped
// for [Store] WarnSeconds. Nothing without [Store] Url.
namespace StoreSetup {

void attach(VotingSession& session, MainWindowPanel* panel);

// For an export: waits (running the event loop) until the session's shared count has read what
// the database holds; false after ms, or at once without a shared count.
bool waitForSharedCount(VotingSession& session, int ms);
// Why the shared count could not be read, in the operator's words.
QString countProblem(const VotingSession& session);

} // namespace StoreSetup
