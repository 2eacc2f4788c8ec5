// Systems where a program started from a terminal writes to it anyway.
#include "app/parent_console.h"

namespace app {

void useParentConsole() {}

}  // namespace app
