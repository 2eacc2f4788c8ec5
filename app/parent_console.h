// A windowed program on Windows starts without a console: what --help and --version print would
// go nowhere when started from Command Prompt. Elsewhere the terminal is simply there.
#pragma once

namespace app {

// Sends stdout and stderr to the console of the program that started us, unless they already
// lead somewhere (a pipe or a file).
void useParentConsole();

}  // namespace app
