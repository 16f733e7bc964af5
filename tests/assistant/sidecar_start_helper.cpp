// sidecar-start-helper PORT PID_FILE: starts the language-model server on PORT
// (the fake, found as the program search finds it; its process id goes into
// PID_FILE) and ends at once, without any shutdown. Exit status 0 once the
// server answered, 1 otherwise.
#include "assistant/sidecar.h"
#include "fakes/eventually.h"
#include "support/settings.h"

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  using namespace tessaran;
  if (argc != 3) return 2;
  settings::replace({{"sidecar_port", argv[1]}, {"sidecar_ready_attempts", "3"}});
  setenv("FAKE_LLAMA_PID_FILE", argv[2], 1);
  assistant::SidecarTiming timing;
  timing.ready_wait = [](const std::function<bool()>& settled) {
    testing::eventually(settled, std::chrono::seconds(30), std::chrono::milliseconds(10));
  };
  static assistant::Sidecar sidecar(timing);  // never destroyed: _Exit below
  auto started = sidecar.ensure();
  std::_Exit(started ? 0 : 1);
}
