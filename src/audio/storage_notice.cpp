/*
 * Builds the Japanese texts for storage trouble and sends them to one window or to all as a JSON
 * event. The text functions only format; emit_notice does the sending.
 */
#include "audio/storage_notice.h"

#include "audio/transcript.h"
#include "support/utf8.h"

#include <fmt/format.h>

namespace tessaran::audio {

namespace {
// Megabytes with one decimal, as the file managers of the desktop show them.
std::string megabytes(uint64_t bytes) { return fmt::format("{:.1f} MB", double(bytes) / 1e6); }
}  // namespace

std::string files_refused_text(const files::WriteError& error) {
  using Kind = files::WriteError::Kind;
  // Each reason is a clause that the shared ending below completes. Only the last case shows the
  // system's own error text.
  const std::string why = error.kind == Kind::NoSpace    ? "録音の保存先の空き容量がなくなった"
                          : error.kind == Kind::TooLarge ? "録音ファイルがこれ以上大きくできなくなった"
                          : error.kind == Kind::Device   ? "録音の保存先のディスクに書き込めなくなった"
                                                         : fmt::format("録音ファイルに書き込めなくなった（{}）", error.text);
  return why + "ため、録音を停止しました。ここまでの録音は保存されています。";
}

// Sizes are in decimal megabytes: 1500000 bytes free reads as 1.5 MB.
std::string no_room_text(const std::filesystem::path& folder, uint64_t available) {
  return fmt::format("録音の保存先（{}）の空き容量が足りないため、録音を開始できません（残り {}）。空き容量を確保してから、もう一度お試しください。",
                     utf8::lossy(folder.string()), megabytes(available));
}

std::string journal_refused_text(const std::filesystem::path& folder, const std::string& error) {
  return fmt::format("録音の控えを保存できません（{}：{}）。録音は続けますが、アプリが異常終了した場合、この録音は次回の起動時に復元されません。",
                     utf8::lossy(folder.string()), error);
}

std::string exit_waiting_text() {
  return "録音をアップロード用に保存してから終了します。もう一度終了を選ぶとすぐに終了し、保存が済んでいない録音は次回の起動時に保存します。";
}

void emit_notice(AppHandle& app, std::string_view window, const std::string& session_id, std::string_view kind,
                 const std::string& message) {
  nlohmann::ordered_json j;
  j["sessionId"] = session_id;
  j["kind"] = kind;
  // An error text inside the message may not be valid UTF-8, and dump() throws on such bytes, so
  // they are replaced first.
  j["message"] = utf8::lossy(message);
  if (window.empty())
    emit_ordered(app, kNoticeEvent, j);
  else
    app.emit_json_to(window, kNoticeEvent, j.dump());
}

}  // namespace tessaran::audio
