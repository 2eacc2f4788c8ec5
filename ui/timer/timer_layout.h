// Builds the timer window's controls: names, geometry, captions, fonts and tab order.
#pragma once

class QWidget;

namespace timerlayout {

inline constexpr int kClientWidth = 360;  // 368 x 171 with a standard frame
inline constexpr int kClientHeight = 144;
inline constexpr int kLeft = 549;
inline constexpr int kTop = 104;

void buildWindow(QWidget& window);

}  // namespace timerlayout
