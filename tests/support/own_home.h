// A home folder of the test's own, where no settings file may ever appear:
// HOME and the XDG folders point into a temporary folder for as long as it
// lives, in this process (enter) or in a child's environment.
#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace support {

class OwnHome {
public:
    OwnHome()
    {
        for (const char* name : XDG) {
            const QString path = folder(name);
            QDir().mkpath(path);
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }

    QString path() const { return dir_.path(); }

    // Points this process here. Call before any thread of the test starts.
    void enter() const
    {
        for (const char* name : XDG)
            qputenv(name, QFile::encodeName(folder(name)));
        qputenv("HOME", QFile::encodeName(dir_.path()));
    }

    // `env` pointed here, for a child process.
    QProcessEnvironment environment(QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) const
    {
        for (const char* name : XDG)
            env.insert(QString::fromLatin1(name), folder(name));
        env.insert(QStringLiteral("HOME"), dir_.path());
        return env;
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
    static constexpr const char* XDG[] = {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                          "XDG_RUNTIME_DIR"};

    QString folder(const char* name) const { return dir_.filePath(QString::fromLatin1(name).toLower()); }

    QTemporaryDir dir_;
};

} // namespace support
