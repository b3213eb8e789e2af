// Removing a scratch folder and everything in it, for the tests and the
// fuzz harness, which both leave the tool's output in folders of their own.
#pragma once

#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Removes `path`: a file or a symbolic link (never what it points to), or a
// directory with everything below it. A directory is made writable and
// readable first, so that one a case has locked is emptied too. What cannot
// be removed stays; nothing is reported.
inline void RemoveTree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        unlink(path.c_str());
        return;
    }
    chmod(path.c_str(), 0700);
    if (DIR* d = opendir(path.c_str())) {
        while (struct dirent* de = readdir(d)) {
            std::string name = de->d_name;
            if (name != "." && name != "..")
                RemoveTree(path + "/" + name);
        }
        closedir(d);
    }
    rmdir(path.c_str());
}
