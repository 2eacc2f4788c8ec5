// Builds the main window's controls: names, geometry, captions, fonts and tab order.
#pragma once

class QWidget;

namespace mainlayout {

inline constexpr int kClientWidth = 391;   // 399 x 439 with a standard frame
inline constexpr int kClientHeight = 412;
inline constexpr int kLeft = 262;
inline constexpr int kTop = 107;
inline constexpr int kListItemHeight = 13;

void buildWindow(QWidget& window);

}  // namespace mainlayout
