// What the verdict's two test programs share: the verdicts' short names, the
// fixture signals and a test folder holding float WAV fixtures that the
// stand-in decoders print.
#pragma once

#include "engine/detail/audio_detail.h"
#include "support/sound_file.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace verdict {

using audio::DualMonoVerdict;
using audio::EngineState;
namespace detail = audio::detail;

inline constexpr auto DUAL = DualMonoVerdict::dual_mono;
inline constexpr auto NOT = DualMonoVerdict::not_dual_mono;
inline constexpr auto NONE = DualMonoVerdict::unreadable;

// One frame set to given values on top of a dual-mono signal.
struct Poke {
    long frame;
    float left;
    float right;
};

// Interleaved frames whose channels all carry the same waveform.
inline std::vector<float> same_channels(long frames, int channels = 2)
{
    std::vector<float> s(static_cast<std::size_t>(frames * channels));
    for (long f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            s[static_cast<std::size_t>(f * channels + c)] = 0.5f * static_cast<float>(std::sin(f * 0.0137));
    return s;
}

inline std::vector<float> poked(long frames, const std::vector<Poke>& pokes)
{
    auto s = same_channels(frames);
    for (const auto& p : pokes) {
        s[static_cast<std::size_t>(2 * p.frame)] = p.left;
        s[static_cast<std::size_t>(2 * p.frame + 1)] = p.right;
    }
    return s;
}

// Writes the interleaved samples to `path` with libsndfile.
template <class Sample>
bool write_sound(const QString& path, int format, int channels, const std::vector<Sample>& samples)
{
    return support::write_sound(QFile::encodeName(path).toStdString(), format, channels, samples);
}

inline bool no_child_left()
{
    errno = 0;
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

inline std::string str(const QString& s)
{
    return QFile::encodeName(s).toStdString();
}

// A file's bytes; empty when it cannot be read.
inline QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Puts exactly `bytes` in the file, replacing what it held.
inline bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The test folder, the engine state with libsndfile bound and the real
// ffmpeg, and stand-in decoders written into the folder.
class Fixture {
protected:
    QTemporaryDir dir_;
    EngineState state_; // libsndfile bound, the real ffmpeg
    int fakes_ = 0;

    QString at(const QString& name) const { return dir_.filePath(name); }
    const audio::SndfileBinding& sf() const { return *state_.binding; }

    // A shell script in the temporary folder standing in for ffmpeg; $DUAL,
    // $DIFF, $EMPTY and $MONO name float WAV fixtures it may print.
    std::string fake_decoder(const QString& body)
    {
        const QString path = at(QStringLiteral("fake%1.sh").arg(++fakes_));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write("#!/bin/sh\nDUAL='" + QFile::encodeName(at("dual.wav")) + "'\nDIFF='"
                + QFile::encodeName(at("diff.wav")) + "'\nEMPTY='" + QFile::encodeName(at("empty.wav")) + "'\nMONO='"
                + QFile::encodeName(at("mono.wav")) + "'\n" + body.toUtf8() + "\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return str(path);
    }

    EngineState with_decoder(const std::string& ffmpeg) const
    {
        EngineState s = state_;
        s.FFMPEG = ffmpeg;
        return s;
    }

    // The state, and the fixtures the stand-in decoders print. For the
    // test's initTestCase().
    void prepare()
    {
        QVERIFY(dir_.isValid());
        const char* path_env = std::getenv("PATH");
        state_ =
            detail::make_state({"libsndfile.so.1"}, path_env ? std::optional<std::string>(path_env) : std::nullopt);
        QVERIFY(state_.HAVE_SF && state_.binding);
        QVERIFY(state_.FFMPEG.has_value());
        const int f32 = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        QVERIFY(write_sound(at("dual.wav"), f32, 2, same_channels(3000)));
        QVERIFY(write_sound(at("diff.wav"), f32, 2, poked(3000, {{1234, 0.5f, -0.5f}})));
        QVERIFY(write_sound(at("empty.wav"), f32, 2, std::vector<float>{}));
        QVERIFY(write_sound(at("mono.wav"), f32, 1, same_channels(3000, 1)));
    }
};

} // namespace verdict

Q_DECLARE_METATYPE(audio::DualMonoVerdict)
Q_DECLARE_METATYPE(verdict::Poke)
