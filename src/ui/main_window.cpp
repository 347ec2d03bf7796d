#include "ui/main_window.h"

#include "common/appmeta.h"
#include "common/executable_path.h"
#include "ui/animated_background.h"
#include "ui/scan_dialog.h"
#include "ui/scan_request.h"
#include "ui/scan_worker.h"
#include "update/update_checker.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace ui {

std::string resource(const std::string& filename)
{
    std::string dir = common::executable_dir();
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir + "resources/" + filename;
}

namespace {

QString qstr(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QFont helvetica(int point_size)
{
    return QFont(QStringLiteral("Helvetica Neue"), point_size);
}

// A centred label in the given font and own style; every label of the window
// but "or" is one.
QLabel* centred_label(const QString& text, int point_size, const char* style)
{
    auto* label = new QLabel(text);
    label->setFont(helvetica(point_size));
    label->setAlignment(Qt::AlignCenter);
    if (style)
        label->setStyleSheet(QString::fromLatin1(style));
    return label;
}

QListWidget* result_list()
{
    auto* list = new QListWidget;
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->hide();
    return list;
}

// A row that centres `button` at its fixed width.
QHBoxLayout* centred_row(QPushButton* button)
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(button);
    row->addStretch();
    return row;
}

constexpr const char* TRANSPARENT = "background: transparent;";

// The drop zone's looks: at rest, during a scan and while a drag hovers.
constexpr char16_t IDLE_ICON[] = u"\U0001F4C2";
constexpr char16_t IDLE_TEXT[] = u"Drop folder or audio files here";
constexpr char16_t BUSY_ICON[] = u"\u23F3";
constexpr char16_t BUSY_TEXT[] = u"Scanning\u2026";
constexpr char16_t HOVER_TEXT[] = u"Release to scan";

// Row height and frame of the result lists, in pixels; taller results scroll.
constexpr int LIST_ROW = 26;
constexpr int LIST_FRAME = 8;

void fill(QListWidget* list, const std::vector<std::string>& entries, std::size_t rows_shown)
{
    list->clear();
    for (const std::string& entry : entries)
        list->addItem(detail::decoded(entry));
    list->setFixedHeight(static_cast<int>(std::min(entries.size(), rows_shown)) * LIST_ROW + LIST_FRAME);
    list->show();
}

} // namespace

} // namespace ui

MainWindow::MainWindow() : QWidget(nullptr)
{
    setWindowTitle(ui::qstr(appmeta::APP_NAME));
    setMinimumWidth(500);
    setStyleSheet(QStringLiteral("MainWindow { background-color: #0a0a14; }"));
    setAutoFillBackground(true);
    setAcceptDrops(true);
    _worker = nullptr;
    _updater = nullptr;
    _setup_ui();

    // The particle layer lies behind every control and covers the window.
    _bg = new AnimatedBackground(this, QStringLiteral("synthwave"), std::nullopt, 28, 33, std::nullopt);
    _bg->lower();
    _bg->resize(size());

    // The update check runs once per start, on a thread of its own, and is
    // the very last step: a notice may arrive before the window shows and
    // waits in the event queue until the loop runs.
    _updater = new UpdateChecker;
    connect(_updater, &UpdateChecker::update_available, this, &MainWindow::_on_update_available);
    _updater->start();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);

    if (_bg)
        _bg->resize(size());
}

void MainWindow::_on_update_available(const QString& latest, const QString& url)
{
    // Both texts come from the network: escaped, they cannot add markup or
    // leave the href attribute.
    _update_lbl->setText(QStringLiteral("<a href=\"") + url.toHtmlEscaped()
                         + QStringLiteral("\" style=\"color:#ff9f0a;\">\u2191 Update available: v")
                         + latest.toHtmlEscaped() + QStringLiteral("</a>"));
    _update_lbl->show();
    adjustSize();
}

// The window is one column: its header, the drop zone with Browse, the
// results (hidden until a scan ends) and the maker's links.
void MainWindow::_setup_ui()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(28, 20, 28, 20);
    root->setSpacing(0);
    _add_header(root);
    _add_drop_zone(root);
    _add_results(root);
    _add_links(root);
}

// The logo (when it can be read), the name, the version and the update
// notice's line, hidden until a notice comes.
void MainWindow::_add_header(QVBoxLayout* root)
{
    using ui::centred_label;
    using ui::TRANSPARENT;

    const QPixmap px(QFile::decodeName(ui::resource("logo.png").c_str()));
    if (!px.isNull()) {
        auto* logo_lbl = new QLabel;
        logo_lbl->setPixmap(px.scaledToWidth(150, Qt::SmoothTransformation));
        logo_lbl->setAlignment(Qt::AlignCenter);
        logo_lbl->setStyleSheet(QString::fromLatin1(TRANSPARENT));
        root->addWidget(logo_lbl);
        root->addSpacing(8);
    }

    auto* title = centred_label(ui::qstr(appmeta::APP_NAME), 18, TRANSPARENT);
    QFont title_font = title->font();
    title_font.setWeight(QFont::Bold);
    title->setFont(title_font);
    root->addWidget(title);
    root->addSpacing(4);

    root->addWidget(centred_label(QStringLiteral("v") + ui::qstr(appmeta::VERSION), 11,
                                  "color: #636366; background: transparent;"));

    _update_lbl = centred_label(QString(), 11, TRANSPARENT);
    _update_lbl->setOpenExternalLinks(true);
    _update_lbl->hide();
    root->addWidget(_update_lbl);
    root->addSpacing(14);
}

// The drop zone in its idle state, and Browse under it.
void MainWindow::_add_drop_zone(QVBoxLayout* root)
{
    using ui::centred_label;
    using ui::TRANSPARENT;

    _drop_zone = new QFrame;
    _drop_zone->setObjectName(QStringLiteral("dropZone"));
    _drop_zone->setFixedHeight(120);
    auto* dz = new QVBoxLayout(_drop_zone);
    dz->setSpacing(6);
    dz->setAlignment(Qt::AlignCenter);
    _drop_icon = centred_label(QString::fromUtf16(ui::IDLE_ICON), 30, TRANSPARENT);
    dz->addWidget(_drop_icon);
    _drop_label = centred_label(QString::fromUtf16(ui::IDLE_TEXT), 13, TRANSPARENT);
    dz->addWidget(_drop_label);
    root->addWidget(_drop_zone);
    root->addSpacing(10);

    auto* or_lbl = new QLabel(QStringLiteral("or"));
    or_lbl->setObjectName(QStringLiteral("orLabel"));
    or_lbl->setAlignment(Qt::AlignCenter);
    root->addWidget(or_lbl);
    root->addSpacing(10);

    _choose_btn = new QPushButton(QStringLiteral(u"Browse\u2026"));
    _choose_btn->setFixedWidth(160);
    connect(_choose_btn, &QPushButton::clicked, this, &MainWindow::_browse);
    root->addLayout(ui::centred_row(_choose_btn));
}

// The summary, the dual-mono files, the skipped ones and Clear, hidden
// until a scan's result comes.
void MainWindow::_add_results(QVBoxLayout* root)
{
    using ui::centred_label;
    using ui::TRANSPARENT;

    _results = new QWidget;
    _results->setStyleSheet(QString::fromLatin1(TRANSPARENT));
    _results->hide();
    auto* rl = new QVBoxLayout(_results);
    rl->setContentsMargins(0, 16, 0, 0);
    rl->setSpacing(8);
    _summary_lbl = centred_label(QString(), 13, nullptr);
    _summary_lbl->setObjectName(QStringLiteral("summaryLbl"));
    rl->addWidget(_summary_lbl);
    _file_list = ui::result_list();
    rl->addWidget(_file_list);
    _skipped_lbl = centred_label(QString(), 11, "color: #8e8e93; background: transparent;");
    _skipped_lbl->hide();
    rl->addWidget(_skipped_lbl);
    _skipped_list = ui::result_list();
    _skipped_list->setStyleSheet(QStringLiteral("QListWidget { background: rgba(34, 34, 36, 180); color: #8e8e93; }"));
    rl->addWidget(_skipped_list);
    _clear_btn = new QPushButton(QStringLiteral("Clear"));
    _clear_btn->setFixedWidth(100);
    connect(_clear_btn, &QPushButton::clicked, this, &MainWindow::_clear_results);
    rl->addLayout(ui::centred_row(_clear_btn));
    root->addWidget(_results);
    root->addSpacing(16);
}

// Below a divider, the maker's home page and downloads page.
void MainWindow::_add_links(QVBoxLayout* root)
{
    using ui::centred_label;
    using ui::TRANSPARENT;

    auto* div = new QFrame;
    div->setObjectName(QStringLiteral("divider"));
    div->setFrameShape(QFrame::HLine);
    root->addWidget(div);
    root->addSpacing(10);

    auto* promo =
        centred_label(QStringLiteral("Want to see more audio products?  Check out Halvern Audio:"), 11, nullptr);
    promo->setObjectName(QStringLiteral("promoLabel"));
    root->addWidget(promo);
    root->addSpacing(4);

    const QString home = ui::qstr(appmeta::HOMEPAGE);
    auto* full_link = centred_label(QStringLiteral("<a href=\"") + home + QStringLiteral("\" style=\"color:#0a84ff;\">")
                                        + home + QStringLiteral("</a>"),
                                    11, TRANSPARENT);
    full_link->setOpenExternalLinks(true);
    root->addWidget(full_link);
    root->addSpacing(10);

    auto* share =
        centred_label(QStringLiteral("Know a producer who needs this?  <a href=\"") + ui::qstr(appmeta::SHARE_URL)
                          + QStringLiteral(u"\" style=\"color:#0a84ff;\">Share it \u2014 it's free.</a>"),
                      11, "color: #8e8e93; background: transparent;");
    share->setOpenExternalLinks(true);
    root->addWidget(share);
}

// --- drag, drop and browse ---------------------------------------------------

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Only the names are looked at, except for one item that is a folder;
    // a drag is welcome during a scan too.
    const std::vector<std::string> items = ui::detail::local_items(event->mimeData());
    if (!items.empty()
        && ((items.size() == 1 && ui::detail::is_folder(items.front()))
            || std::any_of(items.begin(), items.end(), ui::detail::has_audio_extension))) {
        event->acceptProposedAction();
        _set_hover(true);
        return;
    }
    event->ignore();
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent* /*event*/)
{
    _set_hover(false);
}

void MainWindow::dropEvent(QDropEvent* event)
{
    _set_hover(false);
    const ui::detail::ScanRequest request = ui::detail::request_for(ui::detail::local_items(event->mimeData()));
    _start_scan(request.folder, request.files);
}

void MainWindow::_set_hover(bool active)
{
    _drop_zone->setProperty("hover", active);
    // The style sheet's [hover="true"] rule is only looked at again on a
    // new polish.
    _drop_zone->style()->unpolish(_drop_zone);
    _drop_zone->style()->polish(_drop_zone);
    _drop_label->setText(QString::fromUtf16(active ? ui::HOVER_TEXT : ui::IDLE_TEXT));
}

void MainWindow::_browse()
{
    ui::detail::forget_dialog_state();
    const std::optional<ui::detail::ScanRequest> request = ui::detail::choose(this);
    // The dialog's destructor has put its state into the settings of this
    // process; nothing of it may reach the next dialog.
    ui::detail::forget_dialog_state();
    if (request)
        _start_scan(request->folder, request->files);
}

// --- scans and their results -------------------------------------------------

void MainWindow::_start_scan(const std::optional<std::string>& folder,
                             const std::optional<std::vector<std::string>>& files)
{
    _choose_btn->setEnabled(false);
    _drop_icon->setText(QString::fromUtf16(ui::BUSY_ICON));
    _drop_label->setText(QString::fromUtf16(ui::BUSY_TEXT));
    _results->hide();
    adjustSize();

    auto* worker = new ScanWorker(folder, files);
    _worker = worker;
    _running.push_back(worker);
    connect(worker, &ScanWorker::finished, this, &MainWindow::_on_done);
    // A thread object must outlive its thread: each worker, replaced or not,
    // is let go only once its thread has ended.
    connect(worker, &QThread::finished, this, [this, worker] {
        std::erase(_running, worker);
        if (_worker == worker)
            _worker = nullptr;
        worker->deleteLater();
    });
    worker->start();
}

void MainWindow::_clear_results()
{
    _results->hide();
    _file_list->clear();
    _file_list->hide();
    _skipped_lbl->hide();
    _skipped_list->clear();
    _skipped_list->hide();
    adjustSize();
}

void MainWindow::_on_done(const audio::ScanResult& result)
{
    // A result from a scan that a later request replaced is dropped: the
    // busy state ends with the latest scan's result.
    if (const auto* from = qobject_cast<ScanWorker*>(sender()); from && from != _worker)
        return;

    _choose_btn->setEnabled(true);
    _drop_icon->setText(QString::fromUtf16(ui::IDLE_ICON));
    _drop_label->setText(QString::fromUtf16(ui::IDLE_TEXT));

    const std::vector<std::string>& found = result.mono_in_stereo_files;
    const std::vector<std::string>& skipped = result.skipped_files;

    if (found.empty()) {
        _summary_lbl->setText(QStringLiteral("No mono-in-stereo files detected."));
        _summary_lbl->setStyleSheet(QStringLiteral("color: #30d158;"));
        _file_list->hide(); // its earlier items stay, unseen
    } else {
        _summary_lbl->setText(found.size() == 1 ? QStringLiteral("1 file found:")
                                                : QString::number(found.size()) + QStringLiteral(" files found:"));
        _summary_lbl->setStyleSheet(QStringLiteral("color: #ff9f0a;"));
        ui::fill(_file_list, found, 8);
    }

    if (skipped.empty()) {
        _skipped_lbl->hide();
        _skipped_list->hide();
    } else {
        _skipped_lbl->setText((skipped.size() == 1 ? QStringLiteral("1 file skipped")
                                                   : QString::number(skipped.size()) + QStringLiteral(" files skipped"))
                              + QStringLiteral(" (unsupported or unreadable)"));
        _skipped_lbl->show();
        ui::fill(_skipped_list, skipped, 5);
    }

    _results->show();
    adjustSize();
}
