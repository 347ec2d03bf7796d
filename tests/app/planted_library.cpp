// A library that tells when it is loaded: at load it appends its own path,
// one line, to the file named by TANDREL_PLANTED_RECORD. Copies of it are
// put where a program must not (or must) look for its libraries.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

bool record_load()
{
    const char* record = std::getenv("TANDREL_PLANTED_RECORD");
    Dl_info info{};
    if (!record || !::dladdr(reinterpret_cast<void*>(&record_load), &info) || !info.dli_fname)
        return false;
    const int fd = ::open(record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // One write per line, so that lines of several copies do not mix.
    const size_t length = std::strlen(info.dli_fname);
    char line[4096];
    if (length < sizeof line) {
        std::memcpy(line, info.dli_fname, length);
        line[length] = '\n';
        [[maybe_unused]] const ssize_t written = ::write(fd, line, length + 1);
    }
    ::close(fd);
    return true;
}

[[maybe_unused]] const bool recorded = record_load();

} // namespace
