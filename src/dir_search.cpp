// Handing out the matches that a backend's StartSearch listed. The whole
// listing is taken when the search starts, so that the files the tool itself
// writes into the directory (its temporary files and the music it extracts)
// never turn up as matches later in the same run.
#include "dir_search.h"

TDirSearch* FirstMatch(TDirSearch* search, TSearchEntry& entry) {
    if (!NextEntry(search, entry)) {
        EndSearch(search);
        return nullptr;
    }
    return search;
}

bool NextEntry(TDirSearch* search, TSearchEntry& entry) {
    if (search->Next >= search->Matches.size())
        return false;
    entry = search->Matches[search->Next++];
    return true;
}

void EndSearch(TDirSearch* search) {
    delete search;
}

// "*" matches any run of bytes, "?" exactly one, everything else itself.
// Backtracks only to the last "*", so the cost stays within
// length(name) * length(pattern) however many stars the pattern holds.
bool WildcardMatch(const std::string& pattern, const std::string& name) {
    size_t p = 0, n = 0;
    size_t starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}
