// What a drop or the file dialog asks the window to scan. Paths are bytes,
// exactly as the file system names them; they become text only at the
// window's edge, through encoded() and decoded().
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

class QMimeData;

namespace ui::detail {

// Exactly one of the two: a folder scan or a scan of a file list.
struct ScanRequest {
    std::optional<std::string> folder;
    std::optional<std::vector<std::string>> files;
};

std::string encoded(const QString& path);
QString decoded(const std::string& path);

// The path's own type, links followed; false for a missing path.
bool is_folder(const std::string& path);
bool is_file(const std::string& path);
bool has_audio_extension(const std::string& path);

// The local paths among the URLs, in their order, as they are.
std::vector<std::string> local_items(const QMimeData* mime);

// What a drop or the dialog asks for: one folder is a folder scan; anything
// else a scan of the regular files among the items, possibly none.
ScanRequest request_for(std::vector<std::string> items);

} // namespace ui::detail
