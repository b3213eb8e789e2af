/*
 * Helpers for end-to-end tests that start the built program as a child process in a fresh
 * temporary folder and collect what it prints and what it leaves behind. TScratch makes the
 * folder, fills it with files, folders, FIFOs and links, reads it back as a name-to-content map,
 * and removes it when destroyed. StartTool forks and execs the program, behind the runner command
 * if there is one, with the chosen limits, signal actions and output descriptors. WaitForStdout
 * and FinishTool drain its pipes until it exits, and RunTool and RunBounded chain the two. The
 * remaining functions build the exact text the program is expected to print, for comparison with
 * Stdout.
 */
#include "e2e_support.h"

#include "remove_tree.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// An unset variable and an empty one both give "", so callers treat them alike.
std::string Env(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

// Reads the whole file in 64 KiB chunks; a file that cannot be opened reads as empty, just like an
// empty file.
std::string ReadAll(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    char buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, got);
    fclose(f);
    return out;
}

// Splits on spaces only and drops empty words, so "a  b " gives {"a", "b"} and an empty runner
// variable gives no words; tabs and quotes get no special treatment.
std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

// A pseudo-terminal in raw mode: `reader` is the side the test reads,
// `writer` the one that becomes the program's standard output.
void OpenTerminal(int& reader, int& writer, bool stopped) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal;
    // grantpt and unlockpt must succeed before the program's side can be opened by name.
    reader = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (reader < 0 || grantpt(reader) != 0 || unlockpt(reader) != 0)
        throw std::runtime_error("no pseudo-terminal");
    writer = open(ptsname(reader), O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios mode;
    if (writer < 0 || tcgetattr(writer, &mode) != 0)
        throw std::runtime_error("cannot open the pseudo-terminal");
    // Raw mode is set on the program's side, and TCOOFF there suspends output so that the
    // program's first write blocks until ResumeOutput sends TCOON.
    cfmakeraw(&mode);
    if (tcsetattr(writer, TCSANOW, &mode) != 0 || (stopped && tcflow(writer, TCOOFF) != 0))
        throw std::runtime_error("cannot set up the pseudo-terminal");
}

} // namespace

// mkdtemp rewrites the X characters in place and needs a writable, NUL-terminated buffer, so the
// template goes through a char vector and the result is copied back.
TScratch::TScratch() {
    std::string base = Env("TMPDIR");
    if (base.empty())
        base = "/tmp";
    std::string templ = base + "/brovask-e2e-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    Path = buf.data();
}

// Removes the folder with everything the test and the program made in it.
TScratch::~TScratch() {
    RemoveTree(Path);
}

// Creates or truncates the file; an empty byte vector leaves an empty file without calling fwrite.
void TScratch::Write(const std::string& name, const TBytes& bytes) const {
    FILE* f = fopen(At(name).c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + name);
    if (!bytes.empty())
        fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

void TScratch::Write(const std::string& name, const std::string& text) const {
    Write(name, TBytes(text.begin(), text.end()));
}

void TScratch::MakeDir(const std::string& name) const {
    mkdir(At(name).c_str(), 0755);
}

// A name may hold slashes, and a map sorts "d" before "d/x", so a folder listed in the same map is
// made before what goes in it.
void TScratch::Make(const TFolder& entries, const std::string& under) const {
    for (const auto& [name, what] : entries) {
        const std::string path = under.empty() ? name : under + "/" + name;
        // A failed ASSERT_EQ returns from Make at once, leaving later entries unmade, and prints
        // the failing path with its message.
        if (what == "<dir>")
            MakeDir(path);
        else if (what == "<special>")
            ASSERT_EQ(mkfifo(At(path).c_str(), 0644), 0) << path;
        else if (what.rfind("-> ", 0) == 0)
            ASSERT_EQ(symlink(what.substr(3).c_str(), At(path).c_str()), 0) << path;
        else
            Write(path, what);
    }
}

// Lists one level only, using lstat so that a link shows as a link, not as its target; an entry
// that vanishes between readdir and lstat is skipped, and a missing folder gives an empty map.
TFolder TScratch::Contents(const std::string& subdir) const {
    TFolder out;
    std::string dir = subdir.empty() ? Path : At(subdir);
    DIR* d = opendir(dir.c_str());
    if (!d)
        return out;
    while (struct dirent* de = readdir(d)) {
        std::string name = de->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = readlink(path.c_str(), target, sizeof target);
            // readlink does not end the buffer with a NUL, so only the n bytes it returned are
            // used; a failed readlink shows as "-> ".
            out[name] = "-> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            out[name] = "<dir>";
        } else if (S_ISREG(st.st_mode)) {
            out[name] = ReadAll(path);
        } else {
            out[name] = "<special>";
        }
    }
    closedir(d);
    return out;
}

// Walks depth-first with a stack of relative paths, starting from the folder itself: "out" as
// "<dir>" pushes "out", whose entries are then stored as "out/…". Links to folders are never
// followed, since Contents reports them as links.
TFolder TScratch::Tree() const {
    TFolder out;
    std::vector<std::string> pending = {""};
    while (!pending.empty()) {
        const std::string subdir = pending.back();
        pending.pop_back();
        for (const auto& [name, what] : Contents(subdir)) {
            const std::string path = subdir.empty() ? name : subdir + "/" + name;
            out[path] = what;
            if (what == "<dir>")
                pending.push_back(path);
        }
    }
    return out;
}

// Any non-empty value counts.
bool UnderRunner() {
    return !Env("BROVASK_RUNNER").empty();
}

// Compares the last four characters without regard to case, so "tool.EXE" counts; a name shorter
// than four characters never does.
bool WindowsBuild() {
    std::string program = Env("BROVASK_PROGRAM");
    if (program.size() < 4)
        return false;
    std::string suffix = program.substr(program.size() - 4);
    for (char& c : suffix)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return suffix == ".exe";
}

TRunningTool StartTool(const std::string& dir, const std::vector<std::string>& args,
                       const TRunOptions& options) {
    std::string program = Env("BROVASK_PROGRAM");
    if (program.empty())
        throw std::runtime_error("BROVASK_PROGRAM is not set");
    // The runner's words come first, so with the runner "wine" argv becomes {"wine", program,
    // args...}, and execvp searches PATH for the runner.
    std::vector<std::string> argv = SplitWords(Env("BROVASK_RUNNER"));
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());

    // In each pair, index 0 is read by the test and index 1 becomes the child's descriptor 1 or 2.
    int out[2], err[2];
    if (options.Terminal)
        OpenTerminal(out[0], out[1], options.OutputStopped);
    else if (pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    if (pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    // In the child, every failure ends in _exit(127), so the forked copy of the test runs no
    // destructors or exit handlers.
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        // A zero value leaves that limit as inherited; otherwise the soft and hard limits are both
        // set, so the program cannot raise it again.
        auto limit = [](int resource, uint64_t value) {
            if (value != 0) {
                struct rlimit l = {value, value};
                setrlimit(resource, &l);
            }
        };
        limit(RLIMIT_FSIZE, options.FileSizeLimit);
        limit(RLIMIT_AS, options.AddressSpaceLimit);
        // The program meets every signal as a shell would start it, whatever
        // the test process inherited: default actions, nothing blocked. A
        // write past the file-size limit, a closed pipe and an interruption
        // are the program's own to cope with. A SIGQUIT leaves no core file.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ})
            signal(sig, SIG_DFL);
        for (int sig : options.IgnoredSignals)
            signal(sig, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        // dup2 copies /dev/null onto 0 first, so with InputClosed the later close frees descriptor
        // 0, while the original devnull descriptor goes with closefrom(3).
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        if (options.InputClosed)
            close(0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // Nothing of the test process stays open in the program, so that a
        // descriptor limit counts the program's own descriptors alone.
        closefrom(3);
        // Set only after everything above 2 is closed: with 0 to 2 open and a limit of 4, the
        // program can open exactly one more descriptor.
        limit(RLIMIT_NOFILE, options.DescriptorLimit);
        // execvp needs mutable char pointers ending in a null pointer; they point into argv, which
        // lives until exec replaces the process.
        std::vector<char*> cargs;
        for (std::string& a : argv)
            cargs.push_back(a.data());
        cargs.push_back(nullptr);
        execvp(cargs[0], cargs.data());
        _exit(127);
    }
    TRunningTool tool;
    // With a stopped terminal, the test keeps its copy of the program's side, because ResumeOutput
    // needs a descriptor to send TCOON on. Otherwise the parent's write ends are closed, so that
    // reads see end-of-file once the child and its descendants close theirs.
    if (options.Terminal && options.OutputStopped)
        tool.TerminalSide = out[1];
    else
        close(out[1]);
    close(err[1]);
    tool.Pid = pid;
    tool.Out = out[0];
    tool.Err = err[0];
    return tool;
}

namespace {

// Reads what is there on the tool's pipes for up to `waitMs`; closes a pipe
// at its end.
void Pump(TRunningTool& tool, int waitMs) {
    // poll ignores entries whose descriptor is -1, so a pipe that is already closed is skipped. A
    // timeout or a poll error returns without reading.
    struct pollfd fds[2] = {{tool.Out, POLLIN, 0}, {tool.Err, POLLIN, 0}};
    if (poll(fds, 2, waitMs) <= 0)
        return;
    for (int i = 0; i < 2; ++i) {
        int& fd = i == 0 ? tool.Out : tool.Err;
        // POLLHUP and POLLERR are included so that end-of-file and errors reach the read below,
        // which then closes the pipe. Each ready pipe gets one read per call, so callers loop.
        if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            (i == 0 ? tool.Result.Stdout : tool.Result.Stderr).append(buf, static_cast<size_t>(n));
        else if (!(n < 0 && errno == EINTR)) {
            close(fd);
            fd = -1;
        }
    }
}

} // namespace

bool WaitForStdout(TRunningTool& tool, const std::string& text, int timeoutMs) {
    // Time is taken from the clock: a read that finds output at once takes
    // no time at all, so counting the reads would end the wait early.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (tool.Result.Stdout.find(text) != std::string::npos)
            return true;
        // Out becomes -1 once Pump sees end-of-file, after which no more output can arrive.
        if (tool.Out < 0)
            return false;
        Pump(tool, 20);
    }
    // One last look, for text that arrived in the final Pump before the deadline.
    return tool.Result.Stdout.find(text) != std::string::npos;
}

void ResumeOutput(TRunningTool& tool) {
    // Does nothing unless StartTool kept the program's side, which happens only with Terminal and
    // OutputStopped; a second call also does nothing.
    if (tool.TerminalSide < 0)
        return;
    tcflow(tool.TerminalSide, TCOON);
    // Once the program's side is closed here, the test's reads end when the
    // program has exited.
    close(tool.TerminalSide);
    tool.TerminalSide = -1;
}

TRunResult FinishTool(TRunningTool& tool) {
    ResumeOutput(tool);
    // The run ends when the program exits, not when its output pipes close:
    // a runner may leave helpers behind that hold them open for seconds
    // (Wine's server does). Whatever the program wrote is in the pipes by
    // the time it has exited, and is drained then.
    int status = 0;
    struct rusage usage {};
    // A program that hangs is killed after this long, by the clock, and fails
    // its case.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        // Pump waits up to 50 ms for output; once both pipes are closed, a 20 ms sleep takes its
        // place, so the exit status is checked at least every 50 ms.
        if (tool.Out >= 0 || tool.Err >= 0)
            Pump(tool, 50);
        else
            usleep(20 * 1000);
        if (wait4(tool.Pid, &status, WNOHANG, &usage) == tool.Pid)
            break;
        if (std::chrono::steady_clock::now() >= end) {
            kill(tool.Pid, SIGKILL);
            // A blocking wait reaps the killed child, and status then reports SIGKILL.
            wait4(tool.Pid, &status, 0, &usage);
            break;
        }
    }
    for (int* fd : {&tool.Out, &tool.Err}) {
        if (*fd < 0)
            continue;
        // Non-blocking, so draining stops when the pipe is empty even if a leftover helper still
        // holds its write end.
        fcntl(*fd, F_SETFL, fcntl(*fd, F_GETFL) | O_NONBLOCK);
        char buf[65536];
        ssize_t n;
        while ((n = read(*fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                (fd == &tool.Out ? tool.Result.Stdout : tool.Result.Stderr)
                    .append(buf, static_cast<size_t>(n));
        close(*fd);
        *fd = -1;
    }
    // A program killed by a signal gets ExitStatus -1 and its TermSignal; a normal exit gets
    // TermSignal 0.
    tool.Result.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    tool.Result.TermSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    tool.Result.PeakMemoryKiB = usage.ru_maxrss; // Linux counts it in KiB
    tool.Pid = -1;
    return tool.Result;
}

TRunResult RunTool(const std::string& dir, const std::vector<std::string>& args,
                   const TRunOptions& options) {
    TRunningTool tool = StartTool(dir, args, options);
    return FinishTool(tool);
}

TRunResult RunBounded(const std::string& dir, const std::vector<std::string>& args) {
    // 64 * 1024 KiB is 64 MiB, compared with ru_maxrss, which is also in KiB.
    constexpr long memoryBoundKiB = 64 * 1024;
    // The time covers start to exit, including the final draining of the pipes.
    auto start = std::chrono::steady_clock::now();
    TRunResult r = RunTool(dir, args);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // EXPECT rather than ASSERT, so every check is reported and the result is still returned for
    // further checks.
    EXPECT_EQ(r.ExitStatus, 0);
    EXPECT_EQ(r.Stderr, "");
    EXPECT_LT(took.count(), UnderRunner() ? 30.0 : 2.0);
    if (!UnderRunner()) {
        EXPECT_LT(r.PeakMemoryKiB, memoryBoundKiB);
    }
    return r;
}

// {"a", "b"} gives "a\r\nb\r\n"; an empty list gives "".
std::string Lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += line + "\r\n";
    return out;
}

std::string Banner() {
    return Lines({"Tessaril v1.0 by the Tessaril developers [https://tessaril.example.org/]"});
}

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    // Searching again from at + 1 counts overlaps: "aa" in "aaa" gives 2. An empty `what` matches
    // at every position, giving text.size() + 1.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// The zero byte after each name keeps name "ab" with bytes "c" apart from name "a" with bytes
// "bc"; the map's iteration gives the name order.
uint64_t FilesDigest(const TFolder& files) {
    uint64_t hash = 0xCBF29CE484222325u;
    auto add = [&](uint8_t byte) {
        hash ^= byte;
        hash *= 0x100000001B3u;
    };
    for (const auto& [name, bytes] : files) {
        for (char c : name)
            add(static_cast<uint8_t>(c));
        add(0);
        for (char c : bytes)
            add(static_cast<uint8_t>(c));
    }
    return hash;
}

std::string ReplacedLine(uint64_t count) {
    // The count is printed in decimal: 3 gives "...: 3\r\n".
    return "Files of this run replaced by later objects of the same name: " +
           std::to_string(count) + "\r\n";
}

std::string Help() {
    return Lines({
        "Usage: Brovask.exe <filename or filemask> - extract files from package",
        "  -d DIR            write the extracted files into the folder DIR, made if missing",
        "  -s, --sounds      also extract the sounds of packages that hold no music",
        "  -p, --by-package  put each package's files into a folder named after the package",
        "  -h, --help        print this help and exit",
        "  --version         print the version line and exit",
        "  --                end the options: every later argument is a file name or mask",
    });
}

namespace {

std::string FoundLine(const char* kind, const std::string& file, uint32_t offset, uint32_t size) {
    char hex[16];
    // "%.4X" pads to at least four uppercase hex digits: 0x2A renders as "0x002A" and 0x12345 as
    // "0x12345". Sixteen bytes hold "0x", eight digits and the NUL.
    snprintf(hex, sizeof hex, "0x%.4X", offset);
    return std::string("Found \"") + kind + "\" object: \"" + file + "\" (Offset: " + hex +
           ", Size: " + std::to_string(size) + " bytes)";
}

} // namespace

std::string Found(const std::string& file, uint32_t offset, uint32_t size) {
    return FoundLine("Music", file, offset, size);
}

std::string SoundFound(const std::string& file, uint32_t offset, uint32_t size) {
    return FoundLine("Sound", file, offset, size);
}

std::string FileHeader(const std::string& name, uint64_t size) {
    return Lines({"==============================================",
                  "File: \"" + name + "\", Size: " + std::to_string(size) + " bytes"});
}

std::string Report(const TBytes& b) {
    // Bytes 4 and 5 are read as a little-endian 16-bit value, so b must hold at least six bytes;
    // the flags, counts and offsets come through GetU32 at offsets 8 to 32.
    uint32_t version = static_cast<uint32_t>(b[4] | b[5] << 8);
    uint32_t flags = GetU32(b, 8);
    std::vector<std::string> lines = {"Package ver.  : " + std::to_string(version),
                                      "Package flags :"};
    const std::pair<uint32_t, const char*> texts[] = {
        {0x0001, "Allow downloading package"},
        {0x0002, "Purely optional for clients"},
        {0x0004, "Only needed on the server side"},
        {0x0008, "Loaded from linker with broken import links"},
        {0x0010, "Not trusted"},
        {0x8000, "Client needs to download this package"},
    };
    // Flags are listed in table order, one line per set bit, and bits outside the table print
    // nothing: flags 0x8011 give three lines.
    for (const auto& [bit, text] : texts)
        if (flags & bit)
            lines.push_back(std::string("  ") + text);
    lines.push_back("Name count   : " + std::to_string(GetU32(b, 12)) +
                    ", Name Table offset  : " + std::to_string(GetU32(b, 16)));
    lines.push_back("Export count : " + std::to_string(GetU32(b, 20)) +
                    ", Export Table offset: " + std::to_string(GetU32(b, 24)));
    lines.push_back("Import count : " + std::to_string(GetU32(b, 28)) +
                    ", Import Table offset: " + std::to_string(GetU32(b, 32)));
    return Lines(lines);
}

std::string AsString(const TBytes& bytes) {
    // Copies every byte unchanged, zero bytes included.
    return std::string(bytes.begin(), bytes.end());
}
