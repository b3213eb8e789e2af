// Linked into twins of the program for the tests alone: the system calls
// that make a package's folder, a named temporary file and the temporary
// name of an unnamed one are wrapped (-Wl,--wrap), and the one that the
// environment variable BROVASK_RAISE_AFTER names raises SIGTERM the moment
// it has succeeded, once: "mkdirat", "openat" (an O_EXCL create) or
// "linkat" (a link under a temporary name). The tool holds the interrupting
// signals back from each of these calls until it has recorded what the
// call made, so that its handler removes it; without that the signal would
// find it unrecorded and leave it behind.
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Raised = false;

void RaiseAfter(const char* call) {
    const char* wanted = getenv("BROVASK_RAISE_AFTER");
    if (Raised || wanted == nullptr || strcmp(wanted, call) != 0)
        return;
    Raised = true;
    raise(SIGTERM);
}

} // namespace

// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" {

int __real_mkdirat(int dir, const char* path, mode_t mode);
int __real_openat(int dir, const char* path, int flags, ...);
int __real_linkat(int fromDir, const char* from, int toDir, const char* to, int flags);

int __wrap_mkdirat(int dir, const char* path, mode_t mode) {
    const int result = __real_mkdirat(dir, path, mode);
    if (result == 0)
        RaiseAfter("mkdirat");
    return result;
}

int __wrap_openat(int dir, const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, unsigned));
        va_end(args);
    }
    const int fd = __real_openat(dir, path, flags, mode);
    if (fd >= 0 && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
        RaiseAfter("openat");
    return fd;
}

int __wrap_linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    const int result = __real_linkat(fromDir, from, toDir, to, flags);
    if (result == 0 && strncmp(to, ".Brovask-", 9) == 0)
        RaiseAfter("linkat");
    return result;
}
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
