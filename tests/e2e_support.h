// Running the built program in a fresh scratch folder and reading back what
// it printed and what it left there.
//
// The program comes from BROVASK_PROGRAM; BROVASK_RUNNER, when set, is a
// command put before it (for example "wine" for the Windows build), so the
// same cases serve every build of the tool.
#pragma once

#include "package_builder.h"

#include <map>
#include <string>
#include <vector>

struct TRunResult {
    std::string Stdout;
    std::string Stderr;
    int ExitStatus = -1;    // -1 when the program did not exit normally
    int TermSignal = 0;     // the signal that ended it, if one did
    long PeakMemoryKiB = 0; // the child's peak resident memory (under a runner: the runner's)
};

// What a scratch folder holds: each entry's name and what it is. A regular
// file shows its bytes, a directory "<dir>", a symbolic link "-> target".
using TFolder = std::map<std::string, std::string>;

struct TScratch {
    std::string Path;
    TScratch();
    ~TScratch();
    TScratch(const TScratch&) = delete;
    TScratch& operator=(const TScratch&) = delete;

    std::string At(const std::string& name) const { return Path + "/" + name; }
    void Write(const std::string& name, const TBytes& bytes) const;
    void Write(const std::string& name, const std::string& text) const;
    void MakeDir(const std::string& name) const;
    // Makes `entries` in the folder, or in its subfolder `under`, each as
    // Contents shows it: "<dir>" a directory, "<special>" a FIFO, "-> x" a
    // symbolic link to x, anything else a regular file of those bytes.
    void Make(const TFolder& entries, const std::string& under = "") const;
    TFolder Contents(const std::string& subdir = "") const;
    // Everything in the folder and in the folders below it, by path
    // relative to it ("out/Tune.it"), each shown as Contents shows it.
    TFolder Tree() const;
};

// Limits put on the program's process before it starts; 0 leaves one as it
// is.
struct TRunOptions {
    // Caps the size of every file it writes, so that writes fail as on a
    // full disk. SIGXFSZ keeps its default action: the program must not die
    // of it.
    uint64_t FileSizeLimit = 0;
    uint64_t AddressSpaceLimit = 0; // RLIMIT_AS, in bytes
    uint64_t DescriptorLimit = 0;   // RLIMIT_NOFILE
    // Signals the program starts with ignored, as nohup or a shell's
    // background job leaves them; every other signal has its default action.
    std::vector<int> IgnoredSignals;
    // Standard output is a pseudo-terminal instead of a pipe, set raw so that
    // the bytes arrive exactly as written (no CR put before an LF). With
    // OutputStopped its output starts suspended, as after ^S, until
    // ResumeOutput: the program's first write waits.
    bool Terminal = false;
    bool OutputStopped = false;
    // Standard input is closed, as some schedulers start a program, instead
    // of reading from /dev/null: the first descriptor the program opens is 0.
    bool InputClosed = false;
};

// Runs the program with `args` in `dir` as its current directory.
TRunResult RunTool(const std::string& dir, const std::vector<std::string>& args,
                   const TRunOptions& options = {});

// RunTool for a damaged or hostile package: checks what every such run
// must give, a normal exit with status 0 and nothing on standard error,
// and that large counts turned into no long loop (2 s natively, 30 s under
// a runner) and no large allocation (64 MiB, natively: under a runner the
// memory is the runner's). The memory bound also holds what the test
// process had resident when it forked, a few MiB; the tool alone takes
// about 3 MiB (8 to 14 under the sanitizers).
TRunResult RunBounded(const std::string& dir, const std::vector<std::string>& args);

// The same in two steps, for cases that act on the program while it runs
// (send it a signal, say): StartTool starts it, WaitForStdout reads its
// output until `text` has appeared (false if it exits or the time runs out
// first), FinishTool reads the rest and waits for it to end.
struct TRunningTool {
    int Pid = -1;
    int Out = -1;
    int Err = -1;
    int TerminalSide = -1; // the program's side of the terminal, held while output is stopped
    TRunResult Result;
};
TRunningTool StartTool(const std::string& dir, const std::vector<std::string>& args,
                       const TRunOptions& options = {});
bool WaitForStdout(TRunningTool& tool, const std::string& text, int timeoutMs = 30000);
TRunResult FinishTool(TRunningTool& tool);

// Lets a program started with OutputStopped write again.
void ResumeOutput(TRunningTool& tool);

// True when the program runs under a runner (another platform's build).
bool UnderRunner();

// True when the program is the Windows build (its file name ends in ".exe",
// and it runs under Wine): the directory search and the file names then
// follow Windows rules, and the cases that differ there say so.
bool WindowsBuild();

// The lines, each ended by CR LF.
std::string Lines(const std::vector<std::string>& lines);

// The banner line with its line end.
std::string Banner();

// FNV-1a over every file of `files` in name order: its name, a zero byte,
// its bytes; the real packages' tests hold the digests of what they write.
uint64_t FilesDigest(const TFolder& files);

// How many times `what` stands in `text`, overlapping ones included.
size_t Count(const std::string& text, const std::string& what);

// The last line of a run with -s or -p whose later objects replaced `count`
// of the run's own files, with its line end.
std::string ReplacedLine(uint64_t count);

// What --help prints after the banner: the usage line and one line per
// option.
std::string Help();

// The separator and file lines for one entry.
std::string FileHeader(const std::string& name, uint64_t size);

// The "Found" line of a music object, and of a sound: the file's name, the
// object's offset as "0x%.4X" renders it, and the data's size.
std::string Found(const std::string& file, uint32_t offset, uint32_t size);
std::string SoundFound(const std::string& file, uint32_t offset, uint32_t size);

// The report lines of a package built from `bytes`.
std::string Report(const TBytes& bytes);

std::string AsString(const TBytes& bytes);
