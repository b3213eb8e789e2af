// The pieces that the platform backends share: the temporary files' names,
// the look at a file under an output name, the plain buffered copy and the
// Windows device names.
#include "platform_shared.h"

#include "UTypes.h"

#include <cstdio>
#include <memory>
#include <new>

bool NextTempName(char (&name)[TempNameSize], unsigned long processId, const char* kind) {
    static unsigned serial = 0;
    const int length =
        snprintf(name, sizeof name, ".Brovask-%lu-%s%u.tmp", processId, kind, serial++);
    return length >= 0 && static_cast<size_t>(length) < sizeof name;
}

bool BeginsWithPackageSignature(TOsFile file) {
    uint8_t head[4];
    if (ReadOsFileAt(file, 0, head, sizeof head) != sizeof head)
        return false;
    const uint32_t signature =
        static_cast<uint32_t>(head[0]) | static_cast<uint32_t>(head[1]) << 8 |
        static_cast<uint32_t>(head[2]) << 16 | static_cast<uint32_t>(head[3]) << 24;
    return IsPackageSignature(signature);
}

TDataCopy CopyThroughBuffer(TOsFile source, uint64_t offset, size_t count, TOsFile target) {
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[count]);
    if (!data)
        return TDataCopy::NoMemory;
    if (ReadOsFileAt(source, offset, data.get(), count) != count)
        return TDataCopy::ReadFailed;
    if (WriteOsFile(target, data.get(), count) != count)
        return TDataCopy::WriteFailed;
    return TDataCopy::Done;
}

namespace {

char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

bool IsDeviceName(const std::string& name) {
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (char& c : base)
        c = UpperAscii(c);
    static const char* const plain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : plain)
        if (base == device)
            return true;
    if (base.size() != 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0))
        return false;
    const auto digit = static_cast<unsigned char>(base[3]);
    return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

bool ConsoleWindowIsOwn(unsigned long attachedProcesses, bool inputIsConsole,
                        bool outputIsConsole) {
    return attachedProcesses == 1 && inputIsConsole && outputIsConsole;
}

namespace {

// The files that this run has put in place and that still stand under an
// output name, by identity: a hash table with linear probing, whose size is
// a power of two kept at least twice the count, so that a probe always
// meets an empty slot. It grows with the run's own outputs and shrinks by
// the ones they replace, never with anything a package claims.
struct TIdentitySlot {
    TFileIdentity Id;
    bool Used = false;
};

struct TRunFiles {
    std::unique_ptr<TIdentitySlot[]> Slots;
    size_t Capacity = 0;
    size_t Count = 0;
};

TRunFiles RunFiles;
uint64_t ReplacedOutputs = 0;
bool Counting = false;

constexpr size_t FirstCapacity = 64;

bool SameFile(const TFileIdentity& a, const TFileIdentity& b) {
    return a.Volume == b.Volume && a.Index == b.Index;
}

// The slot where the search for `id` starts: inode numbers come in runs,
// so they are mixed first.
size_t HomeSlot(const TFileIdentity& id, size_t capacity) {
    uint64_t h = id.Index ^ (id.Volume * 0x9E3779B97F4A7C15u);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9u;
    h ^= h >> 29;
    return static_cast<size_t>(h) & (capacity - 1);
}

// The slot that holds `id`, or the empty one where it would go.
size_t FindSlot(const TRunFiles& files, const TFileIdentity& id) {
    size_t at = HomeSlot(id, files.Capacity);
    while (files.Slots[at].Used && !SameFile(files.Slots[at].Id, id))
        at = (at + 1) & (files.Capacity - 1);
    return at;
}

bool HoldsFile(const TRunFiles& files, const TFileIdentity& id) {
    return files.Capacity != 0 && files.Slots[FindSlot(files, id)].Used;
}

// Takes `id` out, and moves the entries after it that its slot kept from
// their home back, so that every probe still finds them.
void RemoveFile(TRunFiles& files, const TFileIdentity& id) {
    if (files.Capacity == 0)
        return;
    const size_t mask = files.Capacity - 1;
    size_t hole = FindSlot(files, id);
    if (!files.Slots[hole].Used)
        return;
    files.Slots[hole].Used = false;
    --files.Count;
    for (size_t at = (hole + 1) & mask; files.Slots[at].Used; at = (at + 1) & mask) {
        const size_t home = HomeSlot(files.Slots[at].Id, files.Capacity);
        // The entry may move into the hole unless its home lies after the
        // hole, up to and including its own slot (cyclically).
        const bool homeAfterHole = ((home - hole - 1) & mask) < ((at - hole) & mask);
        if (homeAfterHole)
            continue;
        files.Slots[hole] = files.Slots[at];
        files.Slots[at].Used = false;
        hole = at;
    }
}

// A table of twice the capacity, with every entry moved over. False when
// its memory cannot be had; the table stays as it was.
bool GrowFiles(TRunFiles& files) {
    const size_t capacity = files.Capacity == 0 ? FirstCapacity : files.Capacity * 2;
    if (capacity <= files.Capacity)
        return false;
    std::unique_ptr<TIdentitySlot[]> slots(new (std::nothrow) TIdentitySlot[capacity]);
    if (!slots)
        return false;
    TRunFiles grown;
    grown.Slots = std::move(slots);
    grown.Capacity = capacity;
    for (size_t i = 0; i < files.Capacity; ++i) {
        if (files.Slots[i].Used) {
            grown.Slots[FindSlot(grown, files.Slots[i].Id)] = files.Slots[i];
            ++grown.Count;
        }
    }
    files = std::move(grown);
    return true;
}

// Adds `id`. Where the table cannot grow, a file is left out rather than
// the table filled: the count of replaced outputs may then be too low (a
// lower bound), never too high, and the run goes on.
void AddFile(TRunFiles& files, const TFileIdentity& id) {
    if (HoldsFile(files, id))
        return;
    if ((files.Count + 1) * 2 > files.Capacity && !GrowFiles(files))
        return;
    TIdentitySlot& slot = files.Slots[FindSlot(files, id)];
    slot.Id = id;
    slot.Used = true;
    ++files.Count;
}

} // namespace

void CountOutputsReplacedByRun() {
    Counting = true;
}

bool CountingReplacedOutputs() {
    return Counting;
}

void NoteCommittedOutput(const TFileIdentity* replaced, const TFileIdentity& placed) {
    if (replaced != nullptr && HoldsFile(RunFiles, *replaced)) {
        ++ReplacedOutputs;
        RemoveFile(RunFiles, *replaced);
    }
    AddFile(RunFiles, placed);
}

void CountReplacedOutput() {
    ++ReplacedOutputs;
}

uint64_t OutputsReplacedByRun() {
    return ReplacedOutputs;
}
