#include "ui.h"
namespace ui {
void run_app() {}
void show_alert(const std::string&, const std::string&) {}
}
