// The program at the edges of its resources, end to end: a report many times
// the size of its output buffer, more packages, searches and output files
// than it may hold descriptors for, standard output on a terminal, and a
// package whose reads fail.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string Skip = "  Size is zero, skip.";
const std::string ExtractDone = "  Extract...done.";

// Descriptor limits, terminals and /proc are POSIX matters; Wine also needs
// many descriptors of its own.
#define POSIX_ONLY()                                                                               \
    if (WindowsBuild())                                                                            \
    GTEST_SKIP() << "a POSIX-only case"

std::string Numbered(const char* stem, size_t n) {
    char text[32];
    snprintf(text, sizeof text, "%s%04zu", stem, n);
    return text;
}

TBytes Payload(size_t size, uint8_t seed) {
    TBytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(seed + i * 7 + i / 5);
    return out;
}

// A music package holding `count` objects Obj0000.it, Obj0001.it, ... with
// the given payload each, and its lines after the report, the copies done.
struct TManyObjects {
    TBytes Package;
    std::string Lines;
    TFolder Files;
};

TManyObjects ManyObjects(size_t count, size_t payloadSize) {
    std::vector<TMusicObject> objects;
    for (size_t n = 0; n < count; ++n)
        objects.push_back({Numbered("Obj", n), Payload(payloadSize, static_cast<uint8_t>(n))});
    TPackageLayout layout;
    TManyObjects out;
    out.Package = BuildPackage(MusicPackageSpec(69, "it", objects), &layout);
    for (size_t n = 0; n < count; ++n) {
        std::string file = objects[n].Name + ".it";
        out.Lines +=
            Lines({Found(file, layout.SerialOffsets[n], static_cast<uint32_t>(payloadSize)),
                   payloadSize == 0 ? Skip : ExtractDone});
        if (payloadSize > 0)
            out.Files[file] = AsString(objects[n].Payload);
    }
    return out;
}

TRunResult RunChecked(const TScratch& dir, const std::vector<std::string>& args,
                      const TRunOptions& options = {}) {
    TRunResult r = RunTool(dir.Path, args, options);
    EXPECT_EQ(r.ExitStatus, 0);
    if (!UnderRunner()) {
        EXPECT_EQ(r.Stderr, "");
    }
    return r;
}

// What a case puts in its folder, its arguments, and what the run must print
// and leave there besides what it was given.
struct TSetup {
    TFolder Given;
    std::vector<std::string> Args;
    std::string Stdout;
    TFolder Made;
};

struct TLimitCase {
    const char* Name;
    std::function<TSetup()> Setup;
    bool PosixOnly;
    TRunOptions Options;
};

void RunCase(const TLimitCase& c) {
    SCOPED_TRACE(c.Name);
    if (c.PosixOnly && WindowsBuild())
        return;
    TSetup s = c.Setup();
    TScratch dir;
    for (const auto& [name, bytes] : s.Given)
        dir.Write(name, bytes);
    TRunResult r = RunChecked(dir, s.Args, c.Options);
    // A mismatch in a report of hundreds of kilobytes is shown where it
    // starts, not whole.
    size_t at = 0;
    while (at < r.Stdout.size() && at < s.Stdout.size() && r.Stdout[at] == s.Stdout[at])
        ++at;
    EXPECT_TRUE(r.Stdout == s.Stdout)
        << "got " << r.Stdout.size() << " bytes, expected " << s.Stdout.size()
        << "; they part at byte " << at << ", where the program printed \""
        << r.Stdout.substr(at, 120) << "\" instead of \"" << s.Stdout.substr(at, 120) << "\"";
    // What the run made replaces what was given under the same name.
    TFolder expected = s.Given;
    for (const auto& [name, bytes] : s.Made)
        expected[name] = bytes;
    EXPECT_TRUE(dir.Contents() == expected) << "the folder holds other files than expected";
}

// ---- A report many times the output buffer -------------------------------

// The report goes out in blocks of 64 KiB when standard output is a file or a
// pipe. Each case prints several times that, both from one package alone and
// from arguments alone (with no package to end), so the block that fills up
// in the middle of a line is met either way.
TEST(LargeReport, ComesOutWholeAndInOrder) {
    const TLimitCase cases[] = {
        {"one package of 4000 empty objects",
         [] {
             TManyObjects many = ManyObjects(4000, 0);
             return TSetup{{{"Many.umx", AsString(many.Package)}},
                           {"Many.umx"},
                           Banner() + FileHeader("Many.umx", many.Package.size()) +
                               Report(many.Package) + many.Lines,
                           {}};
         },
         false,
         {}},
        {"20000 arguments that match nothing",
         [] {
             std::vector<std::string> args(20000, "none");
             std::string out = Banner();
             for (size_t n = 0; n < args.size(); ++n)
                 out += Lines({"0 files found"});
             return TSetup{{}, args, out, {}};
         },
         // A Windows command line holds at most 32767 characters.
         true,
         {}},
    };
    for (const TLimitCase& c : cases)
        RunCase(c);
}

// ---- More descriptors than the program may hold at once ------------------

// Every package, search and output file is closed once done with: under a
// limit of 16 descriptors the program handles 40 of each in full. A leak
// shows as "Error open file.", "0 files found" or "Error create file."
// once the descriptors run out.
constexpr size_t Beyond = 40;

TRunOptions FewDescriptors(uint64_t fileSizeLimit = 0) {
    TRunOptions options;
    options.DescriptorLimit = 16;
    options.FileSizeLimit = fileSizeLimit;
    return options;
}

// Packages p0000.umx, p0001.umx, ... each with one object of `payloadSize`
// bytes named after its package, and the lines each prints up to its copy.
struct TManyPackages {
    TFolder Given;
    std::vector<std::string> Names;
    std::vector<std::string> Heads; // from the separator to the "Found" line
    std::vector<std::string> Files; // the object's file name
    std::vector<TBytes> Payloads;
};

TManyPackages ManyPackages(size_t payloadSize) {
    TManyPackages out;
    for (size_t n = 0; n < Beyond; ++n) {
        std::string object = Numbered("Tune", n);
        TBytes payload = Payload(payloadSize, static_cast<uint8_t>(n));
        TBytes package = BuildPackage(MusicPackageSpec(69, "it", {{object, payload}}));
        std::string name = Numbered("p", n) + ".umx";
        out.Given[name] = AsString(package);
        out.Names.push_back(name);
        out.Heads.push_back(FileHeader(name, package.size()) + Report(package) +
                            Lines({Found(object + ".it", 36, static_cast<uint32_t>(payloadSize))}));
        out.Files.push_back(object + ".it");
        out.Payloads.push_back(payload);
    }
    return out;
}

TEST(DescriptorLimit, EverythingOpenedIsClosedAgain) {
    POSIX_ONLY();
    const TLimitCase cases[] = {
        {"more packages than descriptors",
         [] {
             TManyPackages many = ManyPackages(0);
             std::string out = Banner();
             for (size_t n = 0; n < Beyond; ++n)
                 out += many.Heads[n] + Lines({Skip});
             return TSetup{many.Given, {"p*.umx"}, out, {}};
         },
         true, FewDescriptors()},
        // Each argument a mask, so that each is a search of the folder.
        {"more searches than descriptors",
         [] {
             TManyPackages many = ManyPackages(0);
             std::vector<std::string> args;
             std::string out = Banner();
             for (size_t n = 0; n < Beyond; ++n) {
                 args.push_back(many.Names[n].substr(0, 5) + "*");
                 out += many.Heads[n] + Lines({Skip});
             }
             return TSetup{many.Given, args, out, {}};
         },
         true, FewDescriptors()},
        {"more extracted objects than descriptors",
         [] {
             TManyObjects many = ManyObjects(Beyond, 10);
             return TSetup{{{"Many.umx", AsString(many.Package)}},
                           {"Many.umx"},
                           Banner() + FileHeader("Many.umx", many.Package.size()) +
                               Report(many.Package) + many.Lines,
                           many.Files};
         },
         true, FewDescriptors()},
        // Each output name holds a file already, which is opened to see
        // whether it is a package before it is replaced.
        {"more existing outputs than descriptors",
         [] {
             TManyPackages many = ManyPackages(10);
             std::string out = Banner();
             TFolder made;
             for (size_t n = 0; n < Beyond; ++n) {
                 many.Given[many.Files[n]] = "an older file";
                 made[many.Files[n]] = AsString(many.Payloads[n]);
                 out += many.Heads[n] + Lines({ExtractDone});
             }
             return TSetup{many.Given, {"p*.umx"}, out, made};
         },
         true, FewDescriptors()},
        // Each copy fails on the file-size limit and ends its package.
        {"more failed copies than descriptors",
         [] {
             TManyPackages many = ManyPackages(5000);
             std::string out = Banner();
             for (size_t n = 0; n < Beyond; ++n)
                 out += many.Heads[n] + "  Extract...\r\n" + Lines({"Error write file."});
             return TSetup{many.Given, {"p*.umx"}, out, {}};
         },
         true, FewDescriptors(1000)},
    };
    for (const TLimitCase& c : cases)
        RunCase(c);
}

// ---- Standard output on a terminal ---------------------------------------

// Whether the program `pid` has ended (or is about to be reaped).
bool Ended(int pid) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr)
        return true;
    char text[512];
    size_t got = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    std::string stat(text, got);
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

// Waits until the program `pid` is inside a write to its standard output and
// gives the bytes of that write, read from its memory. False when it ends
// first or 30 seconds pass.
bool PendingWrite(int pid, std::string& bytes) {
    std::string proc = "/proc/" + std::to_string(pid);
    for (int waited = 0; waited < 30000 && !Ended(pid); waited += 5) {
        long number = -1;
        unsigned long fd = 0, address = 0, count = 0;
        if (FILE* f = fopen((proc + "/syscall").c_str(), "r")) {
            if (fscanf(f, "%ld %lx %lx %lx", &number, &fd, &address, &count) != 4)
                number = -1;
            fclose(f);
        }
        if (number == SYS_write && fd == 1) {
            bytes.assign(count, '\0');
            int mem = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
            ssize_t got =
                mem < 0 ? -1 : pread(mem, bytes.data(), count, static_cast<off_t>(address));
            if (mem >= 0)
                close(mem);
            return got == static_cast<ssize_t>(count);
        }
        usleep(5000);
    }
    return false;
}

// One line, or a piece of one: no line end but at its very end.
bool OneLineAtMost(const std::string& bytes) {
    size_t end = bytes.find("\r\n");
    return end == std::string::npos || end + 2 == bytes.size();
}

// A terminal shows each line as soon as it is complete. The program starts
// with the terminal's output stopped (as after ^S), so its first write waits
// and can be looked at: it must be the banner alone, made before any package
// is touched. Output is then let go but not read: the program writes until
// the terminal holds no more and waits again, inside the second package's
// 250 KB of lines, each write still one line at most; by then the first
// package's lines are on the terminal and its file extracted, while the
// program has not finished.
TEST(Terminal, EachLineGoesOutAtOnce) {
    POSIX_ONLY();
    if (FILE* f = fopen("/proc/self/syscall", "r"))
        fclose(f);
    else
        GTEST_SKIP() << "no /proc/PID/syscall to look into a waiting program";
    TScratch dir;
    TBytes first = BuildPackage(MusicPackageSpec(69, "it", {{"First", Payload(100, 1)}}));
    TManyObjects many = ManyObjects(3000, 0);
    dir.Write("First.umx", first);
    dir.Write("Many.umx", many.Package);
    std::string firstLines = Banner() + FileHeader("First.umx", first.size()) + Report(first) +
                             Lines({Found("First.it", 36, 100), ExtractDone});
    std::string expected = firstLines + FileHeader("Many.umx", many.Package.size()) +
                           Report(many.Package) + many.Lines;
    TRunOptions options;
    options.Terminal = true;
    options.OutputStopped = true;
    TRunningTool tool = StartTool(dir.Path, {"First.umx", "Many.umx"}, options);

    std::string pending;
    EXPECT_TRUE(PendingWrite(tool.Pid, pending)) << "the program never wrote to the terminal";
    EXPECT_EQ(pending, Banner()) << "the first write to a terminal is not the banner alone";
    EXPECT_EQ(dir.Contents().count("First.it"), 0u);

    ResumeOutput(tool);
    EXPECT_TRUE(PendingWrite(tool.Pid, pending)) << "the terminal took the whole report at once";
    EXPECT_TRUE(OneLineAtMost(pending)) << "a write of " << pending.size() << " bytes";
    EXPECT_TRUE(WaitForStdout(tool, firstLines));
    EXPECT_FALSE(Ended(tool.Pid));
    EXPECT_EQ(dir.Contents()["First.it"], AsString(Payload(100, 1)));

    TRunResult r = FinishTool(tool);
    EXPECT_EQ(r.ExitStatus, 0);
    EXPECT_EQ(r.Stderr, "");
    EXPECT_TRUE(r.Stdout == expected) << "the report on the terminal differs";
}

// Waits for the traced program `pid` to stop. False when it has ended
// instead; it is then left to be waited for by FinishTool.
bool WaitForStop(int pid, int& status) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOWAIT | __WALL) != 0 ||
        info.si_code == CLD_EXITED || info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
        return false;
    return waitpid(pid, &status, __WALL) == pid && WIFSTOPPED(status);
}

// Takes hold of the program `pid` with ptrace and stops it; false when it
// cannot be traced here.
bool Seize(int pid) {
    int status = 0;
    return ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) == 0 &&
           ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) == 0 && WaitForStop(pid, status);
}

// Runs the seized program `pid` on and collects the bytes of each of its
// writes to standard output, until one holds `last`; then lets it go on
// untraced. False when it ends first or its memory cannot be read.
bool CollectWrites(int pid, const std::string& last, std::vector<std::string>& writes) {
    int passOn = 0; // a signal the program was about to get, handed on to it
    for (;;) {
        int status = 0;
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, passOn) != 0 || !WaitForStop(pid, status))
            return false;
        passOn = 0;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            // A stop for a signal is handed on; the stop of a seized
            // program (the interrupt, a stop of its group) is not a signal.
            if (status >> 16 != PTRACE_EVENT_STOP)
                passOn = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info call{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof call, &call) <= 0 ||
            call.op != PTRACE_SYSCALL_INFO_ENTRY || call.entry.nr != SYS_write ||
            call.entry.args[0] != 1)
            continue;
        std::string bytes(call.entry.args[2], '\0');
        int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t got = mem < 0 ? -1
                              : pread(mem, bytes.data(), bytes.size(),
                                      static_cast<off_t>(call.entry.args[1]));
        if (mem >= 0)
            close(mem);
        if (got != static_cast<ssize_t>(bytes.size()))
            return false;
        writes.push_back(bytes);
        if (bytes.find(last) != std::string::npos)
            return ptrace(PTRACE_DETACH, pid, nullptr, nullptr) == 0;
    }
}

// On a terminal each count line goes out in two halves: the count, alone, as
// soon as it is known, then the rest of the line. Every other line goes out
// whole, in one write. The program starts with the terminal's output
// stopped, so that it is taken hold of before it has written anything.
TEST(Terminal, CountLinesGoOutInTwoHalves) {
    POSIX_ONLY();
    TScratch dir;
    TBytes pkg = BuildPackage(MusicPackageSpec(69, "it", {{"Tune", {}}}));
    dir.Write("a.umx", pkg);
    std::vector<std::string> expected;
    std::string text = Banner() + FileHeader("a.umx", pkg.size()) + Report(pkg);
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
        // "Name count   : 5" alone, then ", Name Table offset  : 4296" CR LF.
        std::string line = text.substr(at, end + 2 - at);
        size_t half = line.find(" count ") == std::string::npos ? 0 : line.find(", ");
        if (half != 0)
            expected.push_back(line.substr(0, half));
        expected.push_back(line.substr(half));
    }

    TRunOptions options;
    options.Terminal = true;
    options.OutputStopped = true;
    TRunningTool tool = StartTool(dir.Path, {"a.umx"}, options);
    std::string pending;
    EXPECT_TRUE(PendingWrite(tool.Pid, pending)) << "the program never wrote to the terminal";
    bool seized = Seize(tool.Pid);
    ResumeOutput(tool);
    std::vector<std::string> writes;
    bool traced = seized && CollectWrites(tool.Pid, "Import Table offset", writes);
    TRunResult r = FinishTool(tool);
    EXPECT_EQ(r.Stdout, Banner() + FileHeader("a.umx", pkg.size()) + Report(pkg) +
                            Lines({Found("Tune.it", 36, 0), Skip}));
    if (!seized)
        GTEST_SKIP() << "the program cannot be traced here";
    EXPECT_TRUE(traced);
    EXPECT_EQ(writes, expected);
}

// On a terminal and on a pipe the bytes are the same, CR LF included.
TEST(Terminal, SameBytesAsOnAPipe) {
    POSIX_ONLY();
    TPackageLayout layout;
    TBytes two = BuildPackage(
        MusicPackageSpec(69, "it", {{"One", Payload(100, 1)}, {"Two", Payload(200, 2)}}), &layout);
    TBytes blocked = BuildPackage(MusicPackageSpec(69, "it", {{"sub", Payload(10, 3)}}));
    const std::string notPackage = "not a package at all, longer than a header";
    std::string expected = Banner() + FileHeader("a.umx", two.size()) + Report(two) +
                           Lines({Found("One.it", layout.SerialOffsets[0], 100), ExtractDone,
                                  Found("Two.it", layout.SerialOffsets[1], 200), ExtractDone}) +
                           FileHeader("b.umx", blocked.size()) + Report(blocked) +
                           Lines({Found("sub.it", 36, 10)}) + "  Extract...\r\n" +
                           Lines({"Error create file."}) + FileHeader("c.umx", notPackage.size()) +
                           Lines({"Unknown format or not Unreal Package.", "0 files found"});

    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "on a terminal" : "on a pipe");
        TScratch dir;
        dir.Write("a.umx", two);
        dir.Write("b.umx", blocked);
        dir.Write("c.umx", notPackage);
        dir.MakeDir("sub.it");
        TRunOptions options;
        options.Terminal = terminal;
        TRunResult r = RunChecked(dir, {"*.umx", "missing"}, options);
        EXPECT_EQ(r.Stdout, expected);
        EXPECT_EQ(dir.Contents().size(), 6u);
    }
}

// ---- A read that fails ---------------------------------------------------

// /proc/self/mem is a regular file whose read at offset 0 fails (nothing is
// mapped at address 0): the failure ends the package like a file that is too
// short, and is not tried again.
TEST(FailingRead, EndsAsAReadError) {
    POSIX_ONLY();
    TScratch dir;
    TRunResult r = RunChecked(dir, {"/proc/self/mem"});
    EXPECT_EQ(r.Stdout, Banner() + FileHeader("mem", 0) + Lines({"Error read file."}));
    EXPECT_TRUE(dir.Contents().empty());
}

} // namespace
