// The main window: the drop zone, Browse, the results and the particle layer
// behind them.
#pragma once

#include "engine/audio.h"
#include "ui/scan_worker.h" // audio::ScanResult as a meta-type, for _on_done

#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QDragEnterEvent;
class QDragLeaveEvent;
class QDropEvent;
class QFrame;
class QLabel;
class QListWidget;
class QPushButton;
class QResizeEvent;
class QVBoxLayout;

class AnimatedBackground;
class UpdateChecker;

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
    void _add_header(QVBoxLayout* root);
    void _add_drop_zone(QVBoxLayout* root);
    void _add_results(QVBoxLayout* root);
    void _add_links(QVBoxLayout* root);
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

// Path of a file that travels with the program: `filename` in the
// "resources" folder beside the running executable, whether or not it exists.
std::string resource(const std::string& filename);

} // namespace ui
