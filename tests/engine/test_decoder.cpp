// The decoder path: real files made by ffmpeg, shell scripts standing in for
// a decoder that fails, hangs, floods or leaves processes behind, the
// decoder apart from the program's terminal, its output bounded by a budget
// that all captures share, and a start with SIGCHLD ignored.
#include "verdict_fixture.h"

#include "engine/detail/decoder.h"
#include "engine/detail/memory_limit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace verdict;
using audio::detail::BLOCK_FRAMES;
using audio::detail::CaptureBudget;
using audio::detail::ChunkedBuffer;
using audio::detail::DecoderRun;
using namespace std::chrono_literals;

namespace {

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

// Waits up to `ms` for child `pid` to end and collects its status; kills it
// first and returns false when it is still running by then.
bool ends_within(pid_t pid, int ms, int& status)
{
    for (int waited = 0; waited < ms; waited += 10) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return true;
        if (r < 0)
            return false;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
}

// The children that thread `tid` of process `pid` has started and that
// have not been reaped; empty when the system does not list them.
QList<pid_t> children_of(pid_t pid, pid_t tid)
{
    QFile list(QStringLiteral("/proc/%1/task/%2/children").arg(pid).arg(tid));
    QList<pid_t> children;
    if (!list.open(QIODevice::ReadOnly))
        return children;
    for (const QByteArray& id : list.readAll().split(' '))
        if (const int child = id.trimmed().toInt(); child > 0)
            children.push_back(child);
    return children;
}

// A handler put in place after the engine's, that calls the one it replaced,
// as handlers that chain do.
struct sigaction replaced_term {};

void chain_to_replaced(int sig)
{
    if (!(replaced_term.sa_flags & SA_SIGINFO) && replaced_term.sa_handler != SIG_DFL
        && replaced_term.sa_handler != SIG_IGN)
        replaced_term.sa_handler(sig);
}

// Puts a pipe full of "q" lines in place of standard input; returns a
// copy of the old one for restore_standard_input(), -1 on failure.
int with_keys_on_standard_input()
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

bool restore_standard_input(int saved)
{
    const bool ok = ::dup2(saved, STDIN_FILENO) == STDIN_FILENO;
    ::close(saved);
    return ok;
}

} // namespace

class TestDecoder : public QObject, verdict::Fixture {
    Q_OBJECT

    // Beside the test function of that name.
    using verdict::Fixture::fake_decoder;

private slots:
    void initTestCase() { prepare(); }

    // No test may leave a decoder behind, whichever way it ended.
    void cleanup() { QVERIFY(no_child_left()); }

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
        QTest::newRow("floods standard error first") << "head -c 3000000 /dev/zero >&2; cat \"$DUAL\"" << DUAL;
        QTest::newRow("closes its output, then fails") << "cat \"$DUAL\"; exec >&- 2>&-; sleep 0.2; exit 3" << NONE;
    }

    void fake_decoder()
    {
        QFETCH(QString, script);
        QFETCH(DualMonoVerdict, expected);
        const auto state = with_decoder(script.isEmpty() ? str(at("no-such-decoder")) : fake_decoder(script));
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
        QVERIFY(write_file(at("bytes.bin"), bytes));
        const auto run = detail::run_decoder({fake_decoder("cat '" + at("bytes.bin") + "'")}, 10s);
        QVERIFY(run.outcome == DecoderRun::Outcome::succeeded);
        QCOMPARE(run.output.size(), static_cast<std::size_t>(bytes.size()));
        QCOMPARE(run.held.held(), static_cast<std::size_t>(bytes.size()));
        QByteArray back(bytes.size(), Qt::Uninitialized);
        QCOMPARE(run.output.read_at(0, back.data(), back.size()), static_cast<std::size_t>(bytes.size()));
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
        const std::string decoder =
            fake_decoder("printf '%s\\n' \"$0\" \"$@\" \"$(pwd)\" \"$TANDREL_PROBE\" > '" + args + "'; cat \"$DUAL\"");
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
        const QStringList want = {QString::fromStdString(decoder),
                                  "-i",
                                  relative ? "./" + input : input,
                                  "-f",
                                  "wav",
                                  "-acodec",
                                  "pcm_f32le",
                                  "-v",
                                  "error",
                                  "pipe:1",
                                  QDir(dir_.path()).canonicalPath(),
                                  "inherited"};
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
            "{ echo $$; readlink /proc/self/fd/0; cut -d' ' -f5,6 /proc/$$/stat; } > '" + record + "'; cat \"$DUAL\""));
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
        const auto state = with_decoder(fake_decoder("sleep 300 & echo $$ $! > '" + pids + "'\n" + script));
        QFile::copy(at("dual.wav"), at("input.mp3"));
        QCOMPARE(detail::is_dual_mono(state, str(at("input.mp3")), 0.0001, 4s), expected);
        const QList<QByteArray> ids = read_all(pids).trimmed().split(' ');
        QCOMPARE(ids.size(), 2);
        // Killed: a moment may pass before the kernel has taken it down.
        QTRY_VERIFY_WITH_TIMEOUT(!running(ids[1]), 2000);
        QTRY_COMPARE_WITH_TIMEOUT(group_members(ids[0]), QList<QByteArray>{}, 2000);
    }

    // A process that the decoder starts in a session of its own is beyond
    // the reach of the group's kill, and holds the decoder's pipes open for
    // as long as it runs. The verdict comes from what the decoder wrote, once
    // it has ended, well before the limit.
    void decoder_leaves_a_process_outside_its_session_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<DualMonoVerdict>("expected");
        QTest::newRow("exits 0 with a valid WAV") << "cat \"$DUAL\"; exit 0" << DUAL;
        QTest::newRow("exits 0 with a differing WAV") << "cat \"$DIFF\"" << NOT;
        QTest::newRow("exits 1") << "cat \"$DUAL\"; exit 1" << NONE;
    }

    void decoder_leaves_a_process_outside_its_session()
    {
        QFETCH(QString, script);
        QFETCH(DualMonoVerdict, expected);
        const QString stray_file = at("stray.pid");
        QFile::remove(stray_file);
        const auto state = with_decoder(fake_decoder("setsid sleep 300 & echo $! > '" + stray_file + "'\n" + script));
        QFile::copy(at("dual.wav"), at("input.mp3"));
        QElapsedTimer t;
        t.start();
        const auto verdict = detail::is_dual_mono(state, str(at("input.mp3")), 0.0001, 20s);
        const qint64 elapsed = t.elapsed();
        const QByteArray stray = wait_for(stray_file);
        const auto fields = proc_stat(stray);
        const pid_t stray_pid = stray.toInt();
        if (stray_pid > 0)
            ::kill(stray_pid, SIGKILL);
        QVERIFY(stray_pid > 0);
        QVERIFY2(fields.size() > 3 && fields[3] == stray, "the stray process leads a session of its own");
        QCOMPARE(verdict, expected);
        QVERIFY2(elapsed < 10000, qPrintable(QString::number(elapsed)));
    }

    // A program that ends while a decoder runs, by exit(), by a signal, or by
    // the window's quick end, takes the decoder's whole group with it.
    void decoder_group_ends_with_the_program_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("exit()") << "exit";
        QTest::newRow("SIGTERM") << "term";
        QTest::newRow("SIGINT") << "int";
        QTest::newRow("SIGTERM through a handler that chains to the engine's") << "chained term";
        QTest::newRow("std::_Exit after killing the decoders") << "quick";
    }

    void decoder_group_ends_with_the_program()
    {
        QFETCH(QString, end);
        QFile::copy(at("dual.wav"), at("input.mp3"));
        const QString pids = at("ending.txt");
        QFile::remove(pids);
        const auto state = with_decoder(fake_decoder("sleep 300 & echo $$ $! > '" + pids + "'; exec sleep 30"));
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
            if (end == "chained term") {
                struct sigaction chain {};
                chain.sa_handler = chain_to_replaced;
                sigemptyset(&chain.sa_mask);
                ::sigaction(SIGTERM, &chain, &replaced_term);
            }
            std::thread([&] { detail::is_dual_mono(state, path, 0.0001); }).detach();
            if (wait_for(pids).isEmpty())
                std::_Exit(9);
            if (end == "exit")
                std::exit(0);
            if (end == "term" || end == "chained term")
                ::raise(SIGTERM);
            if (end == "int")
                ::raise(SIGINT);
            audio::kill_running_decoders();
            std::_Exit(0);
        }
        QVERIFY(program > 0);
        int status = 0;
        QVERIFY2(ends_within(program, 5000, status), "the program ends");
        if (end.endsWith("term") || end == "int")
            QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == (end == "int" ? SIGINT : SIGTERM));
        else
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const QList<QByteArray> ids = read_all(pids).trimmed().split(' ');
        QCOMPARE(ids.size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!running(ids[0]) && !running(ids[1]), 3000);
        QCOMPARE(group_members(ids[0]), QList<QByteArray>{});
    }

    // Between fork and exec a decoder's child is a copy of the program, with
    // the engine's handlers and its list of running decoders. An ending
    // signal sent to such a child ends that start alone, not the program's
    // other decoders. The program here keeps one decoder running and starts
    // others from its main thread that never get past exec (no such file),
    // while the test sends SIGTERM to every child of that thread it sees.
    // Process ids are handed out in turn, so one read from the list is not
    // another process's by the time it is signalled.
    void signal_before_exec_spares_other_decoders()
    {
        QFile::copy(at("dual.wav"), at("input.mp3"));
        const QString pid_file = at("long.pid");
        QFile::remove(pid_file);
        const auto state = with_decoder(fake_decoder("echo $$ > '" + pid_file + "'; exec sleep 30"));
        const std::string path = str(at("input.mp3"));
        const std::string never_starts = str(at("no-such-decoder"));
        const pid_t program = ::fork();
        if (program == 0) {
            ::signal(SIGTERM, SIG_DFL);
            detail::end_decoders_with_the_program();
            std::atomic<bool> long_one_ended{false};
            std::thread([&] {
                detail::is_dual_mono(state, path, 0.0001, 60s);
                long_one_ended = true;
            }).detach();
            if (wait_for(pid_file).isEmpty())
                std::_Exit(9);
            const auto until = std::chrono::steady_clock::now() + 2s;
            while (std::chrono::steady_clock::now() < until && !long_one_ended)
                detail::run_decoder({never_starts}, 5s);
            const bool spared = !long_one_ended;
            audio::kill_running_decoders();
            std::_Exit(spared ? 0 : 1);
        }
        QVERIFY(program > 0);
        if (!QFile::exists(QStringLiteral("/proc/%1/task/%1/children").arg(program))) {
            ::kill(program, SIGKILL);
            ::waitpid(program, nullptr, 0);
            QSKIP("the system does not list a thread's children");
        }
        int signalled = 0;
        int status = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(program, &status, WNOHANG)) == 0)
            for (const pid_t child : children_of(program, program))
                if (::kill(child, SIGTERM) == 0)
                    ++signalled;
        QCOMPARE(ended, program);
        QVERIFY2(signalled > 0, "some starts were signalled");
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0,
                 qPrintable(QStringLiteral("status %1 after %2 signals").arg(status).arg(signalled)));
    }

    // --- the decoder's output is bounded -------------------------------------------

    // Past a bound the decoder is killed at once: an endless writer ends long
    // before its 60-second limit. Whatever the way out, the budget is whole
    // again once the verdict is given.
    void capture_cap_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<qint64>("total");      // bytes for all captures; -1: the size of dual.wav
        QTest::addColumn<qint64>("per_stream"); // bytes for one; -1: the size of dual.wav
        QTest::addColumn<DualMonoVerdict>("expected");
        const qint64 gib = qint64(1) << 30;
        const qint64 stream = qint64(CaptureBudget::STREAM_LIMIT);
        QTest::newRow("output exactly at the budget") << "cat \"$DUAL\"" << qint64(-1) << stream << DUAL;
        QTest::newRow("one byte over the budget") << "cat \"$DUAL\"; printf x" << qint64(-1) << stream << NONE;
        QTest::newRow("output exactly at the stream's bound") << "cat \"$DUAL\"" << gib << qint64(-1) << DUAL;
        QTest::newRow("one byte over the stream's bound") << "cat \"$DUAL\"; printf x" << gib << qint64(-1) << NONE;
        QTest::newRow("endless output") << "exec cat /dev/zero" << qint64(1 << 20) << stream << NONE;
        QTest::newRow("endless output after a valid WAV")
            << "cat \"$DUAL\"; exec cat /dev/zero" << qint64(3 << 20) << stream << NONE;
    }

    void capture_cap()
    {
        QFETCH(QString, script);
        QFETCH(qint64, total);
        QFETCH(qint64, per_stream);
        QFETCH(DualMonoVerdict, expected);
        const QString pid_file = at("capped.pid");
        QFile::remove(pid_file);
        const qint64 size = QFileInfo(at("dual.wav")).size();
        CaptureBudget budget(static_cast<std::size_t>(total < 0 ? size : total),
                             static_cast<std::size_t>(per_stream < 0 ? size : per_stream));
        QFile::copy(at("dual.wav"), at("input.mp3"));
        const auto state = with_decoder(fake_decoder("echo $$ > '" + pid_file + "'\n" + script));
        QElapsedTimer t;
        t.start();
        QCOMPARE(detail::is_dual_mono(state, str(at("input.mp3")), 0.0001, 60s, budget), expected);
        QVERIFY2(t.elapsed() < 30000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(budget.in_use(), std::size_t{0});
        const QByteArray pid = read_all(pid_file).trimmed();
        QVERIFY(!pid.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(group_members(pid), QList<QByteArray>{}, 2000);
    }

    // The budget for all captures: half of the smaller of the machine's
    // memory and the cgroup's limit, read from made-up /proc texts and limit
    // files ("path=contents"). The machine has 16 GiB unless a row says
    // otherwise (-1: unknown).
    void capture_budget_total_data()
    {
        QTest::addColumn<QString>("proc_cgroup");
        QTest::addColumn<QString>("mountinfo");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<qint64>("physical");
        QTest::addColumn<qint64>("expected");
        const qint64 gib = qint64(1) << 30;
        const qint64 machine = 16 * gib;
        const QString root = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
        const QString v2 = root
                           + "30 22 0:26 / /sys/fs/cgroup rw,nosuid,nodev shared:4 - cgroup2 cgroup2 "
                             "rw,nsdelegate,memory_recursiveprot\n";
        const QString v1 = root
                           + "36 22 0:32 / /sys/fs/cgroup rw - tmpfs tmpfs rw,mode=755\n"
                             "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
                             "40 36 0:36 / /sys/fs/cgroup/memory rw shared:12 - cgroup cgroup rw,memory\n";
        const QString app = "0::/user.slice/app.scope\n";
        const QString v2_app = "/sys/fs/cgroup/user.slice/app.scope/memory.max=";
        const QString v2_slice = "/sys/fs/cgroup/user.slice/memory.max=";
        const QString v1_job = "/sys/fs/cgroup/memory/jobs/42/memory.limit_in_bytes=";
        const QString v1_jobs = "/sys/fs/cgroup/memory/jobs/memory.limit_in_bytes=";
        const QString job = "12:pids:/jobs/42\n4:memory:/jobs/42\n3:cpu,cpuacct:/\n";
        const QString unlimited = "9223372036854771712\n";

        QTest::newRow("v2, a limit on the program's own cgroup")
            << app << v2 << QStringList{v2_app + "2147483648\n", v2_slice + "max\n"} << machine << gib;
        QTest::newRow("v2, no limit anywhere")
            << app << v2 << QStringList{v2_app + "max\n", v2_slice + "max\n"} << machine << 8 * gib;
        QTest::newRow("v2, a limit on an ancestor binds")
            << app << v2 << QStringList{v2_app + "max\n", v2_slice + "4294967296\n"} << machine << 2 * gib;
        QTest::newRow("v2, the lowest limit on the way up")
            << app << v2 << QStringList{v2_app + "6442450944\n", v2_slice + "3221225472\n"} << machine << 3 * gib / 2;
        QTest::newRow("v2, a limit above the machine's memory")
            << app << v2 << QStringList{v2_app + "68719476736\n"} << machine << 8 * gib;
        QTest::newRow("v1, a limit on the memory controller's cgroup")
            << job << v1 << QStringList{v1_job + "1073741824\n", v1_jobs + unlimited} << machine << gib / 2;
        QTest::newRow("v1, unlimited") << job << v1 << QStringList{v1_job + unlimited, v1_jobs + unlimited} << machine
                                       << 8 * gib;
        QTest::newRow("v1, a limit on an ancestor binds")
            << job << v1 << QStringList{v1_job + unlimited, v1_jobs + "2147483648\n"} << machine << gib;
        QTest::newRow("v1, the container's own cgroup mounted as the root")
            << "4:memory:/docker/abc\n"
            << root + "40 22 0:36 /docker/abc /sys/fs/cgroup/memory ro,nosuid - cgroup cgroup rw,memory\n"
            << QStringList{"/sys/fs/cgroup/memory/memory.limit_in_bytes=536870912\n"} << machine << gib / 4;
        QTest::newRow("v1 memory beside an unified tree without controllers")
            << job + "0::/jobs/42\n"
            << v1 + "46 36 0:42 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"
            << QStringList{v1_job + "1073741824\n"} << machine << gib / 2;
        QTest::newRow("a cgroup outside the namespace's view: only the mount's root")
            << "0::/../sibling\n"
            << v2
            << QStringList{"/sys/fs/cgroup/memory.max=2147483648\n", "/sys/fs/sibling/memory.max=1048576\n",
                           "/sys/fs/cgroup/../sibling/memory.max=1048576\n"}
            << machine << gib;
        QTest::newRow("a mount point with a space in its name")
            << app << root + "30 22 0:26 / /run/my\\040cgroups rw - cgroup2 cgroup2 rw\n"
            << QStringList{"/run/my cgroups/user.slice/app.scope/memory.max=2147483648\n"} << machine << gib;
        QTest::newRow("no cgroup file system mounted")
            << app << root << QStringList{v2_app + "1048576\n"} << machine << 8 * gib;
        QTest::newRow("the machine's memory unknown: half the limit")
            << app << v2 << QStringList{v2_app + "2147483648\n"} << qint64(-1) << gib;
        QTest::newRow("neither known: one stream's bound")
            << app << v2 << QStringList{} << qint64(-1) << qint64(CaptureBudget::STREAM_LIMIT);
    }

    void capture_budget_total()
    {
        QFETCH(QString, proc_cgroup);
        QFETCH(QString, mountinfo);
        QFETCH(QStringList, files);
        QFETCH(qint64, physical);
        QFETCH(qint64, expected);
        QHash<QString, QString> contents;
        for (const QString& f : files)
            contents.insert(f.section('=', 0, 0), f.section('=', 1));
        const detail::ReadText read = [&](const std::string& path) -> std::optional<std::string> {
            const auto it = contents.constFind(QString::fromStdString(path));
            return it == contents.cend() ? std::nullopt : std::optional<std::string>(it->toStdString());
        };
        const auto limit = detail::cgroup_memory_limit(proc_cgroup.toStdString(), mountinfo.toStdString(), read);
        const auto machine = physical < 0 ? std::nullopt : std::optional<std::uint64_t>(physical);
        QCOMPARE(qint64(detail::program_capture_total(machine, limit)), expected);
    }

    // Captures running at once share the budget. The first holds its whole
    // output and waits; the second, started meanwhile, would need more than
    // is left and is stopped at the bound, holding exactly what was left.
    // Each holds its share for as long as its bytes live.
    void captures_share_the_budget()
    {
        constexpr std::size_t MIB = std::size_t{1} << 20;
        CaptureBudget budget(3 * MIB);
        const QString two_mib = at("two-mib.bin");
        QVERIFY(write_file(two_mib, QByteArray(2 * MIB, 'a')));
        const QString go = at("go");
        QFile::remove(go);
        const std::string waits =
            fake_decoder("cat '" + two_mib + "'; while [ ! -e '" + go + "' ]; do sleep 0.01; done");
        const std::string quick = fake_decoder("cat '" + two_mib + "'");
        DecoderRun first;
        std::thread running([&] { first = detail::run_decoder({waits}, 20s, budget); });
        // Lets the first decoder end, whichever way the test goes.
        const auto release = qScopeGuard([&] {
            QFile(go).open(QIODevice::WriteOnly);
            if (running.joinable())
                running.join();
        });
        QTRY_COMPARE_WITH_TIMEOUT(budget.in_use(), 2 * MIB, 5000);
        {
            const DecoderRun second = detail::run_decoder({quick}, 20s, budget);
            QVERIFY(second.outcome == DecoderRun::Outcome::past_bound);
            QCOMPARE(second.output.size(), MIB);
            QCOMPARE(budget.in_use(), 3 * MIB);
        }
        QCOMPARE(budget.in_use(), 2 * MIB);
        QVERIFY(QFile(go).open(QIODevice::WriteOnly));
        running.join();
        QVERIFY(first.outcome == DecoderRun::Outcome::succeeded);
        QCOMPARE(first.output.size(), 2 * MIB);
        QCOMPARE(budget.in_use(), 2 * MIB);
        first = DecoderRun();
        QCOMPARE(budget.in_use(), std::size_t{0});
    }

    // Past a bound the samples cannot be judged, but the header at the start
    // of the capture tells the channels, and only a two-channel stream can be
    // dual mono. The real decoder writes endless silence here, with the
    // header it writes to a pipe (sizes 0xFFFFFFFF, and 6 channels as
    // WAVE_FORMAT_EXTENSIBLE).
    void past_the_bound_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<DualMonoVerdict>("expected");
        QTest::newRow("six channels") << "5.1" << qint64(1 << 20) << NOT;
        QTest::newRow("one channel") << "mono" << qint64(1 << 20) << NOT;
        QTest::newRow("two channels") << "stereo" << qint64(1 << 20) << NONE;
        QTest::newRow("six channels, bound inside the header") << "5.1" << qint64(60) << NONE;
    }

    void past_the_bound()
    {
        QFETCH(QString, layout);
        QFETCH(qint64, total);
        QFETCH(DualMonoVerdict, expected);
        CaptureBudget budget(static_cast<std::size_t>(total));
        const auto state = with_decoder(fake_decoder("exec '" + QString::fromStdString(*state_.FFMPEG)
                                                     + "' -v error -f lavfi -i anullsrc=channel_layout=" + layout
                                                     + ":sample_rate=48000 -f wav -acodec pcm_f32le pipe:1"));
        QFile::copy(at("dual.wav"), at("input.mp3"));
        QCOMPARE(detail::is_dual_mono(state, str(at("input.mp3")), 0.0001, 60s, budget), expected);
        QCOMPARE(budget.in_use(), std::size_t{0});
    }

    // The decoder writes 0xFFFFFFFF as its sizes when its stream goes to a
    // pipe, and libsndfile reads no further than a header's size. A stream
    // whose header states its data chunk's size is judged on that chunk,
    // whatever follows it; one that states none (0xFFFFFFFF, or 0 as some
    // writers leave it) on all that follows the samples' start, never on
    // part of it. Here the header of a float WAV is patched.
    void stream_longer_than_its_header_data()
    {
        QTest::addColumn<long>("described");  // frames; -1: the real size, -2: 0xFFFFFFFF, -3: 0
        QTest::addColumn<long>("differs_at"); // -1: channels identical
        QTest::addColumn<int>("tail");        // extra bytes after the frames
        QTest::addColumn<DualMonoVerdict>("expected");
        const long frames = 2 * BLOCK_FRAMES + 300;
        QTest::newRow("header describes all") << -1L << frames - 5 << 0 << NOT;
        QTest::newRow("sizes as written to a pipe") << -2L << frames - 5 << 0 << NOT;
        QTest::newRow("sizes as written to a pipe, identical") << -2L << -1L << 0 << DUAL;
        QTest::newRow("sizes left 0, identical") << -3L << -1L << 0 << NONE;
        QTest::newRow("data chunk of a block, a difference after it") << BLOCK_FRAMES << frames - 5 << 0 << DUAL;
        QTest::newRow("data chunk of a block, identical") << BLOCK_FRAMES << -1L << 0 << DUAL;
        QTest::newRow("data chunk of all but one frame, identical") << frames - 1 << -1L << 0 << DUAL;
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
        if (described == -2 || described == -3) {
            const quint32 unknown = described == -2 ? 0xFFFFFFFFu : 0;
            put32(4, unknown);
            put32(data + 4, unknown);
        } else if (described >= 0) {
            put32(data + 4, static_cast<quint32>(described * 8));
            put32(4, static_cast<quint32>(data + 8 + described * 8 - 8));
        }
        const QString patched = at("patched.wav");
        QVERIFY(write_file(patched, wav));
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
};

QTEST_GUILESS_MAIN(TestDecoder)
#include "test_decoder.moc"
