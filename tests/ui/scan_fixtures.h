// Fixtures of the window's scan tests: small audio files written with
// libsndfile, other files, and drags sent to a window.
#pragma once

#include "support/sound_file.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDropEvent>
#include <QFile>
#include <QListWidget>
#include <QMimeData>
#include <QString>
#include <QStringList>

#include <cmath>
#include <span>

namespace fixtures {

enum class Sound { dual_mono, stereo, mono };

// A short 16-bit WAV: two equal channels, two that differ, or one channel.
inline bool write_wav(const QString& path, Sound sound)
{
    return support::write_sound<float>(QFile::encodeName(path).toStdString(), SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                       sound == Sound::mono ? 1 : 2, 4410, [sound](long i, std::span<float> out) {
                                           const float left = 0.5F * static_cast<float>(std::sin(i * 0.05));
                                           out[0] = left;
                                           if (sound != Sound::mono)
                                               out[1] = sound == Sound::dual_mono ? left : -left;
                                       });
}

inline bool write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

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
