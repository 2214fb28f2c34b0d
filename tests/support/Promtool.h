/*
 * Feeds a metrics text to promtool through files instead of pipes, so neither side can block on a
 * full pipe, and returns its exit status with its output. Callers look at `available` first,
 * because an absent tool leaves the other fields at their defaults.
 */
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/TempDir.h"

extern char** environ;

namespace quorlan::test {

struct PromtoolCheck {
    bool available = false;
    // Stays -1 when promtool is absent, could not be spawned or was ended by a signal.
    int status = -1;
    std::string output;
};

// `promtool check metrics` on the exposition: its exit status and what it said.
inline PromtoolCheck promtoolCheck(const std::string& exposition) {
    PromtoolCheck check;
    if (::access("/usr/bin/promtool", X_OK) != 0) return check;
    check.available = true;
    TempDir dir;
    dir.write("in.txt", exposition);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, dir.file("in.txt").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, dir.file("out.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order added, so descriptor 1 is already out.txt here and errors land
    // in the same file.
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    char* argv[] = {const_cast<char*>("promtool"), const_cast<char*>("check"),
                    const_cast<char*>("metrics"), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/usr/bin/promtool", &files, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) return check;
    int status = 0;
    // A signal can interrupt the wait; without the retry the child would stay unreaped and
    // `status` would still be 0, which reads as success.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    check.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    check.output = dir.read("out.txt");
    return check;
}

}  // namespace quorlan::test
