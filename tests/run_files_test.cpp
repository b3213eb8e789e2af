// The backends' record of the files a run has put in place, called
// directly: a replaced file counts only when the run put it there and it
// still stands, whatever the order in which thousands of files of nearby
// identities come and go. The record is one per process, so the whole
// story is one case.
#include "platform.h"
#include "platform_shared.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TFileIdentity File(uint64_t volume, uint64_t index) {
    TFileIdentity id;
    id.Volume = volume;
    id.Index = index;
    return id;
}

TEST(RunFiles, CountsOnlyTheRunsOwnFilesStillInPlace) {
    ASSERT_EQ(OutputsReplacedByRun(), 0u);
    // Inode numbers come in runs, on two devices; the record grows past its
    // first size many times.
    std::set<std::pair<uint64_t, uint64_t>> standing;
    uint64_t expected = 0;
    for (uint64_t i = 0; i < 20000; ++i) {
        const TFileIdentity placed = File(i % 2, 1000 + i);
        NoteCommittedOutput(nullptr, placed);
        standing.insert({placed.Volume, placed.Index});
    }
    // Every third file is replaced by a new one; every fifth replaced file
    // is "replaced" a second time, which no longer counts (it left the
    // record), and files that the run never wrote do not count either.
    for (uint64_t i = 0; i < 20000; i += 3) {
        const TFileIdentity old = File(i % 2, 1000 + i);
        const TFileIdentity placed = File(i % 2, 500000 + i);
        NoteCommittedOutput(&old, placed);
        ++expected;
        standing.erase({old.Volume, old.Index});
        standing.insert({placed.Volume, placed.Index});
        if (i % 5 == 0) {
            NoteCommittedOutput(&old, File(7, i));
            standing.insert({7, i});
        }
        const TFileIdentity stranger = File(3, 1000 + i);
        NoteCommittedOutput(&stranger, File(8, i));
        standing.insert({8, i});
    }
    EXPECT_EQ(OutputsReplacedByRun(), expected);
    // Every file still standing is found once: replacing each counts it.
    for (const auto& [volume, index] : standing) {
        const TFileIdentity old = File(volume, index);
        NoteCommittedOutput(&old, File(9, expected));
        ++expected;
    }
    EXPECT_EQ(OutputsReplacedByRun(), expected);
}

} // namespace
