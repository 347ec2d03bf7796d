#include "ui/scan_worker.h"

#include <utility>

ScanWorker::ScanWorker(std::optional<std::string> folder, std::optional<std::vector<std::string>> files)
    : QThread(nullptr), folder(std::move(folder)), files(std::move(files))
{
    qRegisterMetaType<audio::ScanResult>();
}

void ScanWorker::run()
{
    // An exception leaving run() would end the whole program. A scan that
    // fails ends here, without a result; the window stays busy until a
    // later scan's result arrives. A worker given neither a folder nor files
    // fails so.
    try {
        const audio::ScanResult result =
            folder && !folder->empty() ? audio::scan_folder(*folder) : audio::scan_files(files.value());
        Q_EMIT finished(result);
    } catch (...) {
    }
}
