#pragma once

#include <optional>
#include <QString>

// The voting whose run the journal leaves open: started («Начать») and not ended, so the program
// ended while it ran. The program opens it again at start-up, so that what the gateway retries
// finds the endpoint listening. Only the marks are read, not the messages, so a journal of a
// million messages is read in a fraction of a second.
namespace RunLeftOpen {

// Of several left open, the one started last; nullopt when none is (or no journal).
std::optional<QString> votingName(const QString& journalPath);

} // namespace RunLeftOpen
