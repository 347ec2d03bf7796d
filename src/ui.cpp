/*
 * Builds and runs the main window, and separately shows an alert through an external script
 * runner. run_app prepares the application object, palette and style sheet before it constructs
 * MainWindow, since a widget cannot exist without the application. The constructor creates the
 * controls, slides the background layer beneath them and only then starts the update check, whose
 * signal fills a label that waits hidden in the layout. show_alert uses no Qt object: it writes a
 * statement, spawns the runner and blocks until that process ends.
 */
#include "ui.h"

#include "animated_background.h"
#include "update_checker.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QColor>
#include <QFile>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

// POSIX leaves this declaration to the program; show_alert hands it to posix_spawn so that the
// runner inherits the environment.
extern char** environ;

namespace ui {

// The names after # must match the object names given in _setup_ui, or the rule silently stops
// applying. The hover rule depends on a dynamic property, and Qt does not restyle a widget by
// itself when such a property changes.
const std::string_view STYLESHEET = R"(
QWidget {
    background: transparent;
    color: #f2f2f7;
}
QFrame#dropZone {
    border: 2px dashed rgba(72, 72, 74, 200);
    border-radius: 14px;
    background: rgba(28, 28, 30, 170);
}
QFrame#dropZone[hover="true"] {
    border: 2px dashed #0a84ff;
    background: rgba(10, 30, 60, 190);
}
QFrame#divider {
    color: rgba(58, 58, 60, 180);
}
QListWidget {
    background: rgba(44, 44, 46, 210);
    border: none;
    border-radius: 8px;
    font-family: Menlo;
    font-size: 12px;
}
QListWidget::item {
    padding: 4px 10px;
}
QListWidget::item:selected {
    background: #0a84ff;
    color: #fff;
}
QPushButton {
    background: rgba(44, 44, 46, 220);
    color: #f2f2f7;
    border: none;
    border-radius: 8px;
    padding: 8px 24px;
    font-size: 13px;
}
QPushButton:hover {
    background: rgba(58, 58, 60, 240);
}
QPushButton:pressed {
    background: rgba(72, 72, 74, 255);
}
QPushButton:disabled {
    color: #48484a;
}
QLabel#orLabel {
    color: #8e8e93;
    font-size: 12px;
}
QLabel#promoLabel {
    color: #8e8e93;
}
QLabel#summaryLbl {
    background: transparent;
}
)";

// With an empty executable directory no slash is put in front, so the result is the relative path
// "resources/..." and not one at the file system's root.
std::string resource(const std::string& filename)
{
    std::string dir = appmeta::executable_dir();
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir + "resources/" + filename;
}

namespace {

QString qstr(std::string_view text)
{
    // The length is passed along because a string_view need not end in a null character.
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
    // With a null style the label takes its look from the application's sheet alone, which can
    // reach it through its object name.
    if (style)
        label->setStyleSheet(QString::fromLatin1(style));
    return label;
}

QListWidget* result_list()
{
    auto* list = new QListWidget;
    list->setSelectionMode(QAbstractItemView::NoSelection);
    // A hidden widget takes no room in its layout, so an empty list leaves no gap.
    list->hide();
    return list;
}

// A row that centres `button` at its fixed width.
QHBoxLayout* centred_row(QPushButton* button)
{
    auto* row = new QHBoxLayout;
    // Equal stretches on both sides share the spare width, which keeps the button in the middle.
    row->addStretch();
    row->addWidget(button);
    row->addStretch();
    return row;
}

constexpr const char* TRANSPARENT = "background: transparent;";

} // namespace

} // namespace ui

MainWindow::MainWindow()
    : QWidget(nullptr)
{
    setWindowTitle(ui::qstr(appmeta::APP_NAME));
    setMinimumWidth(500);
    setStyleSheet(QStringLiteral("MainWindow { background-color: #0a0a14; }"));
    setAutoFillBackground(true);
    setAcceptDrops(true);
    _worker = nullptr;
    _updater = nullptr;
    // Must run before the update check starts, because the slot for its signal writes to
    // _update_lbl, which is null until this call.
    _setup_ui();

    // The particle layer lies behind every control and covers the window.
    _bg = new AnimatedBackground(this, QStringLiteral("synthwave"), std::nullopt, 28, 33,
                                 std::nullopt);
    // A new child is stacked above its existing siblings, so without this the layer would lie over
    // the controls.
    _bg->lower();
    _bg->resize(size());

    // The update check runs once per start, on a thread of its own, and is
    // the very last step: a notice may arrive before the window shows and
    // waits in the event queue until the loop runs.
    _updater = new UpdateChecker;
    // Connected before start(), since a signal emitted while nothing is connected is lost.
    connect(_updater, &UpdateChecker::update_available, this, &MainWindow::_on_update_available);
    _updater->start();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);

    // _bg is null until the constructor has made the layer. No layout manages it, so each later
    // change of size has to be passed on here.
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
    // Fits the window to its layout again, now that the label takes up a row.
    adjustSize();
}

void MainWindow::_setup_ui()
{
    using ui::centred_label;
    using ui::TRANSPARENT;

    // The widgets below are made without a parent. Adding them to a layout that is installed on a
    // widget makes that widget their parent and owner.
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(28, 20, 28, 20);
    root->setSpacing(0);

    const QPixmap px(QFile::decodeName(ui::resource("logo.png").c_str()));
    // A missing or unreadable image gives a null pixmap; the logo and the gap under it are then
    // both left out.
    if (!px.isNull()) {
        auto* logo_lbl = new QLabel;
        // The height follows in proportion: a 600 by 300 image becomes 150 by 75.
        logo_lbl->setPixmap(px.scaledToWidth(150, Qt::SmoothTransformation));
        logo_lbl->setAlignment(Qt::AlignCenter);
        logo_lbl->setStyleSheet(QString::fromLatin1(TRANSPARENT));
        root->addWidget(logo_lbl);
        root->addSpacing(8);
    }

    auto* title = centred_label(ui::qstr(appmeta::APP_NAME), 18, TRANSPARENT);
    // font() gives the label's current font, so a copy is changed and set again; this keeps the
    // family and size from centred_label.
    QFont title_font = title->font();
    title_font.setWeight(QFont::Bold);
    title->setFont(title_font);
    root->addWidget(title);
    root->addSpacing(4);

    root->addWidget(centred_label(QStringLiteral("v") + ui::qstr(appmeta::VERSION), 11,
                                  "color: #636366; background: transparent;"));

    _update_lbl = centred_label(QString(), 11, TRANSPARENT);
    _update_lbl->setOpenExternalLinks(true);
    // Keeps its place in the layout, without taking a row, until _on_update_available fills and
    // shows it.
    _update_lbl->hide();
    root->addWidget(_update_lbl);
    root->addSpacing(14);

    _drop_zone = new QFrame;
    _drop_zone->setObjectName(QStringLiteral("dropZone"));
    _drop_zone->setFixedHeight(120);
    auto* dz = new QVBoxLayout(_drop_zone);
    dz->setSpacing(6);
    dz->setAlignment(Qt::AlignCenter);
    _drop_icon = centred_label(QStringLiteral(u"\U0001F4C2"), 30, TRANSPARENT);
    dz->addWidget(_drop_icon);
    _drop_label = centred_label(QStringLiteral("Drop folder or audio files here"), 13, TRANSPARENT);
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

    // One container lets the whole results area appear and vanish together, including its top
    // margin of 16. The two lists and the skipped label are also hidden in their own right, so
    // showing the container does not reveal them.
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
    // Overrides just the background and text colour; border, radius and font still come from the
    // application's sheet.
    _skipped_list->setStyleSheet(
        QStringLiteral("QListWidget { background: rgba(34, 34, 36, 180); color: #8e8e93; }"));
    rl->addWidget(_skipped_list);
    _clear_btn = new QPushButton(QStringLiteral("Clear"));
    _clear_btn->setFixedWidth(100);
    connect(_clear_btn, &QPushButton::clicked, this, &MainWindow::_clear_results);
    rl->addLayout(ui::centred_row(_clear_btn));
    root->addWidget(_results);
    root->addSpacing(16);

    auto* div = new QFrame;
    div->setObjectName(QStringLiteral("divider"));
    div->setFrameShape(QFrame::HLine);
    root->addWidget(div);
    root->addSpacing(10);

    auto* promo = centred_label(
        QStringLiteral("Want to see more audio products?  Check out Halvern Audio:"), 11, nullptr);
    promo->setObjectName(QStringLiteral("promoLabel"));
    root->addWidget(promo);
    root->addSpacing(4);

    // Serves as both the link's target and its visible text.
    const QString home = ui::qstr(appmeta::HOMEPAGE);
    auto* full_link = centred_label(QStringLiteral("<a href=\"") + home
                                        + QStringLiteral("\" style=\"color:#0a84ff;\">") + home
                                        + QStringLiteral("</a>"),
                                    11, TRANSPARENT);
    full_link->setOpenExternalLinks(true);
    root->addWidget(full_link);
    root->addSpacing(10);

    auto* share = centred_label(
        QStringLiteral("Know a producer who needs this?  <a href=\"") + ui::qstr(appmeta::SHARE_URL)
            + QStringLiteral(u"\" style=\"color:#0a84ff;\">Share it \u2014 it's free.</a>"),
        11, "color: #8e8e93; background: transparent;");
    share->setOpenExternalLinks(true);
    root->addWidget(share);
}

void MainWindow::_browse()
{
    // The browse step fills this: the file dialog and the scan it starts.
}

void MainWindow::_clear_results()
{
    // The scan step fills this: hiding and emptying the results area.
}

namespace ui {

void run_app(int& argc, char** argv)
{
    // Qt allows one application object per process, so an existing one must be reused.
    if (!QApplication::instance())
        new QApplication(argc, argv); // never destroyed: see ui.h

    QPalette palette = QApplication::palette();
    // Each colour group has its own entry; setting the active one alone would leave the window
    // another colour once it lost focus or was disabled.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Window, QColor(0x0a, 0x0a, 0x14));
    QApplication::setPalette(palette);
    // Applied before the window is built, so its controls take their first sizes from the final
    // style.
    qApp->setStyleSheet(qstr(STYLESHEET));

    // A local, so the window and its child widgets are destroyed on return. The update thread has
    // no Qt parent and is not among them.
    MainWindow window;
    window.show();
    QApplication::exec();
}

void show_alert(const std::string& title, const std::string& message, const std::string& runner)
{
    std::string escaped;
    // A message such as say "hi" becomes say \"hi\", so its quotes do not end the quoted text
    // early.
    for (const char c : message) {
        if (c == '"')
            escaped += '\\';
        escaped += c;
    }
    // Word for word the form that osascript::read_statement accepts; the two must change together.
    std::string statement = "display alert \"" + title + "\" message \"" + escaped
                            + "\" buttons {\"OK\"} default button \"OK\"";

    std::string flag = "-e";
    // argv takes pointers to writable characters, hence the named copies, which must live until
    // the spawn call returns. The runner's path doubles as the child's argument zero, and the null
    // ends the list.
    std::string program = runner;
    char* const argv[] = {program.data(), flag.data(), statement.data(), nullptr};
    pid_t pid = 0;
    // Started directly, not through a shell, with our environment, working
    // folder and standard streams.
    const int error = posix_spawn(&pid, runner.c_str(), nullptr, nullptr, argv, environ);
    // posix_spawn returns its error number instead of setting errno, so that value goes into the
    // exception.
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "cannot start " + runner);

    int status = 0;
    // A signal can interrupt the wait before the runner has ended, so EINTR starts it again; any
    // other failure ends the loop. A successful wait also reaps the child, so no zombie process
    // remains.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace ui
