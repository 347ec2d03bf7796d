// The scan thread: one scan request, run by the engine away from the window.
#pragma once

#include "engine/audio.h"

#include <QMetaType>
#include <QThread>

#include <optional>
#include <string>
#include <vector>

Q_DECLARE_METATYPE(audio::ScanResult)

// One scan request on a thread of its own: a folder scan when `folder` is a
// non-empty text, otherwise a scan of `files`. Created without a parent;
// both members are fixed before the thread starts and only read by run().
class ScanWorker : public QThread {
    Q_OBJECT

public:
    explicit ScanWorker(std::optional<std::string> folder = std::nullopt,
                        std::optional<std::vector<std::string>> files = std::nullopt);

    const std::optional<std::string> folder;
    const std::optional<std::vector<std::string>> files;

Q_SIGNALS:
    // Emitted once, at the end of run(), with the scan's result; never when
    // the scan failed. QThread's own argument-less finished() still follows
    // when the thread ends, either way.
    void finished(const audio::ScanResult& result);

protected:
    // An exception ends this thread only, without a result; nothing escapes.
    void run() override;
};
