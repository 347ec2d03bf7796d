// The dual-mono verdict: the block test, the direct path on files written
// here with libsndfile, which path a file takes, the files that cannot be
// judged, and the reading of a stream held in memory.
#include "verdict_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <QProcess>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include <cmath>
#include <cstring>
#include <limits>

using namespace verdict;
using audio::detail::BLOCK_FRAMES;
using audio::detail::ChunkedBuffer;
using namespace std::chrono_literals;

namespace {

// The float nearest to 0.0001: the largest difference that still passes.
const float NEAREST = 0.0001f;
// Widened to double, NEAREST is about 0.00009999999747 and ABOVE about 0.00010000000475, so the
// double threshold 0.0001 falls between two neighbouring floats. Tests at the exact boundary poke
// these values against 0, because subtracting 0 leaves them unrounded.
const float ABOVE = std::nextafter(NEAREST, 1.0f);
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float INF = std::numeric_limits<float>::infinity();

// L = 0.5 and R = -0.5 in every frame that is not poked: a difference of 1.0.
std::vector<float> opposite_channels(long frames, const std::vector<Poke>& pokes)
{
    // Samples are interleaved: frame f has its left sample at index 2 * f and its right one at 2 *
    // f + 1, so frame 20 occupies indices 40 and 41.
    std::vector<float> s(static_cast<std::size_t>(2 * frames));
    for (long f = 0; f < frames; ++f) {
        s[static_cast<std::size_t>(2 * f)] = 0.5f;
        s[static_cast<std::size_t>(2 * f + 1)] = -0.5f;
    }
    // Pokes go in after the fill and replace both channels of their frame; if two name the same
    // frame, the later one wins. A poke's frame must lie in 0 to frames - 1, since the index is
    // not checked.
    for (const auto& p : pokes) {
        s[static_cast<std::size_t>(2 * p.frame)] = p.left;
        s[static_cast<std::size_t>(2 * p.frame + 1)] = p.right;
    }
    return s;
}

// Loads a whole file into a buffer with the given chunk size, so that a test can judge the same
// bytes from memory that it has just judged from disk. If the file cannot be opened, the buffer
// comes back with nothing appended.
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

// Bytes that no format recognises (libsndfile tells WAV, AU and the rest by
// their first bytes); the same on every run.
QByteArray random_bytes(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    std::uint32_t x = 2463534242u;
    for (char& c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    b[0] = 'x'; // never a format's magic number
    return b;
}

// A stereo Sun/NeXT .au file with a header and identical channels, as the
// real ffmpeg (at `ffmpeg`) writes it.
QByteArray stereo_au(const std::string& ffmpeg)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath("source.wav");
    const QString au = dir.filePath("stereo.au");
    if (!write_sound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, same_channels(8000))
        || QProcess::execute(QString::fromStdString(ffmpeg), {"-v", "error", "-i", wav, "-f", "au", au}) != 0)
        return {};
    return read_all(au);
}

// A path of exactly `length` bytes under `base`, ending in `tail` (a name's
// end, or "/" and a whole name), in nested folders (each name well under
// 255 bytes) that are made here.
QString long_path(const QString& base, int length, const QString& tail)
{
    QString folder = base;
    while (folder.size() + 1 + 200 + 20 < length)
        folder += '/' + QString(200, QChar(u'd'));
    if (!QDir().mkpath(folder))
        return {};
    const QString path = folder + '/' + QString(length - folder.size() - 1 - tail.size(), QChar(u'n')) + tail;
    if (path.size() != length || !QDir().mkpath(QFileInfo(path).path()))
        return {};
    QFile::remove(path);
    return path;
}

} // namespace

class TestDualMono : public QObject, verdict::Fixture {
    Q_OBJECT

private slots:
    // Runs once, before the first test. Later tests copy dual.wav, diff.wav and mono.wav without
    // writing them, so these have to exist by the time this returns.
    void initTestCase() { prepare(); }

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
        // Both builds are called through the same function pointer type, so they must keep
        // identical signatures. Lengths 1 to 48 give 1 + 2 + ... + 48 = 1176 positions for each
        // build.
        for (const auto test : {detail::block_passes, detail::block_passes_baseline}) {
            for (std::size_t frames = 1; frames <= 48; ++frames) {
                for (std::size_t p = 0; p < frames; ++p) {
                    std::vector<float> b(2 * frames, 0.25f);
                    QVERIFY(test(b.data(), frames, 0.0001));
                    // The block passed just above with equal channels, so a failure here can come
                    // only from the NaN in the right channel of frame p.
                    b[2 * p + 1] = NaN;
                    QVERIFY2(test(b.data(), frames, 0.0001), "a NaN frame failed the block");
                    // This overwrites the NaN. Near 0.25 floats are 2^-26 apart, so the
                    // subtraction rounds to a difference of 6711 * 2^-26, about 0.0001000017,
                    // which is still above the threshold. The exact boundary cannot be hit at this
                    // level; the cases poked against 0 cover it.
                    b[2 * p + 1] = 0.25f - ABOVE;
                    QVERIFY2(!test(b.data(), frames, 0.0001), "difference missed");
                    if (frames == 1)
                        continue; // no other frame to hold the NaN
                    // The NaN goes into the left channel of the following frame, wrapping at the
                    // end: with 5 frames and p = 4 it lands in frame 0. The difference in frame p
                    // stays, so the block must still fail. With a single frame the wrap would hit
                    // frame p itself and turn its difference into NaN, hence the skip above.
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
        QTest::newRow("L = -R with NaN in every frame but one") << true << [] {
            QVector<Poke> v;
            for (long f = 0; f < 37; ++f)
                if (f != 33)
                    v.push_back({f, NaN, NaN});
            return v;
        }() << 0.0001 << false;
        QTest::newRow("only NaN differences")
            << false << QVector<Poke>{{0, NaN, 0.1f}, {17, 0.2f, NaN}, {36, NaN, NaN}} << 0.0001 << true;
        QTest::newRow("same infinity both sides")
            << false << QVector<Poke>{{3, INF, INF}, {30, -INF, -INF}} << 0.0001 << true;
        QTest::newRow("same infinity, a difference elsewhere")
            << false << QVector<Poke>{{3, -INF, -INF}, {9, 0.5f, 0}} << 0.0001 << false;
        QTest::newRow("NaN against infinity") << false << QVector<Poke>{{5, NaN, INF}} << 0.0001 << true;
        QTest::newRow("infinity against a finite value") << false << QVector<Poke>{{35, 0.5f, -INF}} << 0.0001 << false;
        QTest::newRow("opposite infinities") << false << QVector<Poke>{{1, INF, -INF}} << 0.0001 << false;
        QTest::newRow("NaN threshold, L = -R") << true << QVector<Poke>{} << nan << true;
        QTest::newRow("NaN threshold, infinity against a finite value")
            << false << QVector<Poke>{{4, INF, 0}} << nan << true;
        QTest::newRow("the float nearest 0.0001 passes") << false << QVector<Poke>{{36, NEAREST, 0}} << 0.0001 << true;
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
        std::vector<float> b =
            opposite ? opposite_channels(37, {pokes.begin(), pokes.end()}) : poked(37, {pokes.begin(), pokes.end()});
        QCOMPARE(detail::block_passes(b.data(), 37, threshold), passes);
        QCOMPARE(detail::block_passes_baseline(b.data(), 37, threshold), passes);
    }

    // --- the direct path on native files -----------------------------------------

    void native_blocks_data()
    {
        // Qt Test requires a row value to have exactly the type of its column. That is why the
        // frame positions are written -1L and 0L: a plain int would stop the run.
        QTest::addColumn<int>("format");
        QTest::addColumn<long>("differs_at"); // -1: channels identical
        QTest::addColumn<DualMonoVerdict>("expected");
        const int wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        const int wav24 = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        const int wavf = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        const int flac = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        const int aiff = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
        // The file has 2 * BLOCK_FRAMES + 1000 frames, so this position is frame 700 of the 1000
        // in the third, partial block. It has to stay below the length set in native_blocks().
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
        // A poked frame holds 0.3 against 0.31. That is about 328 steps of a 16-bit sample, so the
        // difference survives rounding in each of the formats, while -1 leaves the file without a
        // poke. The chunk size of 1001 is no multiple of the 4, 6 or 8 bytes that a frame takes in
        // the uncompressed files.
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
        // The channel count decides before the samples do. Two channels without frames are dual
        // mono, because no frame differs, while an equally empty mono file is not.
        QTest::addColumn<int>("channels");
        QTest::addColumn<long>("frames");
        QTest::addColumn<DualMonoVerdict>("expected");
        QTest::newRow("mono") << 1 << 5000L << NOT;
        // Its first two channels are equal: only the count may decide.
        QTest::newRow("three channels, first two equal") << 3 << 5000L << NOT;
        QTest::newRow("two channels, no frames") << 2 << 0L << DUAL;
        QTest::newRow("mono, no frames") << 1 << 0L << NOT;
    }

    // All channels are written equal, so a negative verdict cannot come from the samples. The
    // direct path and the in-memory reading must agree on each row.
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
        // Of three blocks about one and a half stay. Frame 1000 lies in the part that is kept,
        // while 5 * BLOCK_FRAMES / 2 is two and a half blocks in and goes with the cut, so that
        // file must read as dual mono.
        QTest::addColumn<long>("differs_at");
        QTest::addColumn<DualMonoVerdict>("expected");
        QTest::newRow("all delivered frames equal") << -1L << DUAL;
        QTest::newRow("difference in what is left") << 1000L << NOT;
        QTest::newRow("difference only in what was cut off") << 5 * BLOCK_FRAMES / 2 << DUAL;
    }

    // The file is written whole first, so its header states 3 * BLOCK_FRAMES frames, and
    // truncate() then shortens the data without touching that header. With 4 bytes to a frame, 12
    // * BLOCK_FRAMES bytes of samples shrink to about 6 * BLOCK_FRAMES.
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
        // 3 / 32768 is about 0.0000916 and 4 / 32768 about 0.000122. The passing rows shift every
        // frame, to show that small differences do not add up; the failing rows shift one frame,
        // to show that one is enough.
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
            // Left runs from -30000 to 29999, and adding at most 4 steps either way stays within
            // -30004 to 30003, so the casts to short lose nothing.
            const int left = static_cast<int>(f % 60000) - 30000; // near full scale too
            // The single moved frame lies beyond the first block, so the verdict depends on
            // reading past it.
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
        QTest::newRow("the next float above, in the second block") << QVector<Poke>{{second, -ABOVE, 0}} << NOT;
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
        QTest::newRow("a NaN frame in each block") << QVector<Poke>{{0, NaN, NaN}, {second, 0, NaN}} << 0.0001 << NOT;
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
        // The choice of path ignores case and looks at the last extension only, so mix.final.Mp3
        // goes to the decoder. A name that is nothing but .mp3 counts as having no extension.
        // Names without a known extension take the direct path, where the differing WAV content
        // gives a negative verdict.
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
        // QFile::copy() refuses to overwrite, so a file left under this name has to go first.
        QFile::remove(at(name));
        QVERIFY(QFile::copy(at("diff.wav"), at(name)));
        const auto state = with_decoder(fake_decoder("cat \"$DUAL\""));
        QCOMPARE(detail::is_dual_mono(state, str(at(name)), 0.0001), expected);
    }

    void cannot_judge_data()
    {
        // clang-format off
        QTest::addColumn<bool>("bound");
        QTest::addColumn<QString>("decoder"); // "fake", "" or "none"
        QTest::addColumn<QString>("name");
        QTest::newRow("no libsndfile, .wav") << false << "fake" << "judged.wav";
        QTest::newRow("no libsndfile, .mp3") << false << "fake" << "judged.mp3";
        QTest::newRow("no libsndfile, no extension") << false << "fake" << "judged";
        QTest::newRow("no libsndfile, .flac") << false << "fake" << "judged.flac";
        QTest::newRow("no decoder found") << true << "none" << "judged.mp3";
        QTest::newRow("empty decoder path") << true << "" << "judged.mp3";
        // clang-format on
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
        // Works on a copy, so switching off the binding or the decoder does not carry over to the
        // tests that use state_ later.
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
        // The file is a dual-mono WAV under each name, and the fake decoder would print one too,
        // so judging it by either path would show up as DUAL instead of NONE. The marker file
        // appears if the decoder script is run at all.
        QCOMPARE(detail::is_dual_mono(state, str(at(name)), 0.0001), NONE);
        QVERIFY(!QFile::exists(marker));
    }

    // Never opened: a FIFO would block libsndfile's open, or the decoder's.
    void not_a_regular_file_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<DualMonoVerdict>("expected");
        // The two extensions send each kind of path through the direct route and through the
        // decoder route. A link is followed: one that leads to a regular file is judged, one that
        // leads nowhere is not.
        for (const char* ext : {".wav", ".mp3"}) {
            QTest::addRow("missing %s", ext) << "missing" << ext << NONE;
            QTest::addRow("directory %s", ext) << "directory" << ext << NONE;
            QTest::addRow("FIFO %s", ext) << "fifo" << ext << NONE;
            QTest::addRow("dangling link %s", ext) << "dangling" << ext << NONE;
            QTest::addRow("link to a file %s", ext) << "link" << ext << DUAL;
        }
    }

    // "missing" has no branch below, so nothing is created for it. Kind and extension together
    // form the name, which keeps the rows from meeting each other's entries.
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

    // A path of 1,024 bytes or more, beyond what libsndfile takes, is judged
    // like any other, up to the system's own limit.
    void long_paths_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("identical");
        QTest::addColumn<DualMonoVerdict>("expected");
        QTest::newRow("1,100 bytes, dual mono") << 1100 << true << DUAL;
        QTest::newRow("1,100 bytes, channels differ") << 1100 << false << NOT;
        QTest::newRow("1,024 bytes, which libsndfile would cut short") << 1024 << false << NOT;
        QTest::newRow("1,023 bytes, the longest libsndfile takes") << 1023 << false << NOT;
        QTest::newRow("4,000 bytes, dual mono") << 4000 << true << DUAL;
    }

    void long_paths()
    {
        QFETCH(int, length);
        QFETCH(bool, identical);
        QFETCH(DualMonoVerdict, expected);
        const QString path = long_path(at("long"), length, ".wav");
        QVERIFY(!path.isEmpty());
        QVERIFY(QFile::copy(at(identical ? "dual.wav" : "diff.wav"), path));
        QCOMPARE(detail::is_dual_mono(state_, str(path), 0.0001), expected);
        QVERIFY(QFile::remove(path));
    }

    // What libsndfile makes of a file depends on its name as well as its
    // bytes: content it does not recognise, in a file named .au or .snd in
    // any case, is headerless 8 kHz mono, so not dual mono. Every verdict
    // follows what libsndfile's own open by path reports for the same
    // bytes, also where the path is too long to hand it.
    void judged_as_libsndfile_opens_the_path_data()
    {
        // clang-format off
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("content"); // "random", "empty", "text", "stereo au"
        QTest::addColumn<DualMonoVerdict>("expected");
        QTest::newRow("random bytes named .au") << "noise.au" << "random" << NOT;
        QTest::newRow("random bytes named .snd") << "noise.snd" << "random" << NOT;
        QTest::newRow("random bytes named .AU") << "noise.AU" << "random" << NOT;
        QTest::newRow("an empty .au") << "empty.au" << "empty" << NOT;
        QTest::newRow("a short text named .snd") << "readme.snd" << "text" << NOT;
        QTest::newRow("a headered stereo .au, read by its header") << "stereo.au" << "stereo au" << DUAL;
        QTest::newRow("random bytes named .wav") << "noise.wav" << "random" << NONE;
        QTest::newRow("random bytes without an extension") << "noise" << "random" << NONE;
        // clang-format on
    }

    void judged_as_libsndfile_opens_the_path()
    {
        QFETCH(QString, name);
        QFETCH(QString, content);
        QFETCH(DualMonoVerdict, expected);
        QByteArray bytes;
        if (content == "random")
            bytes = random_bytes(5000);
        else if (content == "text")
            bytes = "hello world";
        else if (content == "stereo au")
            bytes = stereo_au(*state_.FFMPEG);
        QVERIFY(content == "empty" || !bytes.isEmpty());
        const QString path = at("byname/" + name);
        QVERIFY(QDir().mkpath(at("byname")));
        QVERIFY(write_file(path, bytes));

        SF_INFO info{};
        SNDFILE* reference = ::sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
        const DualMonoVerdict opened = !reference ? NONE : info.channels != 2 ? NOT : DUAL;
        if (reference)
            ::sf_close(reference);
        QCOMPARE(opened, expected);

        QCOMPARE(detail::is_dual_mono_native(sf(), str(path), 0.0001), expected);
        const QString long_one = long_path(at("long"), 1100, "/" + name);
        QVERIFY(!long_one.isEmpty() && QFile::copy(path, long_one));
        QCOMPARE(detail::is_dual_mono_native(sf(), str(long_one), 0.0001), expected);
        QVERIFY(QFile::remove(long_one));
    }

    // libsndfile looks for a resource fork of a file it does not recognise,
    // beside that file. It must never be sent to made-up names in the
    // program's working folder, where anything may lie. The working folder
    // here holds such names, and the file's own folder one, watched for
    // opens: the file's own is opened, the working folder's never.
    void no_made_up_names_in_the_working_folder_data()
    {
        QTest::addColumn<int>("length"); // of the judged path; 0: short
        QTest::newRow("a short path") << 0;
        QTest::newRow("a path too long for libsndfile") << 1100;
    }

    void no_made_up_names_in_the_working_folder()
    {
        QFETCH(int, length);
        const QString cwd = at("cwd");
        QVERIFY(QDir().mkpath(cwd + "/.AppleDouble"));
        QVERIFY(write_file(cwd + "/._", "x") && write_file(cwd + "/._noise.wav", "x")
                && write_file(cwd + "/.AppleDouble/noise.wav", "x"));
        const QString path = length == 0 ? at("fork/noise.wav") : long_path(at("fork"), length, "/noise.wav");
        QVERIFY(!path.isEmpty() && QDir().mkpath(QFileInfo(path).path()));
        QVERIFY(write_file(path, random_bytes(5000)));
        const QString beside = QFileInfo(path).path() + "/._noise.wav";
        QVERIFY(write_file(beside, "x"));

        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        for (const QString& dir : {cwd, cwd + "/.AppleDouble", QFileInfo(path).path()})
            QVERIFY(::inotify_add_watch(watch, QFile::encodeName(dir).constData(), IN_OPEN) >= 0);
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(cwd));
        const auto verdict = detail::is_dual_mono_native(sf(), str(path), 0.0001);
        QDir::setCurrent(before);
        QStringList opened;
        alignas(inotify_event) char events[8192];
        for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
            for (char* e = events; e < events + n;
                 e += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(e)->len)
                opened << QString::fromUtf8(reinterpret_cast<inotify_event*>(e)->name);
        ::close(watch);
        QCOMPARE(verdict, NONE);
        QVERIFY2(opened.contains("._noise.wav") && opened.contains("noise.wav"), qPrintable(opened.join(' ')));
        QCOMPARE(opened.count("._noise.wav"), 1); // beside the file only
        QVERIFY2(!opened.contains("._"), qPrintable(opened.join(' ')));
        QVERIFY(QFile::remove(path));
    }

    // libsndfile reads its standard input for the name "-"; a file of that
    // name is judged as a file. Standard input here holds a dual-mono WAV,
    // the file a differing one.
    void a_file_named_dash()
    {
        const QString folder = at("dash");
        QVERIFY(QDir().mkpath(folder));
        QFile::remove(folder + "/-");
        QVERIFY(QFile::copy(at("diff.wav"), folder + "/-"));
        const int saved = ::dup(STDIN_FILENO);
        const int input = ::open(QFile::encodeName(at("dual.wav")).constData(), O_RDONLY);
        QVERIFY(saved >= 0 && input >= 0 && ::dup2(input, STDIN_FILENO) == STDIN_FILENO);
        ::close(input);
        const QString before = QDir::currentPath();
        QDir::setCurrent(folder);
        const auto verdict = detail::is_dual_mono_native(sf(), "-", 0.0001);
        QDir::setCurrent(before);
        QVERIFY(::dup2(saved, STDIN_FILENO) == STDIN_FILENO);
        ::close(saved);
        QCOMPARE(verdict, NOT);
    }

    // Scans overlap in the window, and each thread's opens and closes must
    // leave the others' files alone, also when libsndfile fails to open a
    // file (as it does the "._" files that copies from a Mac leave in sample
    // folders). One thread judges such a file over and over while others
    // judge readable ones.
    void concurrent_verdicts_beside_an_unreadable_file_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("rounds"); // per thread
        QTest::newRow("16-bit WAV") << "dual16.wav" << 3000;
        QTest::newRow("FLAC") << "dual.flac" << 600;
        QTest::newRow("MP3 through the decoder") << "dual.mp3" << 12;
    }

    void concurrent_verdicts_beside_an_unreadable_file()
    {
        QFETCH(QString, name);
        QFETCH(int, rounds);
        const QString path = at("concurrent/" + name);
        QVERIFY(QDir().mkpath(at("concurrent")));
        QFile::remove(path);
        const auto signal = same_channels(20000);
        if (name.endsWith(".mp3")) {
            QVERIFY(write_sound(at("concurrent/source.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, signal));
            QCOMPARE(QProcess::execute(QString::fromStdString(*state_.FFMPEG),
                                       {"-v", "error", "-i", at("concurrent/source.wav"), path}),
                     0);
        } else {
            const int format =
                name.endsWith(".flac") ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16 : SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            QVERIFY(write_sound(path, format, 2, signal));
        }
        const QString unreadable = at("concurrent/._take.wav");
        QVERIFY(write_file(unreadable, random_bytes(5000)));

        std::atomic<bool> done{false};
        std::atomic<int> wrong_unreadable{0};
        std::thread failing([&] {
            const std::string p = str(unreadable);
            while (!done)
                if (detail::is_dual_mono(state_, p, 0.0001) != NONE)
                    ++wrong_unreadable;
        });
        std::atomic<int> wrong{0};
        std::vector<std::thread> judges;
        for (int t = 0; t < 3; ++t)
            judges.emplace_back([&] {
                const std::string p = str(path);
                for (int i = 0; i < rounds; ++i)
                    if (detail::is_dual_mono(state_, p, 0.0001) != DUAL)
                        ++wrong;
            });
        for (auto& j : judges)
            j.join();
        done = true;
        failing.join();
        QCOMPARE(wrong.load(), 0);
        QCOMPARE(wrong_unreadable.load(), 0);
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
        static decltype(&::sf_open) real_open = nullptr;
        static int opens = 0;
        from = str(at("replacement.wav"));
        to = str(path);
        opens = 0;
        const auto binding = audio::SndfileBinding::bind({"libsndfile.so.1"});
        QVERIFY(binding);
        auto& sf = const_cast<audio::SndfileBinding&>(*binding); // made by bind, not const itself
        real_open = sf.open;
        sf.open = [](const char* name, int mode, SF_INFO* info) {
            SNDFILE* h = real_open(name, mode, info);
            if (++opens == 1)
                ::rename(from.c_str(), to.c_str());
            return h;
        };
        QCOMPARE(detail::is_dual_mono_native(sf, str(path), 0.0001), NOT);
        QCOMPARE(opens, 2);
        QVERIFY(!QFile::exists(at("replacement.wav")));
    }

    // --- the in-memory stream ----------------------------------------------------------

    // A stream whose data chunk states its true length may go on with other
    // chunks (LIST, "id3 "), which are no samples: it is judged on its data
    // chunk. A data chunk that states more than the stream holds is judged
    // on what it holds.
    void chunk_after_the_samples_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QByteArray>("chunk"); // appended after the samples
        QTest::addColumn<bool>("differs_in_last_frame");
        QTest::addColumn<int>("cut"); // bytes cut from the samples' end
        QTest::addColumn<DualMonoVerdict>("expected");
        const int wav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        const int wavex = SF_FORMAT_WAVEX | SF_FORMAT_FLOAT;
        const QByteArray list("LIST\x1a\0\0\0INFOISFT\x0e\0\0\0Lavf59.27.100\0", 34);
        const QByteArray id3("id3 \x0a\0\0\0ID3\x04\0\0\0\0\0\0", 18);
        QTest::newRow("float WAV, LIST after the samples") << wav << list << false << 0 << DUAL;
        QTest::newRow("float WAV, id3 after the samples") << wav << id3 << false << 0 << DUAL;
        QTest::newRow("float WAV, LIST after a difference") << wav << list << true << 0 << NOT;
        QTest::newRow("extensible WAV, LIST after the samples") << wavex << list << false << 0 << DUAL;
        QTest::newRow("extensible WAV, id3 after a difference") << wavex << id3 << true << 0 << NOT;
        QTest::newRow("float WAV, data chunk longer than the stream") << wav << QByteArray() << false << 12 << DUAL;
        QTest::newRow("extensible WAV, data chunk longer than the stream")
            << wavex << QByteArray() << false << 12 << DUAL;
    }

    void chunk_after_the_samples()
    {
        QFETCH(int, format);
        QFETCH(QByteArray, chunk);
        QFETCH(bool, differs_in_last_frame);
        QFETCH(int, cut);
        QFETCH(DualMonoVerdict, expected);
        const long frames = BLOCK_FRAMES + 300;
        std::vector<Poke> pokes;
        if (differs_in_last_frame)
            pokes.push_back({frames - 1, 0.3f, -0.3f});
        const QString path = at("chunks.wav");
        QVERIFY(write_sound(path, format, 2, poked(frames, pokes)));
        QByteArray wav = read_all(path);
        const qsizetype data = wav.lastIndexOf("data");
        QVERIFY(data > 0 && wav.size() - (data + 8) == qsizetype(frames) * 8);
        wav.chop(cut);
        wav.append(chunk);
        const quint32 riff = static_cast<quint32>(wav.size() - 8);
        std::memcpy(wav.data() + 4, &riff, 4);
        ChunkedBuffer bytes(65536);
        bytes.append(wav.constData(), static_cast<std::size_t>(wav.size()));
        QCOMPARE(detail::judge_memory(sf(), bytes, 0.0001), expected);
    }

    void memory_callbacks()
    {
        // The ten bytes lie in chunks 0123, 4567 and 89. Reading 5 bytes from offset 3 therefore
        // crosses a chunk edge and leaves the position at 8, from where the relative seeks go on.
        // Each step relies on the position left by the one before, so the order matters.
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
        // One byte is left at offset 9, so a read of 5 delivers 1, and the next read delivers 0 to
        // mark the end.
        QCOMPARE(io.read(got, 5, &s), sf_count_t(1));
        QCOMPARE(got[0], '9');
        QCOMPARE(io.read(got, 5, &s), sf_count_t(0));
        // 10 - 11 would land before the start. The seek reports -1 and must leave the position
        // where it was, at 10.
        QCOMPARE(io.seek(-11, SEEK_END, &s), sf_count_t(-1));
        QCOMPARE(io.tell(&s), sf_count_t(10));
        QCOMPARE(io.get_filelen(&s), sf_count_t(10));
        QCOMPARE(io.seek(2, SEEK_SET, &s), sf_count_t(2));
        // Overwrites offsets 2 to 5, again across a chunk edge, and does not change the length of
        // 10.
        QCOMPARE(io.write("abcd", 4, &s), sf_count_t(4));
        // Seeking past the end is allowed and adds nothing by itself. The write at 12 then fills
        // offsets 10 and 11 with zero bytes and makes the length 14.
        QCOMPARE(io.seek(12, SEEK_SET, &s), sf_count_t(12));
        QCOMPARE(io.write("xy", 2, &s), sf_count_t(2));
        QCOMPARE(io.get_filelen(&s), sf_count_t(14));
        QCOMPARE(io.seek(0, SEEK_SET, &s), sf_count_t(0));
        QCOMPARE(io.read(got, 16, &s), sf_count_t(14));
        // The length is given explicitly because the expected bytes contain zeros, at which a
        // plain C string would end.
        QCOMPARE(QByteArray(got, 14), QByteArray("01abcd6789\0\0xy", 14));
    }
};

QTEST_GUILESS_MAIN(TestDualMono)
#include "test_dual_mono.moc"
