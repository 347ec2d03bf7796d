#include "ui/scan_request.h"

#include "engine/audio.h"

#include <QByteArray>
#include <QFile>
#include <QMimeData>
#include <QUrl>

#include <sys/stat.h>

#include <utility>

namespace ui::detail {

namespace {

// The path's own type, links followed; none for a missing path (or one that
// no system call could name).
std::optional<mode_t> type_of(const std::string& path)
{
    struct stat st {};
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return st.st_mode & S_IFMT;
}

// A local URL's path as the bytes it names. The URL holds them
// percent-encoded; decoded as text, a name that is not valid UTF-8 would no
// longer name its file. A host goes in front as "//host", as QUrl's own
// toLocalFile() puts it.
std::string local_path(const QUrl& url)
{
    QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (const QString host = url.host(); !host.isEmpty()) {
        QByteArray prefix = "//" + QFile::encodeName(host);
        if (!path.isEmpty() && !path.startsWith('/'))
            prefix += '/';
        path.prepend(prefix);
    }
    return path.toStdString();
}

} // namespace

std::string encoded(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QString decoded(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

bool is_folder(const std::string& path)
{
    return type_of(path) == S_IFDIR;
}

bool is_file(const std::string& path)
{
    return type_of(path) == S_IFREG;
}

bool has_audio_extension(const std::string& path)
{
    return audio::load().AUDIO_EXTS.count(audio::extension_of(path)) != 0;
}

std::vector<std::string> local_items(const QMimeData* mime)
{
    std::vector<std::string> items;
    if (!mime)
        return items;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            items.push_back(local_path(url));
    return items;
}

ScanRequest request_for(std::vector<std::string> items)
{
    if (items.size() == 1 && is_folder(items.front()))
        return {std::move(items.front()), std::nullopt};
    std::erase_if(items, [](const std::string& item) { return !is_file(item); });
    return {std::nullopt, std::move(items)};
}

} // namespace ui::detail
