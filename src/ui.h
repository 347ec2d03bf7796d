#pragma once
#include <string>
namespace ui {
void run_app();
void show_alert(const std::string& title, const std::string& message);
}
