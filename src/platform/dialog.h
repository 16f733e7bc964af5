// The fatal-error message box. It is shown by a helper process, so it works from
// any thread and even while the program's own main loop is stuck.
#pragma once

#include <filesystem>
#include <string>

namespace tessaran::dialog {

inline constexpr const char* kCaption = "Tessaran Desktop Error";
// Tests set this to a file path: the text is appended there instead of shown.
inline constexpr const char* kCaptureVar = "TESSARAN_DIALOG_CAPTURE";
// Name of the helper executable beside the program.
inline constexpr const char* kHelperName = "tessaran-error-dialog";

// Shows the box and returns when the user has closed it. Never fails: without a
// display or a helper it returns at once.
void show_fatal_error(const std::string& text);

// The helper's path: beside the running executable.
std::filesystem::path helper_path();

}  // namespace tessaran::dialog
