// The engine's load: the extension rule, the decoder search on PATH, the
// SNDFILE_LIBRARY record, the libsndfile binding and the state they make.
#include "engine/audio.h"
#include "engine/detail/audio_detail.h"

#include <QtTest>

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using audio::SndfileBinding;

namespace {

// Makes missing parent folders first, since ofstream doesn't create them. The permissions are set
// last and replace the whole mode, so the process's umask has no say in whether a file ends up
// executable.
void write_file(const fs::path& path, const std::string& content, fs::perms perms)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
    fs::permissions(path, perms);
}

const fs::perms EXECUTABLE = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                             | fs::perms::others_read | fs::perms::others_exec;
const fs::perms PLAIN = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// Keeps an unset variable (nullopt) apart from one set to the empty string, a difference the
// SNDFILE_LIBRARY and PATH tests depend on. The value is copied, so a later setenv cannot change
// it.
std::optional<std::string> getenv_opt(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// The inverse of getenv_opt: nullopt removes the variable instead of setting it to empty, so a
// saved state can be put back exactly.
void setenv_opt(const char* name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

// The hardware name from uname, for example x86_64. It forms part of the private library's file
// name in binding_prefers_private_copy.
std::string machine()
{
    struct utsname u {};
    ::uname(&u);
    return u.machine;
}

// "@T@" in a row stands for the test's temporary folder.
std::string expand(const QString& text, const QString& root)
{
    // QString::replace edits in place, so the const text is copied first. "@FAKE@" becomes the
    // library path in FAKE_SNDFILE, which binding_data uses.
    return QString(text).replace("@T@", root).replace("@FAKE@", FAKE_SNDFILE).toStdString();
}

// Keeps the order of the list, because the order of candidates decides which one is taken.
std::vector<std::string> expand(const QStringList& list, const QString& root)
{
    std::vector<std::string> out;
    for (const QString& s : list)
        out.push_back(expand(s, root));
    return out;
}

// Nine extensions here and seven in DECODED, with none in common, which gives the 16 that
// make_state and load_runs_once expect in AUDIO_EXTS.
const std::set<std::string> NATIVE = {".wav", ".aif", ".aiff", ".flac", ".caf", ".w64", ".rf64", ".au", ".snd"};
const std::set<std::string> DECODED = {".mp3", ".m4a", ".aac", ".ogg", ".oga", ".opus", ".wma"};

} // namespace

// Qt Test runs the private slots: initTestCase once at the start, then each test once per row of
// its _data slot, with cleanup after every row. The rows share one temporary tree, so a test that
// changes the working directory or the environment must leave both as it found them.
class EngineLoadTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    QString root_;
    std::string cwd_;

private slots:
    void initTestCase()
    {
        // Must come first: an invalid QTemporaryDir has an empty path, and the files below would
        // then be written relative to the current directory.
        QVERIFY(tmp_.isValid());
        root_ = tmp_.path();
        cwd_ = fs::current_path();
        const fs::path t = root_.toStdString();
        const std::string script = "#!/bin/sh\nexit 0\n";
        write_file(t / "good/ffmpeg", script, EXECUTABLE);
        write_file(t / "good2/ffmpeg", script, EXECUTABLE);
        write_file(t / "noexec/ffmpeg", script, PLAIN);
        // A directory normally carries execute bits too, so a check of those bits alone would take
        // this for a program.
        fs::create_directories(t / "isdir/ffmpeg");
        write_file(t / "ffmpeg", script, EXECUTABLE); // in the working directory
        fs::create_directories(t / "link");
        // A relative link target is resolved from the link's own folder, so this one leads from
        // link/ to good/ffmpeg.
        fs::create_symlink("../good/ffmpeg", t / "link/ffmpeg");
        fs::create_directories(t / "dangling");
        fs::create_symlink("../nowhere/ffmpeg", t / "dangling/ffmpeg");

        // Empty files are enough, because the environment tests look at which path gets recorded
        // and load nothing from it.
        write_file(t / "env/a.so", "", PLAIN);
        write_file(t / "env/b.so", "", PLAIN);
        fs::create_directories(t / "env/d.so");
        fs::create_symlink("missing.so", t / "env/dead.so");
    }

    // The working directory belongs to the whole process. Qt Test calls this after a failed row as
    // well, so a failure in find_ffmpeg doesn't move the tests that follow.
    void cleanup() { fs::current_path(cwd_); }

    void extension_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("upper case") << QByteArray("Take 1.WAV") << QByteArray(".wav");
        QTest::newRow("sidecar with leading dot") << QByteArray("._take.wav") << QByteArray(".wav");
        QTest::newRow("last dot counts") << QByteArray("mix.final.Mp3") << QByteArray(".mp3");
        QTest::newRow("no dot") << QByteArray("notes") << QByteArray("");
        QTest::newRow("only a leading dot") << QByteArray(".wav") << QByteArray("");
        // Dots at the start of the name never begin an extension, however many there are. In
        // "..a.AIFF" below, the a ends the leading run, so the later dot counts.
        QTest::newRow("only leading dots") << QByteArray("..wav") << QByteArray("");
        QTest::newRow("leading dot, upper case") << QByteArray(".MP3") << QByteArray("");
        QTest::newRow("all dots") << QByteArray("...") << QByteArray("");
        // A trailing dot yields "." and not an empty string, so "take." and "take" give different
        // results.
        QTest::newRow("trailing dot") << QByteArray("take.") << QByteArray(".");
        QTest::newRow("dot in a folder only") << QByteArray("/music/set.d/readme") << QByteArray("");
        QTest::newRow("last component of a path") << QByteArray("/a.b/Take.Flac") << QByteArray(".flac");
        QTest::newRow("path ending in /") << QByteArray("/music/x.wav/") << QByteArray("");
        QTest::newRow("dots inside after leading ones") << QByteArray("..a.AIFF") << QByteArray(".aiff");
        // The bytes c3 84 are a capital A with diaeresis in UTF-8. Unicode lower-casing would make
        // them c3 a4; here they must stay as they are while W and V change.
        QTest::newRow("only A-Z lower-cased") << QByteArray("x.W\xc3\x84V") << QByteArray(".w\xc3\x84v");
        QTest::newRow("empty") << QByteArray("") << QByteArray("");
    }

    void extension()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, expected);
        QCOMPARE(QByteArray::fromStdString(audio::extension_of(path.toStdString())), expected);
    }

    void find_ffmpeg_data()
    {
        // clang-format off
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected"); // "" for none
        // An empty PATH holds no entries at all, whereas ":" below holds empty entries that mean
        // the working directory and finds "ffmpeg" there.
        QTest::newRow("set but empty") << "" << "";
        QTest::newRow("absolute entry") << "@T@/good" << "@T@/good/ffmpeg";
        QTest::newRow("entry ending in /") << "@T@/good/" << "@T@/good/ffmpeg";
        QTest::newRow("not executable, passed over") << "@T@/noexec:@T@/good" << "@T@/good/ffmpeg";
        QTest::newRow("directory, passed over") << "@T@/isdir:@T@/good2" << "@T@/good2/ffmpeg";
        QTest::newRow("dangling link, passed over") << "@T@/dangling:@T@/good" << "@T@/good/ffmpeg";
        // The result is the entry plus "/ffmpeg" and is not resolved to good/ffmpeg, although the
        // link's target is what makes it qualify.
        QTest::newRow("link followed, spelled as built") << "@T@/link" << "@T@/link/ffmpeg";
        QTest::newRow("missing folder") << "@T@/none:@T@/good2" << "@T@/good2/ffmpeg";
        QTest::newRow("nothing qualifies") << "@T@/noexec:@T@/isdir:@T@/none" << "";
        QTest::newRow("repeated entries") << "@T@/noexec:@T@/noexec:@T@/isdir:@T@/noexec:@T@/good" << "@T@/good/ffmpeg";
        // A match in the working directory is reported as plain "ffmpeg", without "./", and wins
        // over good/ because it comes earlier.
        QTest::newRow("leading empty entry is cwd") << ":@T@/good" << "ffmpeg";
        QTest::newRow("trailing empty entry is cwd") << "@T@/noexec:" << "ffmpeg";
        QTest::newRow("empty entry in the middle") << "@T@/noexec::@T@/good" << "ffmpeg";
        QTest::newRow("leading ::") << "::@T@/good" << "ffmpeg";
        QTest::newRow("trailing ::") << "@T@/isdir::" << "ffmpeg";
        QTest::newRow("only a colon") << ":" << "ffmpeg";
        QTest::newRow("relative entry") << "noexec:good" << "good/ffmpeg";
        QTest::newRow("relative entry with dot") << "./good2" << "./good2/ffmpeg";
        // clang-format on
    }

    // The working directory is the temporary folder, which holds an
    // executable "ffmpeg" of its own.
    void find_ffmpeg()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        // Has to precede the search, since empty and relative entries are looked up from the
        // working directory.
        fs::current_path(root_.toStdString());
        const auto found = audio::detail::find_ffmpeg(expand(path, root_));
        QCOMPARE(QString::fromStdString(found.value_or("")), QString::fromStdString(expand(expected, root_)));
        // value_or("") above makes no result look like an empty one, so presence is checked
        // separately.
        QCOMPARE(found.has_value(), !expected.isEmpty());
    }

    void find_ffmpeg_unset_path_searches_system_default()
    {
        // With no buffer, confstr returns the size it needs, terminating NUL included. A result of
        // 1 would be an empty path and 0 an error or no value, hence the check for more than 1.
        const size_t n = ::confstr(_CS_PATH, nullptr, 0);
        QVERIFY(n > 1);
        std::string system(n, '\0');
        ::confstr(_CS_PATH, system.data(), n);
        // Drops the NUL that confstr wrote: "/bin:/usr/bin" gives n = 14 and a string of 13. Left
        // in, it would become part of the last entry.
        system.resize(n - 1);
        const auto found = audio::detail::find_ffmpeg(std::nullopt);
        QVERIFY2(found.has_value(), "ffmpeg is installed in the system's own search path");
        QCOMPARE(found, audio::detail::find_ffmpeg(system));
    }

    void wire_libsndfile_env_data()
    {
        QTest::addColumn<bool>("preset");
        QTest::addColumn<QString>("preset_value");
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<bool>("expect_set");
        QTest::addColumn<QString>("expected");
        const QStringList both{"@T@/env/a.so", "@T@/env/b.so"};
        QTest::newRow("already set") << true << "/somewhere/lib.so" << both << true << "/somewhere/lib.so";
        // Being set is what counts, not the content: an empty value, or a path that doesn't exist
        // as in the next row, is left alone.
        QTest::newRow("set to empty") << true << "" << both << true << "";
        QTest::newRow("set to a missing path") << true << "@T@/env/none.so" << both << true << "@T@/env/none.so";
        QTest::newRow("first of two recorded") << false << "" << both << true << "@T@/env/a.so";
        QTest::newRow("missing passed over")
            << false << "" << QStringList{"@T@/env/none.so", "@T@/env/b.so"} << true << "@T@/env/b.so";
        // The test is bare existence, so a directory is accepted. It follows links, which is why
        // the dangling one in the next row is passed over.
        QTest::newRow("a directory counts")
            << false << "" << QStringList{"@T@/env/d.so", "@T@/env/a.so"} << true << "@T@/env/d.so";
        QTest::newRow("dangling link does not")
            << false << "" << QStringList{"@T@/env/dead.so", "@T@/env/b.so"} << true << "@T@/env/b.so";
        QTest::newRow("neither exists") << false << "" << QStringList{"@T@/env/none.so", "@T@/env/dead.so"} << false
                                        << "";
    }

    void wire_libsndfile_env()
    {
        QFETCH(bool, preset);
        QFETCH(QString, preset_value);
        QFETCH(QStringList, candidates);
        QFETCH(bool, expect_set);
        QFETCH(QString, expected);
        const auto saved = getenv_opt("SNDFILE_LIBRARY");
        setenv_opt("SNDFILE_LIBRARY", preset ? std::optional(expand(preset_value, root_)) : std::nullopt);
        audio::detail::wire_libsndfile_env(expand(candidates, root_));
        const auto after = getenv_opt("SNDFILE_LIBRARY");
        // Restored before the comparisons, because a failing QCOMPARE returns from the function at
        // once and would leave the changed variable to later tests.
        setenv_opt("SNDFILE_LIBRARY", saved);
        QCOMPARE(after.has_value(), expect_set);
        QCOMPARE(QString::fromStdString(after.value_or("")), QString::fromStdString(expand(expected, root_)));
    }

    void binding_data()
    {
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<QString>("loaded_from"); // "" when nothing is bound
        QTest::newRow("standard search") << QStringList{"libsndfile.so.1"} << "libsndfile.so.1";
        QTest::newRow("missing ones passed over")
            << QStringList{"@T@/none.so", "libnosuchlibrary.so.7", "libsndfile.so.1"} << "libsndfile.so.1";
        QTest::newRow("nothing loads") << QStringList{"@T@/none.so", "libnosuchlibrary.so.7"} << "";
        QTest::newRow("no candidates") << QStringList{} << "";
        QTest::newRow("library without sf_version_string") << QStringList{"libz.so.1"} << "";
        // A candidate that cannot be loaded is skipped, but one that loads and lacks the needed
        // functions ends the search with nothing bound, even though a usable library comes next.
        QTest::newRow("the first library that loads ends the search")
            << QStringList{"libz.so.1", "libsndfile.so.1"} << "";
        QTest::newRow("library lacking the reading functions") << QStringList{"@FAKE@", "libsndfile.so.1"} << "";
    }

    void binding()
    {
        QFETCH(QStringList, candidates);
        QFETCH(QString, loaded_from);
        const auto sf = SndfileBinding::bind(expand(candidates, root_));
        QCOMPARE(sf != nullptr, !loaded_from.isEmpty());
        if (!sf)
            return;
        // loaded_from is the candidate as it was given, not the file the loader resolved it to.
        QCOMPARE(QString::fromStdString(sf->loaded_from), loaded_from);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        QVERIFY2(sf->version.rfind("libsndfile", 0) == 0, sf->version.c_str());
        QVERIFY(sf->open && sf->open_virtual && sf->command && sf->readf_float && sf->error && sf->seek && sf->close);
    }

    // A copy beside the executable wins over the system's library.
    void binding_prefers_private_copy()
    {
        void* system = ::dlopen("libsndfile.so.1", RTLD_NOW | RTLD_LOCAL);
        QVERIFY(system);
        link_map* map = nullptr;
        QCOMPARE(::dlinfo(system, RTLD_DI_LINKMAP, &map), 0);
        const fs::path app = root_.toStdString() + "/app";
        const fs::path copy = app / ("lib/libsndfile_" + machine() + ".so");
        fs::create_directories(copy.parent_path());
        // l_name is memory of the loader's own record, so it is used before dlclose, which may
        // release that record.
        fs::create_symlink(map->l_name, copy);
        ::dlclose(system);

        const auto candidates = SndfileBinding::platform_candidates(app.string(), machine());
        const std::string last =
            fs::is_directory("/opt/homebrew/lib") ? "/opt/homebrew/lib/libsndfile.so" : "/usr/local/lib/libsndfile.so";
        QCOMPARE(candidates, (std::vector<std::string>{copy.string(), "libsndfile.so.1", "libsndfile.so", last}));
        const auto sf = SndfileBinding::bind(candidates);
        QVERIFY(sf);
        // Both names lead to the same file here, so the version couldn't tell them apart; only
        // loaded_from shows which candidate won.
        QCOMPARE(sf->loaded_from, copy.string());
    }

    void make_state_data()
    {
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("have_sf");
        QTest::addColumn<QString>("ffmpeg");
        // The two searches are independent: a missing or refused libsndfile doesn't stop the
        // decoder from being found, nor the other way round.
        QTest::newRow("no libsndfile, decoder found")
            << QStringList{"@T@/none.so"} << "@T@/good" << false << "@T@/good/ffmpeg";
        QTest::newRow("libsndfile refused, decoder found")
            << QStringList{"libz.so.1"} << "@T@/good" << false << "@T@/good/ffmpeg";
        QTest::newRow("libsndfile, no decoder") << QStringList{"libsndfile.so.1"} << "" << true << "";
    }

    void make_state()
    {
        QFETCH(QStringList, candidates);
        QFETCH(QString, path);
        QFETCH(bool, have_sf);
        QFETCH(QString, ffmpeg);
        const audio::EngineState state = audio::detail::make_state(expand(candidates, root_), expand(path, root_));
        QCOMPARE(state.HAVE_SF, have_sf);
        QCOMPARE(state.binding != nullptr, have_sf);
        QCOMPARE(QString::fromStdString(state.FFMPEG.value_or("")), QString::fromStdString(expand(ffmpeg, root_)));
        // The extension sets are the same in every row, so they don't shrink when a backend is
        // absent. Callers have to look at HAVE_SF and FFMPEG for what can be read.
        QCOMPARE(state.NATIVE_EXTS, NATIVE);
        QCOMPARE(state.FFMPEG_EXTS, DECODED);
        std::set<std::string> all = NATIVE;
        all.insert(DECODED.begin(), DECODED.end());
        QCOMPARE(state.AUDIO_EXTS.size(), size_t(16));
        QCOMPARE(state.AUDIO_EXTS, all);
    }

    void load_runs_once()
    {
        const audio::EngineState& first = audio::load();
        // Comparing addresses shows that the second call returns the same object and not an equal
        // one built again.
        QCOMPARE(&audio::load(), &first);
        QVERIFY2(first.HAVE_SF, "libsndfile is installed on this machine");
        // Holds only while PATH is the same as when load() first ran; the tests here change no
        // variable but SNDFILE_LIBRARY.
        QCOMPARE(first.FFMPEG, audio::detail::find_ffmpeg(getenv_opt("PATH")));
        QCOMPARE(first.AUDIO_EXTS.size(), size_t(16));
    }
};

// Provides a main without an application object, as nothing here needs an event loop. The moc
// include after it is required because the Q_OBJECT class is defined in a source file.
QTEST_APPLESS_MAIN(EngineLoadTest)
#include "test_engine_load.moc"
