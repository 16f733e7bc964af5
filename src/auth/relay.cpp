/*
 * Sends the user to a backend page in the browser and waits on a loopback port for its answer. The
 * same state value goes into the address and to `wait`, which can then match the two.
 */
#include "auth/browser.h"
#include "auth/random.h"
#include "auth/sign_in.h"
#include "support/log.h"

namespace tessaran::auth {

AuthResult<std::string> relay_round_trip(AppState& app, std::string_view path, std::string_view log_target,
                                         std::string_view log_line,
                                         AuthResult<std::string> (*wait)(Listener, std::string)) {
  const std::string base = api_base_url(app);
  // Bound before the browser opens, since the address carries the port.
  auto bound = bind_loopback_listener();
  if (!bound) return fail(AuthError{bound.error()});
  auto held = std::make_shared<Listener>(bound.take());
  const std::string state = uuid_v4();
  const std::string address =
      base + std::string(path) + "?port=" + std::to_string(held->port) + "&state=" + state;
  TLOG_INFO(log_target, "{}", log_line);
  open_in_browser(address);
  // The shared pointer lets this non-mutable lambda move the listener out, so it can run only
  // once.
  return run_wait([held, state, wait] { return wait(std::move(*held), state); });
}

}  // namespace tessaran::auth
