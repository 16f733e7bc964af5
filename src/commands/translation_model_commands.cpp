// The translation model catalog: install state, download, cancellation, deletion.
#include "commands/registry.h"
#include "state.h"
#include "stt/model_download.h"
#include "support/app_handle.h"

namespace tessaran {

namespace {

// The function already returns JSON text, which is passed on as it is.
Reply check_all_translation_models(CommandContext&) { return Reply::ok_raw(stt::check_all_translation_models()); }

Reply download_translation_model(CommandContext& c) {
  // The shared downloads object is the one that cancel_translation_download signals, which is how
  // a separate call can reach this one. The reply waits for the download to end.
  auto r = stt::download_translation_model(*c.app, *c.state->downloads, c.args.get<std::string>("language"));
  if (!r) return Reply::err(r.error());
  return Reply::ok_raw(stt::path_json(r.value()));
}

Reply cancel_translation_download(CommandContext& c) {
  // Addressed by one key for translation downloads, not by language, and answered with true
  // whether or not one was running.
  c.state->downloads->cancel(stt::kTranslationDownloads);
  return Reply::ok(true);
}

Reply delete_translation_model(CommandContext& c) {
  // Gets the same downloads object as the download command; a returned text is the reason for a
  // refusal.
  if (auto e = stt::delete_translation_model(*c.state->downloads, c.args.get<std::string>("language")))
    return Reply::err(*e);
  return Reply::ok(true);
}

}  // namespace

void register_translation_model_commands(CommandTable& t) {
  t.add("check_all_translation_models", check_all_translation_models);
  t.add("download_translation_model", download_translation_model);
  t.add("cancel_translation_download", cancel_translation_download);
  t.add("delete_translation_model", delete_translation_model);
}

}  // namespace tessaran
