/*
 * Builds one script statement from the title and message, starts the runner with a flag and that
 * statement as its arguments, and blocks the calling thread until the child process ends.
 */
#include "ui/alert.h"

#include "common/alert_statement.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace ui {

void show_alert(const std::string& title, const std::string& message, const std::string& runner)
{
    std::string statement = alert_statement::build(title, message);
    std::string flag(alert_statement::FLAG);
    std::string program = runner;
    // posix_spawn wants pointers to writable characters, hence the local strings; they must
    // outlive the call.
    char* const argv[] = {program.data(), flag.data(), statement.data(), nullptr};
    pid_t pid = 0;
    // Started directly, not through a shell, with our environment, working
    // folder and standard streams.
    const int error = posix_spawn(&pid, runner.c_str(), nullptr, nullptr, argv, environ);
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "cannot start " + runner);

    int status = 0;
    // A signal may interrupt the wait with EINTR; only then is it repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

} // namespace ui
