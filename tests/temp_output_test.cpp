// The temporary file behind an output, where the unnamed kind (O_TMPFILE)
// is refused. The test is linked with the open of the platform layer
// wrapped (-Wl,--wrap=openat), so that an O_TMPFILE open can be made to
// fail with a chosen error on a file system that has unnamed files: the
// errors by which a file system says it has none must lead to a named
// temporary file in the output folder; any other error is a file that
// cannot be made, with nothing left behind.
#include "platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The error an O_TMPFILE open fails with; 0 lets it through.
int RefuseUnnamedWith = 0;

} // namespace

extern "C" {
int __real_openat(int dir, const char* path, int flags,
                  ...); // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

int __wrap_openat(int dir, const char* path, int flags,
                  ...) { // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, unsigned));
        va_end(args);
    }
    if ((flags & O_TMPFILE) == O_TMPFILE && RefuseUnnamedWith != 0) {
        errno = RefuseUnnamedWith;
        return -1;
    }
    return __real_openat(dir, path, flags, mode);
}
}

namespace {

std::map<std::string, std::string> Files(const std::string& dir) {
    std::map<std::string, std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* de = readdir(d)) {
            std::string name = de->d_name;
            if (name == "." || name == "..")
                continue;
            std::ifstream in(dir + "/" + name, std::ios::binary);
            out[name] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        closedir(d);
    }
    return out;
}

// What a child process that makes one output in `dir` saw, as bits of its
// exit status.
enum : int {
    Created = 1,      // CreateTempOutput succeeded
    Named = 2,        // ... with a named file, there in the folder
    Committed = 4,    // the file took its output name
    NothingLeft = 8,  // after a failed create the folder was empty
    FolderTaken = 16, // SetOutputFolder succeeded
};

// Makes the output file "Tune.it" holding "tune" in `dir`, in a child
// process of its own (the backend remembers that unnamed files are
// refused), with the O_TMPFILE open failing with `error`.
int MakeOutput(const std::string& dir, int error) {
    pid_t pid = fork();
    if (pid == 0) {
        int seen = 0;
        if (SetOutputFolder(dir) == TOutputFolder::Ready)
            seen |= FolderTaken;
        RefuseUnnamedWith = error;
        TTempOutput temp;
        if (CreateTempOutput(temp)) {
            seen |= Created;
            if (!temp.Name.empty() && Files(dir).count(temp.Name) == 1)
                seen |= Named;
            if (WriteOsFile(temp.Handle, "tune", 4) == 4 && CommitTempOutput(temp, "Tune.it"))
                seen |= Committed;
        } else if (Files(dir).empty()) {
            seen |= NothingLeft;
        }
        _exit(seen);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(TempOutput, UnnamedFilesRefusedFallBackToANamedOneAndOtherErrorsFail) {
    struct {
        int Error;
        const char* Name;
        int Seen;
    } const cases[] = {
        // Unnamed files work: the file has no name until it is complete.
        {0, "none", FolderTaken | Created | Committed},
        // A file system without them says so in one of these ways (an old
        // kernel takes the flag for O_DIRECTORY): a named file serves.
        {EOPNOTSUPP, "EOPNOTSUPP", FolderTaken | Created | Named | Committed},
        {EISDIR, "EISDIR", FolderTaken | Created | Named | Committed},
        {EINVAL, "EINVAL", FolderTaken | Created | Named | Committed},
        // Anything else would fail a named file alike, or must not be
        // got round: the file cannot be made.
        {ENOENT, "ENOENT", FolderTaken | NothingLeft},
        {EACCES, "EACCES", FolderTaken | NothingLeft},
        {EROFS, "EROFS", FolderTaken | NothingLeft},
        {ENOSPC, "ENOSPC", FolderTaken | NothingLeft},
        {EMFILE, "EMFILE", FolderTaken | NothingLeft},
    };
    for (const auto& c : cases) {
        char path[] = "/tmp/brovask-temp-XXXXXX";
        ASSERT_NE(mkdtemp(path), nullptr);
        const std::string dir = path;
        EXPECT_EQ(MakeOutput(dir, c.Error), c.Seen) << c.Name;
        const std::map<std::string, std::string> expected =
            (c.Seen & Committed) != 0 ? std::map<std::string, std::string>{{"Tune.it", "tune"}}
                                      : std::map<std::string, std::string>{};
        EXPECT_EQ(Files(dir), expected) << c.Name;
        for (const auto& file : Files(dir))
            unlink((dir + "/" + file.first).c_str());
        rmdir(dir.c_str());
    }
}

} // namespace
