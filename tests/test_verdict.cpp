// The dual-mono verdict on both paths, on files written here with libsndfile,
// real files made by ffmpeg, and shell scripts standing in for a decoder.
#include "audio_detail.h"
#include "decoder.h"

#include <QDir>
#include <QProcess>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

using audio::DualMonoVerdict;
using audio::EngineState;
using audio::detail::BLOCK_FRAMES;
using audio::detail::ChunkedBuffer;
namespace detail = audio::detail;
using namespace std::chrono_literals;

namespace {

constexpr auto DUAL = DualMonoVerdict::dual_mono;
constexpr auto NOT = DualMonoVerdict::not_dual_mono;
constexpr auto NONE = DualMonoVerdict::unreadable;

// The float nearest to 0.0001: the largest difference that still passes.
const float NEAREST = 0.0001f;
const float ABOVE = std::nextafter(NEAREST, 1.0f);
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float INF = std::numeric_limits<float>::infinity();

// One frame set to given values on top of a dual-mono signal.
struct Poke {
    long frame;
    float left;
    float right;
};

// Interleaved frames whose channels all carry the same waveform.
std::vector<float> same_channels(long frames, int channels = 2)
{
    std::vector<float> s(static_cast<std::size_t>(frames * channels));
    for (long f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            s[static_cast<std::size_t>(f * channels + c)] = 0.5f * static_cast<float>(std::sin(f * 0.0137));
    return s;
}

std::vector<float> poked(long frames, const std::vector<Poke>& pokes)
{
    auto s = same_channels(frames);
    for (const auto& p : pokes) {
        s[static_cast<std::size_t>(2 * p.frame)] = p.left;
        s[static_cast<std::size_t>(2 * p.frame + 1)] = p.right;
    }
    return s;
}

// L = 0.5 and R = -0.5 in every frame that is not poked: a difference of 1.0.
std::vector<float> opposite_channels(long frames, const std::vector<Poke>& pokes)
{
    std::vector<float> s(static_cast<std::size_t>(2 * frames));
    for (long f = 0; f < frames; ++f) {
        s[static_cast<std::size_t>(2 * f)] = 0.5f;
        s[static_cast<std::size_t>(2 * f + 1)] = -0.5f;
    }
    for (const auto& p : pokes) {
        s[static_cast<std::size_t>(2 * p.frame)] = p.left;
        s[static_cast<std::size_t>(2 * p.frame + 1)] = p.right;
    }
    return s;
}

template <class Sample>
bool write_sound(const QString& path, int format, int channels, const std::vector<Sample>& samples)
{
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = channels;
    info.format = format;
    SNDFILE* h = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!h)
        return false;
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    sf_count_t wrote = 0;
    if constexpr (std::is_same_v<Sample, short>)
        wrote = sf_writef_short(h, samples.data(), frames);
    else
        wrote = sf_writef_float(h, samples.data(), frames);
    return sf_close(h) == 0 && wrote == frames;
}

bool no_child_left()
{
    errno = 0;
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// The fields of /proc/<pid>/stat after the command's closing parenthesis:
// state, parent, group, session, ...; empty when there is no such process.
QList<QByteArray> proc_stat(const QByteArray& pid)
{
    QFile stat("/proc/" + pid + "/stat");
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 ? QList<QByteArray>{} : line.mid(close + 2).split(' ');
}

// Gone, or a zombie waiting for its parent to reap it: no longer running.
bool running(const QByteArray& pid)
{
    const auto fields = proc_stat(pid);
    return !fields.isEmpty() && fields[0] != "Z";
}

// Every process still running in process group `group`.
QList<QByteArray> group_members(const QByteArray& group)
{
    QList<QByteArray> members;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        const QByteArray pid = entry.toLatin1();
        bool number = false;
        entry.toInt(&number);
        if (!number)
            continue;
        const auto fields = proc_stat(pid);
        if (fields.size() > 2 && fields[0] != "Z" && fields[2] == group)
            members.push_back(pid);
    }
    return members;
}

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Waits (up to about five seconds) for a file that a decoder writes.
QByteArray wait_for(const QString& path)
{
    for (int i = 0; i < 1000; ++i) {
        const QByteArray text = read_all(path).trimmed();
        if (!text.isEmpty() && read_all(path).endsWith('\n'))
            return text;
        ::usleep(5000);
    }
    return {};
}

ChunkedBuffer bytes_of(const QString& path, std::size_t chunk)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return ChunkedBuffer(chunk);
    const QByteArray all = f.readAll();
    ChunkedBuffer b(chunk);
    b.append(all.constData(), static_cast<std::size_t>(all.size()));
    return b;
}

std::string str(const QString& s)
{
    return QFile::encodeName(s).toStdString();
}

} // namespace

Q_DECLARE_METATYPE(audio::DualMonoVerdict)
Q_DECLARE_METATYPE(Poke)

class TestVerdict : public QObject {
    Q_OBJECT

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
        f.write("#!/bin/sh\nDUAL='" + QFile::encodeName(at("dual.wav")) + "'\nDIFF='" +
                QFile::encodeName(at("diff.wav")) + "'\nEMPTY='" + QFile::encodeName(at("empty.wav")) +
                "'\nMONO='" + QFile::encodeName(at("mono.wav")) + "'\n" + body.toUtf8() + "\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return str(path);
    }

    // Puts a pipe full of "q" lines in place of standard input; returns a
    // copy of the old one for restore_standard_input(), -1 on failure.
    static int with_keys_on_standard_input()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return -1;
        const QByteArray keys = QByteArray("q\n").repeated(2048);
        const bool wrote = ::write(fds[1], keys.constData(), keys.size()) == keys.size();
        ::close(fds[1]);
        const int saved = ::dup(STDIN_FILENO);
        if (!wrote || saved < 0 || ::dup2(fds[0], STDIN_FILENO) < 0) {
            ::close(fds[0]);
            return -1;
        }
        ::close(fds[0]);
        return saved;
    }

    static bool restore_standard_input(int saved)
    {
        const bool ok = ::dup2(saved, STDIN_FILENO) == STDIN_FILENO;
        ::close(saved);
        return ok;
    }

    EngineState with_decoder(const std::string& ffmpeg) const
    {
        EngineState s = state_;
        s.FFMPEG = ffmpeg;
        return s;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        const char* path_env = std::getenv("PATH");
        state_ = detail::make_state({"libsndfile.so.1"},
                                    path_env ? std::optional<std::string>(path_env) : std::nullopt);
        QVERIFY(state_.HAVE_SF && state_.binding);
        QVERIFY(state_.FFMPEG.has_value());
        const int f32 = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        QVERIFY(write_sound(at("dual.wav"), f32, 2, same_channels(3000)));
        QVERIFY(write_sound(at("diff.wav"), f32, 2, poked(3000, {{1234, 0.5f, -0.5f}})));
        QVERIFY(write_sound(at("empty.wav"), f32, 2, std::vector<float>{}));
        QVERIFY(write_sound(at("mono.wav"), f32, 1, same_channels(3000, 1)));
    }

    // No test may leave a decoder behind, whichever way it ended.
    void cleanup() { QVERIFY(no_child_left()); }

    // --- the block test -------------------------------------------------------

    // Every position of short blocks, so that the vector loop, its two
    // accumulators and the remainder loop are each seen to catch a
    // difference, and to let a NaN difference neither fail the block nor
    // excuse another frame of it; in the build the processor runs and in
    // the baseline build alike.
    void block_test_every_position()
    {
        for (const auto test : {detail::block_passes, detail::block_passes_baseline}) {
            for (std::size_t frames = 1; frames <= 48; ++frames) {
                for (std::size_t p = 0; p < frames; ++p) {
                    std::vector<float> b(2 * frames, 0.25f);
                    QVERIFY(test(b.data(), frames, 0.0001));
                    b[2 * p + 1] = NaN;
                    QVERIFY2(test(b.data(), frames, 0.0001), "a NaN frame failed the block");
                    b[2 * p + 1] = 0.25f - ABOVE;
                    QVERIFY2(!test(b.data(), frames, 0.0001), "difference missed");
                    if (frames == 1)
                        continue; // no other frame to hold the NaN
                    b[2 * ((p + 1) % frames)] = NaN;
                    QVERIFY2(!test(b.data(), frames, 0.0001), "a NaN frame excused a difference");
                }
            }
        }
    }

    // One block of 37 frames (vector loop and remainder), each case in both
    // builds of the test.
    void block_test_cases_data()
    {
        QTest::addColumn<bool>("opposite"); // L = -R in every frame before the pokes
        QTest::addColumn<QVector<Poke>>("pokes");
        QTest::addColumn<double>("threshold");
        QTest::addColumn<bool>("passes");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("L = -R with one NaN sample") << true << QVector<Poke>{{20, NaN, 0.5f}} << 0.0001 << false;
        QTest::newRow("L = -R with NaN in every frame but one")
            << true << [] {
                   QVector<Poke> v;
                   for (long f = 0; f < 37; ++f)
                       if (f != 33)
                           v.push_back({f, NaN, NaN});
                   return v;
               }() << 0.0001 << false;
        QTest::newRow("only NaN differences")
            << false << QVector<Poke>{{0, NaN, 0.1f}, {17, 0.2f, NaN}, {36, NaN, NaN}} << 0.0001 << true;
        QTest::newRow("same infinity both sides") << false << QVector<Poke>{{3, INF, INF}, {30, -INF, -INF}}
                                                  << 0.0001 << true;
        QTest::newRow("same infinity, a difference elsewhere")
            << false << QVector<Poke>{{3, -INF, -INF}, {9, 0.5f, 0}} << 0.0001 << false;
        QTest::newRow("NaN against infinity") << false << QVector<Poke>{{5, NaN, INF}} << 0.0001 << true;
        QTest::newRow("infinity against a finite value") << false << QVector<Poke>{{35, 0.5f, -INF}} << 0.0001
                                                         << false;
        QTest::newRow("opposite infinities") << false << QVector<Poke>{{1, INF, -INF}} << 0.0001 << false;
        QTest::newRow("NaN threshold, L = -R") << true << QVector<Poke>{} << nan << true;
        QTest::newRow("NaN threshold, infinity against a finite value")
            << false << QVector<Poke>{{4, INF, 0}} << nan << true;
        QTest::newRow("the float nearest 0.0001 passes") << false << QVector<Poke>{{36, NEAREST, 0}} << 0.0001
                                                         << true;
        QTest::newRow("the next float above fails") << false << QVector<Poke>{{36, 0, ABOVE}} << 0.0001 << false;
        QTest::newRow("a difference equal to the threshold fails")
            << false << QVector<Poke>{{12, NEAREST, 0}} << double(NEAREST) << false;
        QTest::newRow("infinite threshold, infinite difference")
            << false << QVector<Poke>{{12, INF, 0}} << double(INF) << false;
        QTest::newRow("threshold 0, identical channels") << false << QVector<Poke>{} << 0.0 << false;
    }

    void block_test_cases()
    {
        QFETCH(bool, opposite);
        QFETCH(QVector<Poke>, pokes);
        QFETCH(double, threshold);
        QFETCH(bool, passes);
        std::vector<float> b = opposite ? opposite_channels(37, {pokes.begin(), pokes.end()})
                                        : poked(37, {pokes.begin(), pokes.end()});
        QCOMPARE(detail::block_passes(b.data(), 37, threshold), passes);
        QCOMPARE(detail::block_passes_baseline(b.data(), 37, threshold), passes);
    }

    // --- the direct path on native files -----------------------------------------

    void native_blocks_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<long>("differs_at"); // -1: channels identical
        QTest::addColumn<DualMonoVerdict>("expected");
        const int wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        const int wav24 = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        const int wavf = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        const int flac = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        const int aiff = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
        const long last = 2 * BLOCK_FRAMES + 700;
        QTest::newRow("16-bit WAV, identical") << wav16 << -1L << DUAL;
        QTest::newRow("24-bit WAV, identical") << wav24 << -1L << DUAL;
        QTest::newRow("float WAV, identical") << wavf << -1L << DUAL;
        QTest::newRow("FLAC, identical") << flac << -1L << DUAL;
        QTest::newRow("AIFF, identical") << aiff << -1L << DUAL;
        QTest::newRow("16-bit WAV, first frame") << wav16 << 0L << NOT;
        QTest::newRow("16-bit WAV, last of first block") << wav16 << BLOCK_FRAMES - 1 << NOT;
        QTest::newRow("16-bit WAV, first of second block") << wav16 << BLOCK_FRAMES << NOT;
        QTest::newRow("16-bit WAV, inside last partial block") << wav16 << last << NOT;
        QTest::newRow("24-bit WAV, last of first block") << wav24 << BLOCK_FRAMES - 1 << NOT;
        QTest::newRow("float WAV, first frame") << wavf << 0L << NOT;
        QTest::newRow("FLAC, first of second block") << flac << BLOCK_FRAMES << NOT;
        QTest::newRow("AIFF, inside last partial block") << aiff << last << NOT;
    }

    // The same file also goes through the in-memory reading, over chunks whose
    // edges fall inside frames.
    void native_blocks()
    {
        QFETCH(int, format);
        QFETCH(long, differs_at);
        QFETCH(DualMonoVerdict, expected);
        const long frames = 2 * BLOCK_FRAMES + 1000;
        std::vector<Poke> pokes;
        if (differs_at >= 0)
            pokes.push_back({differs_at, 0.3f, 0.31f});
        const QString path = at("blocks.snd");
        QVERIFY(write_sound(path, format, 2, poked(frames, pokes)));
        QCOMPARE(detail::is_dual_mono_native(sf(), str(path), 0.0001), expected);
        auto bytes = bytes_of(path, 1001);
        QCOMPARE(detail::judge_memory(sf(), bytes, 0.0001), expected);
    }

    void channel_counts_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<long>("frames");
        QTest::addColumn<DualMonoVerdict>("expected");
        QTest::newRow("mono") << 1 << 5000L << NOT;
        // Its first two channels are equal: only the count may decide.
        QTest::newRow("three channels, first two equal") << 3 << 5000L << NOT;
        QTest::newRow("two channels, no frames") << 2 << 0L << DUAL;
        QTest::newRow("mono, no frames") << 1 << 0L << NOT;
    }

    void channel_counts()
    {
        QFETCH(int, channels);
        QFETCH(long, frames);
        QFETCH(DualMonoVerdict, expected);
        const QString path = at("channels.wav");
        QVERIFY(write_sound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, channels, same_channels(frames, channels)));
        QCOMPARE(detail::is_dual_mono_native(sf(), str(path), 0.0001), expected);
        auto bytes = bytes_of(path, 4096);
        QCOMPARE(detail::judge_memory(sf(), bytes, 0.0001), expected);
    }

    // A header announcing more frames than the file holds: judged on what
    // libsndfile delivers.
    void truncated_file_data()
    {
        QTest::addColumn<long>("differs_at");
        QTest::addColumn<DualMonoVerdict>("expected");
        QTest::newRow("all delivered frames equal") << -1L << DUAL;
        QTest::newRow("difference in what is left") << 1000L << NOT;
        QTest::newRow("difference only in what was cut off") << 5 * BLOCK_FRAMES / 2 << DUAL;
    }

    void truncated_file()
    {
        QFETCH(long, differs_at);
        QFETCH(DualMonoVerdict, expected);
        const QString path = at("cut.wav");
        std::vector<Poke> pokes;
        if (differs_at >= 0)
            pokes.push_back({differs_at, 0.3f, -0.3f});
        QVERIFY(write_sound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, poked(3 * BLOCK_FRAMES, pokes)));
        // Cut in half, inside a frame: about a block and a half stays.
        QVERIFY(::truncate(QFile::encodeName(path).constData(), QFileInfo(path).size() / 2 + 1) == 0);
        QCOMPARE(detail::is_dual_mono_native(sf(), str(path), 0.0001), expected);
    }

    // 16-bit samples come in steps of 1/32768: 3 steps lie below 0.0001, 4 above.
    void sixteen_bit_steps_data()
    {
        QTest::addColumn<int>("steps"); // right minus left
        QTest::addColumn<bool>("every_frame");
        QTest::addColumn<DualMonoVerdict>("expected");
        QTest::newRow("3 steps in every frame") << 3 << true << DUAL;
        QTest::newRow("3 steps the other way in every frame") << -3 << true << DUAL;
        QTest::newRow("4 steps in one frame") << 4 << false << NOT;
        QTest::newRow("4 steps the other way in one frame") << -4 << false << NOT;
    }

    void sixteen_bit_steps()
    {
        QFETCH(int, steps);
        QFETCH(bool, every_frame);
        QFETCH(DualMonoVerdict, expected);
        const long frames = BLOCK_FRAMES + 20000;
        std::vector<short> s(2 * static_cast<std::size_t>(frames));
        for (long f = 0; f < frames; ++f) {
            const int left = static_cast<int>(f % 60000) - 30000; // near full scale too
            const bool moved = every_frame || f == BLOCK_FRAMES + 15000;
            s[2 * f] = static_cast<short>(left);
            s[2 * f + 1] = static_cast<short>(moved ? left + steps : left);
        }
        const QString path = at("steps.wav");
        QVERIFY(write_sound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, s));
        QCOMPARE(detail::is_dual_mono_native(sf(), str(path), 0.0001), expected);
    }

    // Float-coded samples arrive as stored: the threshold's exact boundary,
    // NaN and infinities.
    void float_samples_data()
    {
        QTest::addColumn<QVector<Poke>>("pokes");
        QTest::addColumn<DualMonoVerdict>("expected");
        const long second = BLOCK_FRAMES + 10;
        QTest::newRow("difference is the float nearest 0.0001") << QVector<Poke>{{7, NEAREST, 0}} << DUAL;
        QTest::newRow("the same, right above left") << QVector<Poke>{{7, 0, NEAREST}} << DUAL;
        QTest::newRow("the next float above it") << QVector<Poke>{{7, ABOVE, 0}} << NOT;
        QTest::newRow("the next float above, in the second block")
            << QVector<Poke>{{second, -ABOVE, 0}} << NOT;
        QTest::newRow("NaN does not excuse a difference in its block")
            << QVector<Poke>{{5, NaN, 0.1f}, {10, 0.9f, -0.9f}} << NOT;
        QTest::newRow("NaN in the right channel, a difference before it")
            << QVector<Poke>{{10, 0.9f, -0.9f}, {20, 0.1f, NaN}} << NOT;
        QTest::newRow("only NaN differences, in two blocks")
            << QVector<Poke>{{5, NaN, 0.1f}, {second, 0.3f, NaN}} << DUAL;
        QTest::newRow("NaN does not excuse another block")
            << QVector<Poke>{{5, NaN, 0.1f}, {second, 0.9f, -0.9f}} << NOT;
        QTest::newRow("same infinity in both channels") << QVector<Poke>{{3, INF, INF}} << DUAL;
        QTest::newRow("same negative infinity, with a difference")
            << QVector<Poke>{{3, -INF, -INF}, {9, 0.5f, 0}} << NOT;
        QTest::newRow("infinity against a finite value") << QVector<Poke>{{3, INF, 0.5f}} << NOT;
        QTest::newRow("opposite infinities") << QVector<Poke>{{3, INF, -INF}} << NOT;
        QTest::newRow("above full scale, equal") << QVector<Poke>{{3, 7.5f, 7.5f}} << DUAL;
    }

    void float_samples()
    {
        QFETCH(QVector<Poke>, pokes);
        QFETCH(DualMonoVerdict, expected);
        const QString path = at("float.wav");
        QVERIFY(write_sound(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2,
                            poked(BLOCK_FRAMES + 500, {pokes.begin(), pokes.end()})));
        QCOMPARE(detail::is_dual_mono_native(sf(), str(path), 0.0001), expected);
        auto bytes = bytes_of(path, 65536);
        QCOMPARE(detail::judge_memory(sf(), bytes, 0.0001), expected);
    }

    // A float WAV whose channels are far apart everywhere: a corrupt sample
    // must not turn it into dual mono, on the direct path or from memory.
    void opposite_channels_in_a_file_data()
    {
        QTest::addColumn<QVector<Poke>>("pokes");
        QTest::addColumn<double>("threshold");
        QTest::addColumn<DualMonoVerdict>("expected");
        const long second = BLOCK_FRAMES + 10;
        QTest::newRow("one NaN sample") << QVector<Poke>{{700, NaN, 0.5f}} << 0.0001 << NOT;
        QTest::newRow("a NaN frame in each block") << QVector<Poke>{{0, NaN, NaN}, {second, 0, NaN}} << 0.0001
                                                   << NOT;
        QTest::newRow("NaN threshold") << QVector<Poke>{} << std::numeric_limits<double>::quiet_NaN() << DUAL;
    }

    void opposite_channels_in_a_file()
    {
        QFETCH(QVector<Poke>, pokes);
        QFETCH(double, threshold);
        QFETCH(DualMonoVerdict, expected);
        const QString path = at("opposite.wav");
        QVERIFY(write_sound(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2,
                            opposite_channels(BLOCK_FRAMES + 500, {pokes.begin(), pokes.end()})));
        QCOMPARE(detail::is_dual_mono_native(sf(), str(path), threshold), expected);
        auto bytes = bytes_of(path, 65536);
        QCOMPARE(detail::judge_memory(sf(), bytes, threshold), expected);
    }

    // --- what reaches which path ---------------------------------------------------

    // The file itself is a differing WAV; the stand-in decoder prints a
    // dual-mono one. So dual_mono means the decoder path was taken.
    void dispatch_by_extension_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<DualMonoVerdict>("expected");
        QTest::newRow("upper-case .MP3") << "take.MP3" << DUAL;
        QTest::newRow("mixed-case .Mp3 after other dots") << "mix.final.Mp3" << DUAL;
        QTest::newRow(".opus") << "voice.opus" << DUAL;
        QTest::newRow("upper-case .WAV") << "take.WAV" << NOT;
        QTest::newRow(".mp3 alone") << ".mp3" << NOT;
        QTest::newRow("no extension") << "notes" << NOT;
        QTest::newRow("unknown extension") << "take.xyz" << NOT;
    }

    void dispatch_by_extension()
    {
        QFETCH(QString, name);
        QFETCH(DualMonoVerdict, expected);
        QFile::remove(at(name));
        QVERIFY(QFile::copy(at("diff.wav"), at(name)));
        const auto state = with_decoder(fake_decoder("cat \"$DUAL\""));
        QCOMPARE(detail::is_dual_mono(state, str(at(name)), 0.0001), expected);
    }

    void cannot_judge_data()
    {
        QTest::addColumn<bool>("bound");
        QTest::addColumn<QString>("decoder"); // "fake", "" or "none"
        QTest::addColumn<QString>("name");
        QTest::newRow("no libsndfile, .wav") << false << "fake" << "judged.wav";
        QTest::newRow("no libsndfile, .mp3") << false << "fake" << "judged.mp3";
        QTest::newRow("no libsndfile, no extension") << false << "fake" << "judged";
        QTest::newRow("no libsndfile, .flac") << false << "fake" << "judged.flac";
        QTest::newRow("no decoder found") << true << "none" << "judged.mp3";
        QTest::newRow("empty decoder path") << true << "" << "judged.mp3";
    }

    // No decoder is started in any of these.
    void cannot_judge()
    {
        QFETCH(bool, bound);
        QFETCH(QString, decoder);
        QFETCH(QString, name);
        QFile::remove(at(name));
        QVERIFY(QFile::copy(at("dual.wav"), at(name)));
        const QString marker = at("started");
        QFile::remove(marker);
        EngineState state = state_;
        if (!bound) {
            state.HAVE_SF = false;
            state.binding.reset();
        }
        if (decoder == "none")
            state.FFMPEG.reset();
        else if (decoder.isEmpty())
            state.FFMPEG = std::string();
        else
            state.FFMPEG = fake_decoder("touch '" + marker + "'; cat \"$DUAL\"");
        QCOMPARE(detail::is_dual_mono(state, str(at(name)), 0.0001), NONE);
        QVERIFY(!QFile::exists(marker));
    }

    // Never opened: a FIFO would block libsndfile's open, or the decoder's.
    void not_a_regular_file_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<DualMonoVerdict>("expected");
        for (const char* ext : {".wav", ".mp3"}) {
            QTest::addRow("missing %s", ext) << "missing" << ext << NONE;
            QTest::addRow("directory %s", ext) << "directory" << ext << NONE;
            QTest::addRow("FIFO %s", ext) << "fifo" << ext << NONE;
            QTest::addRow("dangling link %s", ext) << "dangling" << ext << NONE;
            QTest::addRow("link to a file %s", ext) << "link" << ext << DUAL;
        }
    }

    void not_a_regular_file()
    {
        QFETCH(QString, kind);
        QFETCH(QString, extension);
        QFETCH(DualMonoVerdict, expected);
        const QString path = at(kind + extension);
        const QByteArray p = QFile::encodeName(path);
        if (kind == "directory")
            QVERIFY(QDir().mkpath(path));
        else if (kind == "fifo")
            QVERIFY(::mkfifo(p.constData(), 0600) == 0);
        else if (kind == "dangling")
            QVERIFY(QFile::link(at("nowhere.wav"), path));
        else if (kind == "link")
            QVERIFY(QFile::link(at("dual.wav"), path));
        // The stand-in answers like the real decoder would for a dual-mono file.
        const auto state = with_decoder(fake_decoder("cat \"$DUAL\""));
        QCOMPARE(detail::is_dual_mono(state, str(path), 0.0001), expected);
    }

    // The direct path opens the file itself: a path beyond the 1024 bytes
    // that libsndfile takes is judged like any other, up to the system's
    // own limit. Nested folders, each name well under 255 bytes.
    void long_paths_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("identical");
        QTest::addColumn<DualMonoVerdict>("expected");
        QTest::newRow("1,100 bytes, dual mono") << 1100 << true << DUAL;
        QTest::newRow("1,100 bytes, channels differ") << 1100 << false << NOT;
        QTest::newRow("4,000 bytes, dual mono") << 4000 << true << DUAL;
    }

    void long_paths()
    {
        QFETCH(int, length);
        QFETCH(bool, identical);
        QFETCH(DualMonoVerdict, expected);
        QString folder = at("long");
        while (folder.size() + 1 + 200 + 9 < length)
            folder += '/' + QString(200, QChar(u'd'));
        QVERIFY(QDir().mkpath(folder));
        const QString name = QString(length - folder.size() - 1 - 4, QChar(u'n')) + ".wav";
        const QString path = folder + '/' + name;
        QCOMPARE(path.size(), length);
        QVERIFY(QFile::copy(at(identical ? "dual.wav" : "diff.wav"), path));
        QCOMPARE(detail::is_dual_mono(state_, str(path), 0.0001), expected);
        QVERIFY(QFile::remove(path));
    }

    // Each open opens the path anew: a file replaced right after the first
    // open (here by a mono file with frames) is judged by what the second
    // open finds, not by the file the first open saw.
    void file_replaced_between_the_opens()
    {
        const QString path = at("replaced.wav");
        QFile::remove(path);
        QVERIFY(QFile::copy(at("dual.wav"), path));
        QVERIFY(QFile::copy(at("mono.wav"), at("replacement.wav")));
        static std::string from;
        static std::string to;
        static decltype(&::sf_open_fd) real_open_fd = nullptr;
        static int opens = 0;
        from = str(at("replacement.wav"));
        to = str(path);
        opens = 0;
        const auto binding = audio::SndfileBinding::bind({"libsndfile.so.1"});
        QVERIFY(binding);
        auto& sf = const_cast<audio::SndfileBinding&>(*binding); // made by bind, not const itself
        real_open_fd = sf.open_fd;
        sf.open_fd = [](int fd, int mode, SF_INFO* info, int close_desc) {
            SNDFILE* h = real_open_fd(fd, mode, info, close_desc);
            if (++opens == 1)
                ::rename(from.c_str(), to.c_str());
            return h;
        };
        QCOMPARE(detail::is_dual_mono_native(sf, str(path), 0.0001), NOT);
        QCOMPARE(opens, 2);
        QVERIFY(!QFile::exists(at("replacement.wav")));
    }

    // --- the decoder path ------------------------------------------------------------

    // Real compressed files from the installed ffmpeg. MP3 (joint stereo) and
    // Vorbis give back identical channels bit for bit; Opus differs by a few
    // 1e-9, well below the threshold.
    void real_decoder_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<bool>("identical");
        QTest::addColumn<DualMonoVerdict>("expected");
        const QList<QPair<QString, QString>> codecs = {
            {".mp3", "libmp3lame"}, {".opus", "libopus"}, {".ogg", "libvorbis"}};
        for (const auto& [ext, codec] : codecs) {
            QTest::addRow("%s dual mono", qPrintable(ext)) << ext << codec << true << DUAL;
            QTest::addRow("%s stereo", qPrintable(ext)) << ext << codec << false << NOT;
        }
    }

    void real_decoder()
    {
        QFETCH(QString, extension);
        QFETCH(QString, codec);
        QFETCH(bool, identical);
        QFETCH(DualMonoVerdict, expected);
        // Three seconds: more than one block of decoded frames.
        std::vector<float> s = same_channels(3 * 44100);
        if (!identical)
            for (std::size_t i = 1; i < s.size(); i += 2)
                s[i] = 0.4f * static_cast<float>(std::sin(i * 0.003));
        const QString source = at("source.wav");
        QVERIFY(write_sound(source, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, s));
        const QString coded = at("coded" + extension);
        QFile::remove(coded);
        QCOMPARE(QProcess::execute(QString::fromStdString(*state_.FFMPEG),
                                   {"-v", "error", "-i", source, "-c:a", codec, "-b:a", "128k", coded}),
                 0);
        QCOMPARE(detail::is_dual_mono(state_, str(coded), 0.0001), expected);
    }

    void fake_decoder_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<DualMonoVerdict>("expected");
        QTest::newRow("prints a dual-mono WAV") << "cat \"$DUAL\"" << DUAL;
        QTest::newRow("prints a differing WAV") << "cat \"$DIFF\"" << NOT;
        QTest::newRow("prints two channels, no frames") << "cat \"$EMPTY\"" << DUAL;
        QTest::newRow("prints a mono WAV") << "cat \"$MONO\"" << NOT;
        QTest::newRow("exits 1 after a valid WAV") << "cat \"$DUAL\"; exit 1" << NONE;
        QTest::newRow("killed by a signal") << "cat \"$DUAL\"; kill -9 $$" << NONE;
        QTest::newRow("writes garbage") << "echo 'no sound in here'" << NONE;
        QTest::newRow("writes nothing") << "exit 0" << NONE;
        QTest::newRow("does not exist") << "" << NONE;
        QTest::newRow("floods standard error first")
            << "head -c 3000000 /dev/zero >&2; cat \"$DUAL\"" << DUAL;
        QTest::newRow("closes its output, then fails")
            << "cat \"$DUAL\"; exec >&- 2>&-; sleep 0.2; exit 3" << NONE;
    }

    void fake_decoder()
    {
        QFETCH(QString, script);
        QFETCH(DualMonoVerdict, expected);
        const auto state =
            with_decoder(script.isEmpty() ? str(at("no-such-decoder")) : fake_decoder(script));
        QFile::copy(at("dual.wav"), at("input.mp3"));
        QCOMPARE(detail::is_dual_mono(state, str(at("input.mp3")), 0.0001), expected);
    }

    // A decoder output well beyond one chunk and one block: the captured
    // stream is read across chunk edges up to a difference in its last block.
    void long_decoder_output()
    {
        const QString big = at("big.wav");
        QVERIFY(write_sound(big, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2,
                            poked(3 * BLOCK_FRAMES + 77, {{3 * BLOCK_FRAMES + 50, 0.1f, 0.2f}})));
        QFile::copy(at("dual.wav"), at("input.mp3"));
        const auto state = with_decoder(fake_decoder("cat '" + big + "'"));
        QCOMPARE(detail::is_dual_mono(state, str(at("input.mp3")), 0.0001), NOT);
    }

    // The capture itself, byte for byte, across chunks and pipe reads.
    void decoder_output_captured_whole()
    {
        QByteArray bytes(3 * 1024 * 1024 + 12345, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        QFile f(at("bytes.bin"));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        f.close();
        const auto out = detail::run_decoder({fake_decoder("cat '" + at("bytes.bin") + "'")}, 10s);
        QVERIFY(out.has_value());
        QCOMPARE(out->size(), static_cast<std::size_t>(bytes.size()));
        QByteArray back(bytes.size(), Qt::Uninitialized);
        QCOMPARE(out->read_at(0, back.data(), back.size()), static_cast<std::size_t>(bytes.size()));
        QVERIFY(back == bytes);
    }

    // Exactly this vector, no shell between; environment and working folder
    // inherited. A relative path is made "./"-relative so that the decoder
    // cannot read a "name:" prefix as a protocol.
    void decoder_arguments_data()
    {
        QTest::addColumn<bool>("relative");
        QTest::newRow("absolute path") << false;
        QTest::newRow("relative path") << true;
    }

    void decoder_arguments()
    {
        QFETCH(bool, relative);
        const QString args = at("args.txt");
        const std::string decoder = fake_decoder(
            "printf '%s\\n' \"$0\" \"$@\" \"$(pwd)\" \"$TANDREL_PROBE\" > '" + args + "'; cat \"$DUAL\"");
        QFile::copy(at("dual.wav"), at("it's a $name.mp3"));
        qputenv("TANDREL_PROBE", "inherited");
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir_.path()));
        const QString input = relative ? "it's a $name.mp3" : at("it's a $name.mp3");
        const auto verdict = detail::is_dual_mono(with_decoder(decoder), str(input), 0.0001);
        QDir::setCurrent(before);
        qunsetenv("TANDREL_PROBE");
        QCOMPARE(verdict, DUAL);
        QFile f(args);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QStringList got = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
        const QStringList want = {QString::fromStdString(decoder), "-i", relative ? "./" + input : input,
                                  "-f", "wav", "-acodec", "pcm_f32le", "-v", "error", "pipe:1",
                                  QDir(dir_.path()).canonicalPath(), "inherited"};
        QCOMPARE(got, want);
    }

    // A decoder that is still running when the limit passes is killed and
    // reaped (cleanup() checks that no child is left).
    void decoder_time_limit_data()
    {
        QTest::addColumn<QString>("script");
        QTest::newRow("hangs silently") << "exec sleep 30";
        QTest::newRow("hangs after its output") << "cat \"$DUAL\"; exec sleep 30";
        QTest::newRow("closes its pipes and hangs") << "exec >&- 2>&-; exec sleep 30";
    }

    void decoder_time_limit()
    {
        QFETCH(QString, script);
        QFile::copy(at("dual.wav"), at("input.mp3"));
        const auto state = with_decoder(fake_decoder(script));
        QElapsedTimer t;
        t.start();
        QCOMPARE(detail::is_dual_mono(state, str(at("input.mp3")), 0.0001, 1s), NONE);
        QVERIFY2(t.elapsed() >= 1000 && t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
    }

    // Decoders started at once from several threads: each sees the end of its
    // own output, none inherits another's pipe (which would hold it open
    // until the slow one is killed).
    void concurrent_decoders()
    {
        QFile::copy(at("dual.wav"), at("input.mp3"));
        const std::string path = str(at("input.mp3"));
        const auto slow = with_decoder(fake_decoder("exec sleep 30"));
        const auto quick = with_decoder(fake_decoder("cat \"$DUAL\""));
        std::atomic<int> right{0};
        QElapsedTimer t;
        t.start();
        std::atomic<qint64> quick_done{0};
        std::thread hanging([&] {
            if (detail::is_dual_mono(slow, path, 0.0001, 3s) == NONE)
                ++right;
        });
        std::vector<std::thread> workers;
        for (int w = 0; w < 6; ++w)
            workers.emplace_back([&] {
                for (int i = 0; i < 5; ++i)
                    if (detail::is_dual_mono(quick, path, 0.0001) == DUAL)
                        ++right;
            });
        for (auto& w : workers)
            w.join();
        quick_done = t.elapsed();
        hanging.join();
        QCOMPARE(right.load(), 31);
        QVERIFY2(quick_done < 2000, qPrintable(QString::number(quick_done)));
    }

    // A program that ends while a decoder runs (a scan thread in the middle
    // of a file) takes the decoder with it.
    void decoder_ends_with_the_program()
    {
        QFile::copy(at("dual.wav"), at("input.mp3"));
        const QByteArray pid_file = QFile::encodeName(at("decoder.pid"));
        ::unlink(pid_file.constData());
        const auto state = with_decoder(fake_decoder("echo $$ > '" + at("decoder.pid") + "'; exec sleep 30"));
        const std::string path = str(at("input.mp3"));
        const pid_t program = ::fork();
        if (program == 0) {
            std::thread([&] { detail::is_dual_mono(state, path, 0.0001); }).detach();
            struct stat st {};
            for (int i = 0; i < 1000 && (::stat(pid_file.constData(), &st) != 0 || st.st_size == 0); ++i)
                ::usleep(5000);
            std::_Exit(0);
        }
        QVERIFY(program > 0);
        QCOMPARE(::waitpid(program, nullptr, 0), program);
        QFile f(at("decoder.pid"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray decoder = f.readAll().trimmed();
        QVERIFY(!decoder.isEmpty());
        // Gone, or a zombie waiting for init to reap it: no longer running.
        const auto running = [&] {
            QFile stat("/proc/" + decoder + "/stat");
            if (!stat.open(QIODevice::ReadOnly))
                return false;
            const QByteArray line = stat.readAll();
            const qsizetype close = line.lastIndexOf(')');
            return close < 0 || line.mid(close + 2, 1) != "Z";
        };
        QTRY_VERIFY_WITH_TIMEOUT(!running(), 3000);
    }

    // --- the decoder apart from the program's terminal and input ---------------

    // The decoder reads /dev/null, not what the program was given (here a pipe
    // full of keys), and leads a session and group of its own, so that it has
    // no terminal to stop, read or change.
    void decoder_detached()
    {
        const QString record = at("detached.txt");
        QFile::remove(record);
        const auto state = with_decoder(fake_decoder(
            "{ echo $$; readlink /proc/self/fd/0; cut -d' ' -f5,6 /proc/$$/stat; } > '" + record +
            "'; cat \"$DUAL\""));
        QFile::copy(at("dual.wav"), at("input.mp3"));
        const int keys = with_keys_on_standard_input();
        QVERIFY(keys >= 0);
        const auto verdict = detail::is_dual_mono(state, str(at("input.mp3")), 0.0001);
        QVERIFY(restore_standard_input(keys));
        QCOMPARE(verdict, DUAL);
        const QList<QByteArray> lines = read_all(record).trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        const QByteArray pid = lines[0];
        QCOMPARE(lines[1], QByteArray("/dev/null"));
        QCOMPARE(lines[2], pid + ' ' + pid); // group and session both its own
    }

    // ffmpeg takes a "q" on its standard input as the user's request to stop,
    // and still exits 0 with a cut stream. Here the program's standard input
    // holds nothing but such keys; the channels differ only near the end.
    void decoder_ignores_keys_data()
    {
        QTest::addColumn<bool>("differ_near_end");
        QTest::addColumn<DualMonoVerdict>("expected");
        QTest::newRow("channels differ in the last second") << true << NOT;
        QTest::newRow("channels the same throughout") << false << DUAL;
    }

    void decoder_ignores_keys()
    {
        QFETCH(bool, differ_near_end);
        QFETCH(DualMonoVerdict, expected);
        const long frames = 4 * 44100;
        std::vector<float> s = same_channels(frames);
        if (differ_near_end)
            for (long f = frames - 44100; f < frames; ++f)
                s[static_cast<std::size_t>(2 * f + 1)] += 0.2f;
        const QString source = at("keys.wav");
        QVERIFY(write_sound(source, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, s));
        const QString coded = at("keys.mp3");
        QFile::remove(coded);
        QCOMPARE(QProcess::execute(QString::fromStdString(*state_.FFMPEG),
                                   {"-v", "error", "-i", source, "-c:a", "libmp3lame", "-b:a", "128k", coded}),
                 0);
        const int keys = with_keys_on_standard_input();
        QVERIFY(keys >= 0);
        const auto verdict = detail::is_dual_mono(state_, str(coded), 0.0001);
        QVERIFY(restore_standard_input(keys));
        QCOMPARE(verdict, expected);
    }

    // --- nothing of the decoder's group outlives it --------------------------------

    // A stand-in leaves `sleep 300` running in its group, holding its pipes
    // open. The verdict is made once the decoder itself has ended and its
    // pipes are drained: well within the limit of a few seconds, which would
    // otherwise pass and give none.
    void decoder_group_killed_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<DualMonoVerdict>("expected");
        QTest::newRow("exits 0 with a valid WAV") << "cat \"$DUAL\"; exit 0" << DUAL;
        QTest::newRow("exits 0 with a differing WAV") << "cat \"$DIFF\"" << NOT;
        QTest::newRow("exits 1") << "cat \"$DUAL\"; exit 1" << NONE;
        QTest::newRow("hangs past the limit") << "cat \"$DUAL\"; exec sleep 30" << NONE;
    }

    void decoder_group_killed()
    {
        QFETCH(QString, script);
        QFETCH(DualMonoVerdict, expected);
        const QString pids = at("group.txt");
        QFile::remove(pids);
        const auto state = with_decoder(
            fake_decoder("sleep 300 & echo $$ $! > '" + pids + "'\n" + script));
        QFile::copy(at("dual.wav"), at("input.mp3"));
        QCOMPARE(detail::is_dual_mono(state, str(at("input.mp3")), 0.0001, 4s), expected);
        const QList<QByteArray> ids = read_all(pids).trimmed().split(' ');
        QCOMPARE(ids.size(), 2);
        // Killed: a moment may pass before the kernel has taken it down.
        QTRY_VERIFY_WITH_TIMEOUT(!running(ids[1]), 2000);
        QTRY_COMPARE_WITH_TIMEOUT(group_members(ids[0]), QList<QByteArray>{}, 2000);
    }

    // A program that ends while a decoder runs, by exit(), by a signal, or by
    // the window's quick end, takes the decoder's whole group with it.
    void decoder_group_ends_with_the_program_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("exit()") << "exit";
        QTest::newRow("SIGTERM") << "term";
        QTest::newRow("SIGINT") << "int";
        QTest::newRow("std::_Exit after killing the decoders") << "quick";
    }

    void decoder_group_ends_with_the_program()
    {
        QFETCH(QString, end);
        QFile::copy(at("dual.wav"), at("input.mp3"));
        const QString pids = at("ending.txt");
        QFile::remove(pids);
        const auto state = with_decoder(
            fake_decoder("sleep 300 & echo $$ $! > '" + pids + "'; exec sleep 30"));
        const std::string path = str(at("input.mp3"));
        const pid_t program = ::fork();
        if (program == 0) {
            // Runs after the engine's handler (handlers run in reverse), so
            // that nothing of the test's own state is torn down here.
            std::atexit([] { std::_Exit(0); });
            // The test framework's own handlers stand in for the program's
            // default dispositions.
            ::signal(SIGTERM, SIG_DFL);
            ::signal(SIGINT, SIG_DFL);
            detail::end_decoders_with_the_program();
            std::thread([&] { detail::is_dual_mono(state, path, 0.0001); }).detach();
            if (wait_for(pids).isEmpty())
                std::_Exit(9);
            if (end == "exit")
                std::exit(0);
            if (end == "term")
                ::raise(SIGTERM);
            if (end == "int")
                ::raise(SIGINT);
            audio::kill_running_decoders();
            std::_Exit(0);
        }
        QVERIFY(program > 0);
        int status = 0;
        QCOMPARE(::waitpid(program, &status, 0), program);
        if (end == "term" || end == "int")
            QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == (end == "term" ? SIGTERM : SIGINT));
        else
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const QList<QByteArray> ids = read_all(pids).trimmed().split(' ');
        QCOMPARE(ids.size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!running(ids[0]) && !running(ids[1]), 3000);
        QCOMPARE(group_members(ids[0]), QList<QByteArray>{});
    }

    // --- the decoder's output is bounded -------------------------------------------

    // Past the cap the decoder is killed at once: an endless writer ends long
    // before its 60-second limit.
    void capture_cap_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<qint64>("cap"); // bytes; -1: the size of dual.wav
        QTest::addColumn<DualMonoVerdict>("expected");
        QTest::newRow("output exactly at the cap") << "cat \"$DUAL\"" << qint64(-1) << DUAL;
        QTest::newRow("one byte over the cap") << "cat \"$DUAL\"; printf x" << qint64(-1) << NONE;
        QTest::newRow("endless output") << "exec cat /dev/zero" << qint64(1 << 20) << NONE;
        QTest::newRow("endless output after a valid WAV")
            << "cat \"$DUAL\"; exec cat /dev/zero" << qint64(3 << 20) << NONE;
    }

    void capture_cap()
    {
        QFETCH(QString, script);
        QFETCH(qint64, cap);
        QFETCH(DualMonoVerdict, expected);
        const QString pid_file = at("capped.pid");
        QFile::remove(pid_file);
        if (cap < 0)
            cap = QFileInfo(at("dual.wav")).size();
        QFile::copy(at("dual.wav"), at("input.mp3"));
        const auto state = with_decoder(fake_decoder("echo $$ > '" + pid_file + "'\n" + script));
        QElapsedTimer t;
        t.start();
        QCOMPARE(detail::is_dual_mono(state, str(at("input.mp3")), 0.0001, 60s, static_cast<std::size_t>(cap)),
                 expected);
        QVERIFY2(t.elapsed() < 30000, qPrintable(QString::number(t.elapsed())));
        const QByteArray pid = read_all(pid_file).trimmed();
        QVERIFY(!pid.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(group_members(pid), QList<QByteArray>{}, 2000);
    }

    // The decoder writes 0xFFFFFFFF as its sizes when its stream goes to a
    // pipe, and libsndfile reads no further than a header's size. A verdict
    // from part of the captured samples is never given. Here the header of a
    // float WAV is made to describe fewer bytes than follow it.
    void stream_longer_than_its_header_data()
    {
        QTest::addColumn<long>("described"); // frames; -1: the real size, -2: 0xFFFFFFFF
        QTest::addColumn<long>("differs_at"); // -1: channels identical
        QTest::addColumn<int>("tail");        // extra bytes after the frames
        QTest::addColumn<DualMonoVerdict>("expected");
        const long frames = 2 * BLOCK_FRAMES + 300;
        QTest::newRow("header describes all") << -1L << frames - 5 << 0 << NOT;
        QTest::newRow("sizes as written to a pipe") << -2L << frames - 5 << 0 << NOT;
        QTest::newRow("sizes as written to a pipe, identical") << -2L << -1L << 0 << DUAL;
        QTest::newRow("header describes a block, difference after it") << BLOCK_FRAMES << frames - 5 << 0 << NONE;
        QTest::newRow("header describes a block, identical") << BLOCK_FRAMES << -1L << 0 << NONE;
        QTest::newRow("header describes all but one frame, identical") << frames - 1 << -1L << 0 << NONE;
        QTest::newRow("difference inside what the header describes") << BLOCK_FRAMES << 10L << 0 << NOT;
        QTest::newRow("less than a frame beyond the header") << frames << -1L << 7 << DUAL;
    }

    void stream_longer_than_its_header()
    {
        QFETCH(long, described);
        QFETCH(long, differs_at);
        QFETCH(int, tail);
        QFETCH(DualMonoVerdict, expected);
        const long frames = 2 * BLOCK_FRAMES + 300;
        std::vector<Poke> pokes;
        if (differs_at >= 0)
            pokes.push_back({differs_at, 0.3f, -0.3f});
        const QString path = at("long.wav");
        QVERIFY(write_sound(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, poked(frames, pokes)));
        QByteArray wav = read_all(path);
        const qsizetype data = wav.indexOf("data", 12);
        QVERIFY(data > 0 && wav.size() - (data + 8) == qsizetype(frames) * 8);
        wav.append(QByteArray(tail, '\0'));
        const auto put32 = [&](qsizetype at, quint32 v) { std::memcpy(wav.data() + at, &v, 4); };
        if (described == -2) {
            put32(4, 0xFFFFFFFFu);
            put32(data + 4, 0xFFFFFFFFu);
        } else if (described >= 0) {
            put32(data + 4, static_cast<quint32>(described * 8));
            put32(4, static_cast<quint32>(data + 8 + described * 8 - 8));
        }
        const QString patched = at("patched.wav");
        QFile f(patched);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(wav) == wav.size());
        f.close();
        ChunkedBuffer bytes(65536);
        bytes.append(wav.constData(), static_cast<std::size_t>(wav.size()));
        QCOMPARE(detail::judge_memory(sf(), bytes, 0.0001), expected);
        QFile::copy(at("dual.wav"), at("input.mp3"));
        const auto state = with_decoder(fake_decoder("cat '" + patched + "'"));
        QCOMPARE(detail::is_dual_mono(state, str(at("input.mp3")), 0.0001), expected);
    }

    // --- a start with SIGCHLD ignored ---------------------------------------------

    // Whoever starts the program may ignore SIGCHLD, and the program inherits
    // that; the engine's load must undo it, or the kernel reaps each decoder
    // and its exit status is lost. The real program's load, the real ffmpeg.
    void sigchld_ignored_at_start_data()
    {
        QTest::addColumn<bool>("ignored");
        QTest::addColumn<bool>("identical");
        QTest::addColumn<int>("expected"); // judge_file's exit status
        QTest::newRow("SIGCHLD ignored, dual mono") << true << true << 0;
        QTest::newRow("SIGCHLD ignored, stereo") << true << false << 1;
        QTest::newRow("SIGCHLD as usual, dual mono") << false << true << 0;
    }

    void sigchld_ignored_at_start()
    {
        QFETCH(bool, ignored);
        QFETCH(bool, identical);
        QFETCH(int, expected);
        std::vector<float> s = same_channels(44100);
        if (!identical)
            s[2 * 20000 + 1] += 0.3f;
        const QString source = at("child.wav");
        QVERIFY(write_sound(source, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, s));
        const QString coded = at("child.ogg");
        QFile::remove(coded);
        QCOMPARE(QProcess::execute(QString::fromStdString(*state_.FFMPEG),
                                   {"-v", "error", "-i", source, "-c:a", "libvorbis", coded}),
                 0);
        const QByteArray file = QFile::encodeName(coded);
        const pid_t judge = ::fork();
        if (judge == 0) {
            ::signal(SIGCHLD, ignored ? SIG_IGN : SIG_DFL);
            ::execl(JUDGE_FILE, JUDGE_FILE, file.constData(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        QVERIFY(judge > 0);
        int status = 0;
        QCOMPARE(::waitpid(judge, &status, 0), judge);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), expected);
    }

    // --- the in-memory stream ----------------------------------------------------------

    void memory_callbacks()
    {
        ChunkedBuffer b(4); // chunk edges every four bytes
        b.append("0123456789", 10);
        detail::MemoryStream s{b};
        const SF_VIRTUAL_IO io = detail::memory_io();
        char got[16] = {};
        QCOMPARE(io.get_filelen(&s), sf_count_t(10));
        QCOMPARE(io.seek(3, SEEK_SET, &s), sf_count_t(3));
        QCOMPARE(io.read(got, 5, &s), sf_count_t(5));
        QCOMPARE(QByteArray(got, 5), QByteArray("34567"));
        QCOMPARE(io.tell(&s), sf_count_t(8));
        QCOMPARE(io.seek(-2, SEEK_CUR, &s), sf_count_t(6));
        QCOMPARE(io.seek(-1, SEEK_END, &s), sf_count_t(9));
        QCOMPARE(io.read(got, 5, &s), sf_count_t(1));
        QCOMPARE(got[0], '9');
        QCOMPARE(io.read(got, 5, &s), sf_count_t(0));
        QCOMPARE(io.seek(-11, SEEK_END, &s), sf_count_t(-1));
        QCOMPARE(io.tell(&s), sf_count_t(10));
        QCOMPARE(io.get_filelen(&s), sf_count_t(10));
        QCOMPARE(io.seek(2, SEEK_SET, &s), sf_count_t(2));
        QCOMPARE(io.write("abcd", 4, &s), sf_count_t(4));
        QCOMPARE(io.seek(12, SEEK_SET, &s), sf_count_t(12));
        QCOMPARE(io.write("xy", 2, &s), sf_count_t(2));
        QCOMPARE(io.get_filelen(&s), sf_count_t(14));
        QCOMPARE(io.seek(0, SEEK_SET, &s), sf_count_t(0));
        QCOMPARE(io.read(got, 16, &s), sf_count_t(14));
        QCOMPARE(QByteArray(got, 14), QByteArray("01abcd6789\0\0xy", 14));
    }
};

QTEST_GUILESS_MAIN(TestVerdict)
#include "test_verdict.moc"
