#include "lib.h"

int main() {
  tessaran::set_shell_runner(tessaran::run_desktop_shell);
  int status = tessaran::write_startup_marker();
  return status != 0 ? status : tessaran::shell_exit_code();
}
