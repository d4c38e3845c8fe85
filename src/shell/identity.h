#pragma once
// How the program names itself: the window title, the window manager's program
// class and the desktop entry (app.tarvelon.nokrem.desktop, whose icon has the
// same name), so a dock can tie the running window to its entry.

namespace nokrem::shell {

inline constexpr const char* PRODUCT_NAME = "Tarvelon AI Nokrem";
inline constexpr const char* APP_IDENTIFIER = "app.tarvelon.nokrem";

}  // namespace nokrem::shell
