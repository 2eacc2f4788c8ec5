// The program's fonts: the classic dialog face where the system has it, else a sans serif of
// the same size that has Cyrillic.
#pragma once

#include <QFont>

namespace ui {

QFont dialogFont(int pixelSize = 11, bool bold = false);

}  // namespace ui
