// The main window, the start of the graphical side and the start-up alert.
#pragma once

#include "appmeta.h"
#include "audio.h"

#include <QMetaType>
#include <QThread>
#include <QWidget>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QDragEnterEvent;
class QDragLeaveEvent;
class QDropEvent;
class QFrame;
class QLabel;
class QListWidget;
class QPushButton;
class QResizeEvent;

class AnimatedBackground;
class UpdateChecker;

Q_DECLARE_METATYPE(audio::ScanResult)

// One scan request on a thread of its own: a folder scan when `folder` is a
// non-empty text, otherwise a scan of `files`. Created without a parent;
// both members are fixed before the thread starts and only read by run().
class ScanWorker : public QThread {
    Q_OBJECT

public:
    explicit ScanWorker(std::optional<std::string> folder = std::nullopt,
                        std::optional<std::vector<std::string>> files = std::nullopt);

    const std::optional<std::string> folder;
    const std::optional<std::vector<std::string>> files;

Q_SIGNALS:
    // Emitted once, at the end of run(), with the scan's result; never when
    // the scan failed. QThread's own argument-less finished() still follows
    // when the thread ends, either way.
    void finished(const audio::ScanResult& result);

protected:
    // An exception ends this thread only, without a result; nothing escapes.
    void run() override;
};

// The program's only top-level window. Built complete and hidden by its
// constructor; run_app shows it. Qt knows it as "MainWindow", the name its
// own style sheet selects.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    MainWindow();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private Q_SLOTS:
    void _browse();
    void _clear_results();
    void _on_done(const audio::ScanResult& result);
    void _on_update_available(const QString& latest, const QString& url);

private:
    void _setup_ui();
    void _set_hover(bool active);
    // Exactly one of the two: a folder scan or a scan of a file list.
    void _start_scan(const std::optional<std::string>& folder = std::nullopt,
                     const std::optional<std::vector<std::string>>& files = std::nullopt);

    // Threads without a Qt parent: these attributes are their only owner, and
    // a running one is never destroyed.
    ScanWorker* _worker = nullptr;
    UpdateChecker* _updater = nullptr;
    // Every scan thread that has not finished yet, _worker among them; each
    // is released once its thread has ended.
    std::vector<ScanWorker*> _running;

    QLabel* _update_lbl = nullptr;
    QFrame* _drop_zone = nullptr;
    QLabel* _drop_icon = nullptr;
    QLabel* _drop_label = nullptr;
    QPushButton* _choose_btn = nullptr;
    QWidget* _results = nullptr;
    QLabel* _summary_lbl = nullptr;
    QListWidget* _file_list = nullptr;
    QLabel* _skipped_lbl = nullptr;
    QListWidget* _skipped_list = nullptr;
    QPushButton* _clear_btn = nullptr;

    // The particle layer: a Qt child outside every layout, kept at the
    // window's size and beneath all other children.
    AnimatedBackground* _bg = nullptr;

    friend class TestWindow;
    friend class TestScanWindow;
    friend class TestDragDrop;
    friend class TestUpdateNotice;
};

namespace ui {

// The application's style sheet: the dark theme of every widget.
extern const std::string_view STYLESHEET;

// Path of a file that travels with the program: `filename` in the
// "resources" folder beside the running executable, whether or not it exists.
std::string resource(const std::string& filename);

// Prepares the application object (an existing one is reused, otherwise one
// is made from argc/argv, the whole command line, program path first), shows
// the main window and runs the event loop until it ends; the loop's exit code
// is dropped. An application object made here is never destroyed, so argc
// and argv must stay valid for the rest of the process: threads of the
// window may still run when the loop ends, and the caller ends the process
// then without tearing anything down.
void run_app(int& argc, char** argv);

// Shows one modal alert through the script runner `runner` and returns once
// it is dismissed. The message's double quotes are escaped, nothing else:
// the title must hold no double quote or backslash, the message no
// backslash. The runner's own exit status is ignored; a runner that cannot
// be started throws std::system_error.
void show_alert(const std::string& title, const std::string& message,
                const std::string& runner = appmeta::OSASCRIPT);

} // namespace ui
