// The speech model's readiness and download.
#include "commands/registry.h"
#include "state.h"
#include "stt/model_download.h"
#include "support/app_handle.h"

namespace tessaran {

namespace {

// The status is already JSON text, so it goes out raw; encoding it again would turn it into a
// quoted string.
Reply check_model_status(CommandContext&) { return Reply::ok_raw(stt::check_model_status()); }

Reply download_model(CommandContext& c) {
  // Uses the same download registry as the local model's download.
  auto r = stt::download_model(*c.app, *c.state->downloads);
  if (!r) return Reply::err(r.error());
  return Reply::ok_raw(stt::path_json(r.value()));
}

}  // namespace

void register_model_commands(CommandTable& t) {
  t.add("check_model_status", check_model_status);
  t.add("download_model", download_model);
}

}  // namespace tessaran
