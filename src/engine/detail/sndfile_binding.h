// libsndfile, loaded at run time: the program must start, and explain itself,
// on a machine without it. <sndfile.h> gives the types and constants only.
#pragma once

#include <sndfile.h>

#include <memory>
#include <string>
#include <vector>

namespace audio {

class SndfileBinding {
public:
    // Tries each candidate in order with the platform's loader (a bare file
    // name goes through the standard library search). The first that loads
    // ends the search: it is bound when it has sf_version_string and every
    // function below, and otherwise the result is null, as it is when no
    // candidate loads. Never throws on account of a candidate.
    static std::shared_ptr<const SndfileBinding> bind(const std::vector<std::string>& candidates);

    // The candidates of this platform, in search order, for an executable
    // living in exe_dir and the given machine name (as `uname -m` says).
    static std::vector<std::string> platform_candidates(const std::string& exe_dir, const std::string& machine);

    SndfileBinding(const SndfileBinding&) = delete;
    SndfileBinding& operator=(const SndfileBinding&) = delete;
    ~SndfileBinding(); // the library stays loaded for the life of the process

    decltype(&::sf_open) open = nullptr;
    decltype(&::sf_open_virtual) open_virtual = nullptr;
    decltype(&::sf_command) command = nullptr;
    decltype(&::sf_readf_float) readf_float = nullptr;
    decltype(&::sf_error) error = nullptr;
    decltype(&::sf_seek) seek = nullptr;
    decltype(&::sf_close) close = nullptr;

    std::string version;     // what sf_version_string said
    std::string loaded_from; // the candidate that loaded

private:
    SndfileBinding() = default;
};

} // namespace audio
