#pragma once

// The number of files a process may have open. The endpoint holds a socket per connection, more
// than the usual soft limit of 1,024 under load.
namespace FileLimit {

// Raises the soft limit to the hard one; returns the soft limit in force afterwards.
long raiseToHard();

} // namespace FileLimit
