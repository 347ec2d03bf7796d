// Fixtures of the window's scan tests: small audio files written with
// libsndfile, other files, a home folder of their own, where no settings
// file may ever appear, and drags sent to a window.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QDropEvent>
#include <QFile>
#include <QListWidget>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sndfile.h>

#include <cmath>
#include <vector>

namespace fixtures {

enum class Sound { dual_mono, stereo, mono };

// A short 16-bit WAV: two equal channels, two that differ, or one channel.
inline bool write_wav(const QString& path, Sound sound)
{
    constexpr int frames = 4410;
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = sound == Sound::mono ? 1 : 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    std::vector<float> samples;
    for (int i = 0; i < frames; ++i) {
        const float left = 0.5F * static_cast<float>(std::sin(i * 0.05));
        samples.push_back(left);
        if (sound == Sound::dual_mono)
            samples.push_back(left);
        else if (sound == Sound::stereo)
            samples.push_back(-left);
    }
    SNDFILE* h = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!h)
        return false;
    const bool written = sf_writef_float(h, samples.data(), frames) == frames;
    return sf_close(h) == 0 && written;
}

inline bool write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Points HOME and the XDG folders into a temporary folder for as long as it
// lives. Set before any thread of the test starts.
class OwnHome {
public:
    OwnHome()
    {
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                 "XDG_RUNTIME_DIR"}) {
            const QString path = dir_.filePath(QString::fromLatin1(name).toLower());
            QDir().mkpath(path);
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            qputenv(name, QFile::encodeName(path));
        }
        qputenv("HOME", QFile::encodeName(dir_.path()));
    }

    // Every file in the two places where settings of the user go.
    QStringList settings_files() const
    {
        QStringList found;
        for (const QString& folder : {dir_.filePath("xdg_config_home"), dir_.filePath(".config")}) {
            QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext())
                found << it.next();
        }
        return found;
    }

private:
    QTemporaryDir dir_;
};

// A drag entering `w`: whether it was taken, with the proposed copy.
inline bool enter(QWidget& w, const QMimeData* mime)
{
    QDragEnterEvent event(QPoint(20, 20), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &event);
    return event.isAccepted() && event.dropAction() == Qt::CopyAction;
}

// A drag that enters `w` and is dropped there: Qt hands a drop only to the
// widget that took the drag's entry. False when the entry was not taken.
inline bool drop(QWidget& w, const QMimeData* mime)
{
    if (!enter(w, mime))
        return false;
    QDropEvent event(QPointF(20, 20), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &event);
    return true;
}

inline QStringList items(const QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

} // namespace fixtures
