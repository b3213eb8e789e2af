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
