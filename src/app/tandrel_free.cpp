#include "app/tandrel_free.h"

#include "common/executable_path.h"
#include "ui/ui.h"
#include "update/feed_client.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

namespace tandrel_free {

namespace {

bool asks_for_version(int argc, char** argv)
{
    // Every word counts, the program path included, and only as a whole word.
    for (int i = 0; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--version" || word == "-V")
            return true;
    }
    return false;
}

// A line that did not reach standard output (a full disk, a closed
// descriptor) is a failure, said on standard error, as command-line tools do.
int print_version()
{
    errno = 0;
    std::cout << appmeta::APP_LABEL << '\n' << std::flush;
    if (std::cout)
        return 0;
    const int error = errno;
    std::cerr << "app_free: cannot write the version: " << std::strerror(error != 0 ? error : EIO) << std::endl;
    return 1;
}

// Threads of the window may still run when its event loop has ended. None of
// them may be destroyed while it runs, so the process leaves without running
// any destructor, and takes the decoders of running scans with it.
[[noreturn]] void end_after_window()
{
    audio::kill_running_decoders();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    const audio::EngineState& state = audio::load();
    // The command line's first word is the program's own path as the system
    // reports it, whatever the caller put there; Qt gets the same line. It
    // lives as long as the process, as the application object needs.
    static std::string self = common::executable_path();
    if (argc > 0 && !self.empty())
        argv[0] = self.data();
    return main(argc, argv, state);
}

int main(int argc, char** argv, const audio::EngineState& state, const std::string& runner)
{
    if (asks_for_version(argc, argv))
        return print_version();
    if (!state.HAVE_SF) {
        ui::show_alert(std::string(appmeta::APP_LABEL),
                       "Audio backend unavailable.\n\n"
                       "This build requires libsndfile. Please reinstall or use the packaged app bundle.",
                       runner);
        return 1;
    }
    // libcurl's global set-up is not safe once other threads run; the update
    // check's thread starts with the window.
    ui::update::global_init();
    // argc lives on in this frame for as long as the application object uses it.
    ui::run_app(argc, argv);
    end_after_window();
}

} // namespace tandrel_free
