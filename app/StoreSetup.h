#pragma once

class MainWindowPanel;
class VotingSession;

// The window as a node of a shared voting: [Store] of Quorvel.ini handed to the session, and
// what the session says of the shipping on the status line, in red when nothing could be shipped
// for [Store] WarnSeconds. Nothing without [Store] Url.
namespace StoreSetup {

void attach(VotingSession& session, MainWindowPanel* panel);

} // namespace StoreSetup
