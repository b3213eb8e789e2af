// The list of matches behind a directory search, shared by the platform
// backends. Each backend's StartSearch reads the directory listing its own
// way and fills the list; handing out the matches and ending the search are
// the same everywhere (dir_search.cpp).
#pragma once

#include "platform.h"

#include <string>
#include <vector>

struct TDirSearch {
    std::vector<TSearchEntry> Matches;
    size_t Next = 0;
};

// Delivers the first match of a freshly filled search into `entry` and
// returns the search; when the list is empty, ends the search and returns
// nullptr, as StartSearch does when nothing matches.
TDirSearch* FirstMatch(TDirSearch* search, TSearchEntry& entry);

// Whether `name` matches the name pattern `pattern`: "*" stands for any run
// of bytes, "?" for exactly one, every other byte for itself, case and all.
// The POSIX and the web backends match names so.
bool WildcardMatch(const std::string& pattern, const std::string& name);
