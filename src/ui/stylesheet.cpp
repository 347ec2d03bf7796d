/*
 * Holds the style sheet as a literal with static storage, so the view stays valid for the whole
 * run; the extern declaration in the included header gives this const its external linkage.
 */
#include "ui/stylesheet.h"

namespace ui {

// Qt does not restyle a widget by itself when a dynamic property changes, so a new "hover" value
// shows only once the widget is polished again.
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

} // namespace ui
