/*
 * Hands the desktop shell to start-up and returns its exit status.
 */
#include "lib.h"

int main() { return tessaran::write_startup_marker(tessaran::run_desktop_shell); }
