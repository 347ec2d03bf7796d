// The folder and file-list scans: walk order, links, unlistable folders, the
// path forms they report, and which files they test at all.
#include "engine/audio.h"
#include "engine/detail/audio_detail.h"
#include "support/sound_file.h"

#include <QtTest>

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>

namespace fs = std::filesystem;
using audio::ScanResult;

namespace {

// Not audio: every test of it gives "unreadable", so it lands in skipped_files.
// (Not for .au: libsndfile reads any content under that name as headerless
// one-channel audio.)
void garbage(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "this is not a sound file\n";
}

// A 16-bit PCM WAV; sample(frame, channel) gives each sample.
template <typename Fn>
void write_wav(const fs::path& path, uint16_t channels, uint32_t frames, Fn sample)
{
    QVERIFY(support::write_sound<short>(path.string(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, channels, frames,
                                        [&](long f, std::span<short> out) {
                                            for (uint16_t c = 0; c < channels; ++c)
                                                out[c] = sample(static_cast<uint32_t>(f), c);
                                        }));
}

// The directory's entries in the order the file system lists them.
std::vector<std::string> listing(const fs::path& dir)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    while (const dirent* e = d ? ::readdir(d) : nullptr) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    if (d)
        ::closedir(d);
    return names;
}

QStringList qt(const std::vector<std::string>& v)
{
    QStringList out;
    for (const std::string& s : v)
        out << QString::fromStdString(s);
    return out;
}

std::vector<std::string> std_list(const QStringList& list, const QString& root)
{
    std::vector<std::string> out;
    for (const QString& s : list)
        out.push_back(QString(s).replace("@T@", root).toStdString());
    return out;
}

const audio::EngineState& state()
{
    return audio::load();
}

// Root lists any directory whatever its mode, so a locked directory is only
// locked for someone else: the scan then runs in a child as "nobody".
std::optional<ScanResult> scan_folder_unprivileged(const std::string& folder)
{
    if (::geteuid() != 0)
        return audio::detail::scan_folder(state(), folder);
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        return std::nullopt;
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            ::_exit(2);
        const ScanResult r = audio::detail::scan_folder(state(), folder);
        std::string out;
        for (const std::string& s : r.mono_in_stereo_files)
            out += "M" + s + "\n";
        for (const std::string& s : r.skipped_files)
            out += "S" + s + "\n";
        const bool ok = ::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
        ::_exit(ok ? 0 : 3);
    }
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    ScanResult r;
    for (const QString& line : QString::fromStdString(text).split('\n', Qt::SkipEmptyParts))
        (line[0] == 'M' ? r.mono_in_stereo_files : r.skipped_files).push_back(line.mid(1).toStdString());
    return r;
}

} // namespace

class ScansTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    fs::path root_;
    std::string cwd_;

private slots:
    void initTestCase()
    {
        QVERIFY(tmp_.isValid());
        root_ = tmp_.path().toStdString();
        cwd_ = fs::current_path();
        (void)state();
    }

    void cleanup() { fs::current_path(cwd_); }

    std::string at(const QString& path) const { return std_list({path}, tmp_.path()).front(); }

    // Files of a directory in listing order, then its real subdirectories in
    // listing order, each walked whole before the next.
    void walk_order_and_links()
    {
        const fs::path t = root_ / "walk";
        for (const char* name : {"b.wav", "a.wav", "Z.WAV", "._side.wav", "m.Flac", "q.mp3", "cover.jpg", "notes"})
            garbage(t / name);
        garbage(t / "sub1/x.wav");
        garbage(t / "sub1/deeper/y.aiff");
        garbage(t / "sub1/w.caf");
        garbage(t / "sub2/v.wav");
        garbage(root_ / "outside/u.wav");
        fs::create_symlink("a.wav", t / "to_file.wav");      // a link to a file is a file
        fs::create_symlink("missing.wav", t / "dead.wav");   // so is a dangling link
        fs::create_symlink(root_ / "outside", t / "to_dir"); // links to folders are not walked
        fs::create_symlink("sub2", t / "to_dir.wav");        // nor tested

        const std::vector<std::string> top_files = {"b.wav",  "a.wav", "Z.WAV",       "._side.wav",
                                                    "m.Flac", "q.mp3", "to_file.wav", "dead.wav"};
        std::vector<std::string> expected;
        for (const std::string& name : listing(t))
            if (std::find(top_files.begin(), top_files.end(), name) != top_files.end())
                expected.push_back(name);
        QCOMPARE(expected.size(), top_files.size());
        for (const std::string& dir : listing(t)) {
            if (dir == "sub1") {
                for (const std::string& name : listing(t / "sub1"))
                    if (name != "deeper")
                        expected.push_back("sub1/" + name);
                expected.push_back("sub1/deeper/y.aiff");
            } else if (dir == "sub2") {
                expected.push_back("sub2/v.wav");
            }
        }

        const ScanResult r = audio::detail::scan_folder(state(), t.string());
        QCOMPARE(qt(r.mono_in_stereo_files), QStringList());
        QCOMPARE(qt(r.skipped_files), qt(expected));
    }

    // However the folder is spelled, files are reported relative to it.
    void folder_forms_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("absolute") << "@T@/forms";
        QTest::newRow("trailing /") << "@T@/forms/";
        QTest::newRow("trailing //") << "@T@/forms//";
        QTest::newRow("inner . and //") << "@T@/./forms//.";
        QTest::newRow("inner ..") << "@T@/forms/sub/../../forms";
        QTest::newRow("relative") << "forms";
        QTest::newRow("relative with ./ and /") << "./forms/";
        QTest::newRow("relative through ..") << "../" + QFileInfo(tmp_.path()).fileName() + "/forms";
        QTest::newRow("a link to the folder is walked") << "@T@/forms_link";
    }

    void folder_forms()
    {
        QFETCH(QString, folder);
        const fs::path t = root_ / "forms";
        if (!fs::exists(t)) {
            garbage(t / "a.wav");
            garbage(t / "sub/b.wav");
            garbage(t / "sub/deep/c.wav");
            fs::create_symlink(t, root_ / "forms_link");
        }
        fs::current_path(root_);
        const auto r = audio::detail::scan_folder(state(), at(folder));
        QCOMPARE(qt(r.skipped_files), (QStringList{"a.wav", "sub/b.wav", "sub/deep/c.wav"}));
    }

    void folder_that_cannot_be_listed_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("missing") << "@T@/no_such_folder";
        QTest::newRow("a file") << "@T@/plain.wav";
        QTest::newRow("empty text") << "";
        QTest::newRow("a link to nothing") << "@T@/dead_folder";
    }

    void folder_that_cannot_be_listed()
    {
        QFETCH(QString, folder);
        garbage(root_ / "plain.wav");
        if (!fs::is_symlink(root_ / "dead_folder"))
            fs::create_symlink("nowhere", root_ / "dead_folder");
        QCOMPARE(audio::detail::scan_folder(state(), at(folder)), ScanResult{});
    }

    // A locked directory is reported as a folder ("its/path/"), where the
    // walk meets it, and none of what it holds is tested; the rest of the
    // tree is walked, a readable sibling's dual-mono file found.
    void locked_directory_reported()
    {
        const fs::path t = root_ / "locked";
        const auto dual = [](uint32_t f, uint16_t) { return int16_t(f * 7 % 20000); };
        garbage(t / "a.wav");
        fs::create_directories(t / "shut/inner");
        write_wav(t / "shut/b.wav", 2, 1000, dual);
        garbage(t / "shut/inner/c.wav");
        fs::create_directories(t / "open/deep");
        write_wav(t / "open/d.wav", 2, 1000, dual);
        write_wav(t / "open/deep/e.wav", 2, 1000, dual);
        for (const fs::path& p : {root_, t, t / "open", t / "open/deep", t / "shut/inner"})
            fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                   | fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(t / "shut", fs::perms::none);
        // Searchable, but its entries may not be listed.
        fs::permissions(t / "open/deep", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
        const auto r = scan_folder_unprivileged(t.string());
        fs::permissions(t / "shut", fs::perms::owner_all);
        fs::permissions(t / "open/deep", fs::perms::owner_all);
        if (!r)
            QSKIP("no unprivileged user to run the scan as");
        // Depth first, in listing order: the locked folders where they are met.
        ScanResult expected{{}, {"a.wav"}};
        for (const std::string& dir : listing(t)) {
            if (dir == "shut") {
                expected.skipped_files.push_back("shut/");
            } else if (dir == "open") {
                expected.mono_in_stereo_files.push_back("open/d.wav");
                expected.skipped_files.push_back("open/deep/");
            }
        }
        QCOMPARE(qt(r->mono_in_stereo_files), qt(expected.mono_in_stereo_files));
        QCOMPARE(qt(r->skipped_files), qt(expected.skipped_files));
    }

    // A locked top folder is reported under its own name, however the
    // folder is spelled; one that is not there says nothing (see above).
    void locked_top_folder_data()
    {
        // clang-format off
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("cwd"); // the working folder the scan runs in
        QTest::addColumn<QStringList>("skipped");
        QTest::newRow("absolute") << "@T@/lockedtop/shut" << "@T@" << QStringList{"shut/"};
        QTest::newRow("trailing /") << "@T@/lockedtop/shut/" << "@T@" << QStringList{"shut/"};
        QTest::newRow("trailing /. and //") << "@T@/lockedtop//shut/." << "@T@" << QStringList{"shut/"};
        QTest::newRow("through ..") << "@T@/lockedtop/shut/inner/.." << "@T@" << QStringList{"shut/"};
        QTest::newRow("relative") << "lockedtop/shut" << "@T@" << QStringList{"shut/"};
        QTest::newRow("the working folder") << "." << "@T@/lockedtop/shut" << QStringList{"shut/"};
        QTest::newRow("a link to it") << "@T@/lockedtop/link" << "@T@" << QStringList{"link/"};
        QTest::newRow("missing, beside it") << "@T@/lockedtop/none" << "@T@" << QStringList{};
        // clang-format on
    }

    void locked_top_folder()
    {
        QFETCH(QString, folder);
        QFETCH(QString, cwd);
        QFETCH(QStringList, skipped);
        const fs::path t = root_ / "lockedtop";
        if (!fs::exists(t / "link")) {
            fs::create_directories(t / "shut/inner");
            write_wav(t / "shut/b.wav", 2, 1000, [](uint32_t f, uint16_t) { return int16_t(f); });
            fs::create_symlink("shut", t / "link");
            for (const fs::path& p : {root_, t})
                fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                       | fs::perms::others_read | fs::perms::others_exec);
        }
        fs::current_path(at(cwd));
        fs::permissions(t / "shut", fs::perms::none);
        const auto r = scan_folder_unprivileged(at(folder));
        fs::permissions(t / "shut", fs::perms::owner_all);
        if (!r)
            QSKIP("no unprivileged user to run the scan as");
        QCOMPARE(qt(r->mono_in_stereo_files), QStringList());
        QCOMPARE(qt(r->skipped_files), skipped);
    }

    // A FIFO with an audio name is handed to the verdict, which must not wait
    // for a writer.
    void special_entries_skipped()
    {
        const fs::path t = root_ / "special";
        fs::create_directories(t);
        QCOMPARE(::mkfifo((t / "pipe.wav").c_str(), 0644), 0);
        QCOMPARE(qt(audio::detail::scan_folder(state(), t.string()).skipped_files), QStringList{"pipe.wav"});
        QCOMPARE(qt(audio::detail::scan_files(state(), {(t / "pipe.wav").string()}).skipped_files),
                 QStringList{"pipe.wav"});
    }

    // Names are bytes: one that is not UTF-8 comes back exactly as listed.
    void non_utf8_name_passes_through()
    {
        const fs::path t = root_ / "bytes";
        const std::string name = "take \xff\xfe.wav";
        garbage(t / name);
        const ScanResult expected{{}, {name}};
        QVERIFY(audio::detail::scan_folder(state(), t.string()) == expected);
        QVERIFY(audio::detail::scan_files(state(), {(t / name).string()}) == expected);
        fs::remove(t / name); // QTemporaryDir cannot remove a name that is not UTF-8
    }

    void file_list_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("skipped");
        QTest::newRow("empty list") << QStringList{} << QStringList{};
        QTest::newRow("not audio, by base name")
            << QStringList{"@T@/list/cover.jpg", "@T@/list/notes"} << QStringList{"cover.jpg", "notes"};
        QTest::newRow("order kept") << QStringList{"@T@/list/notes", "@T@/list/g.WAV", "@T@/list/cover.jpg"}
                                    << QStringList{"notes", "g.WAV", "cover.jpg"};
        QTest::newRow("duplicates kept") << QStringList{"@T@/list/g.WAV", "@T@/list/g.WAV"}
                                         << QStringList{"g.WAV", "g.WAV"};
        QTest::newRow("same base name in two folders")
            << QStringList{"@T@/list/h.flac", "@T@/list/sub/h.flac"} << QStringList{"h.flac", "h.flac"};
        QTest::newRow("missing file") << QStringList{"@T@/list/missing.wav"} << QStringList{"missing.wav"};
        QTest::newRow("folder with an audio name") << QStringList{"@T@/list/dir.wav"} << QStringList{"dir.wav"};
        QTest::newRow("path ending in /") << QStringList{"@T@/list/"} << QStringList{""};
        QTest::newRow("relative path") << QStringList{"list/g.WAV"} << QStringList{"g.WAV"};
        QTest::newRow("bare name") << QStringList{"toplevel.mp3"} << QStringList{"toplevel.mp3"};
    }

    void file_list()
    {
        QFETCH(QStringList, paths);
        QFETCH(QStringList, skipped);
        const fs::path t = root_ / "list";
        for (const char* name : {"cover.jpg", "notes", "g.WAV", "h.flac", "sub/h.flac"})
            garbage(t / name);
        garbage(root_ / "toplevel.mp3");
        fs::create_directories(t / "dir.wav");
        fs::current_path(root_);
        const auto r = audio::detail::scan_files(state(), std_list(paths, tmp_.path()));
        QCOMPARE(qt(r.mono_in_stereo_files), QStringList());
        QCOMPARE(qt(r.skipped_files), skipped);
    }

    // What the verdict says decides the list: dual mono in the first, not
    // judged in the second, anything else in neither. The folder scan passes
    // over what it does not handle; the file list reports it.
    void verdict_decides_the_list()
    {
        const fs::path t = root_ / "verdicts";
        fs::create_directories(t);
        write_wav(t / "dual.wav", 2, 1000, [](uint32_t f, uint16_t) { return int16_t(f * 7 % 20000); });
        write_wav(t / "wide.wav", 2, 1000, [](uint32_t f, uint16_t c) { return int16_t(c ? 0 : f * 7 % 20000); });
        write_wav(t / "mono.wav", 1, 1000, [](uint32_t f, uint16_t) { return int16_t(f); });
        write_wav(t / "quad.wav", 4, 1000, [](uint32_t, uint16_t) { return int16_t(5); });
        garbage(t / "broken.wav");
        garbage(t / "cover.jpg");

        std::vector<std::string> judged;
        for (const std::string& name : listing(t))
            if (name != "cover.jpg")
                judged.push_back(name);
        std::vector<std::string> paths;
        for (const std::string& name : judged)
            paths.push_back((t / name).string());
        paths.push_back((t / "cover.jpg").string());

        const ScanResult expected_folder{{"dual.wav"}, {"broken.wav"}};
        const ScanResult expected_files{{"dual.wav"}, {"broken.wav", "cover.jpg"}};
        if (audio::detail::is_dual_mono(state(), (t / "dual.wav").string(), appmeta::THRESHOLD)
            != audio::DualMonoVerdict::dual_mono)
            QFAIL("the verdict does not recognise a dual-mono WAV");
        QVERIFY(audio::scan_folder(t.string()) == expected_folder);
        QVERIFY(audio::scan_files(paths) == expected_files);
    }

    // The scans judge with the state they are given: without libsndfile or a
    // decoder, every audio file is one that cannot be judged.
    void without_backends_every_audio_file_is_skipped()
    {
        const fs::path t = root_ / "nobackend";
        fs::create_directories(t);
        write_wav(t / "dual.wav", 2, 100, [](uint32_t f, uint16_t) { return int16_t(f); });
        garbage(t / "song.mp3");
        garbage(t / "cover.jpg");
        const audio::EngineState bare = audio::detail::make_state({}, "");
        QVERIFY(!bare.HAVE_SF && !bare.FFMPEG);
        std::vector<std::string> audio_files;
        for (const std::string& name : listing(t))
            if (name != "cover.jpg")
                audio_files.push_back(name);
        QVERIFY(audio::detail::scan_folder(bare, t.string()) == (ScanResult{{}, audio_files}));
        QVERIFY(audio::detail::scan_files(bare, {(t / "dual.wav").string(), (t / "song.mp3").string()})
                == (ScanResult{{}, {"dual.wav", "song.mp3"}}));
    }
};

QTEST_APPLESS_MAIN(ScansTest)
#include "test_scans.moc"
