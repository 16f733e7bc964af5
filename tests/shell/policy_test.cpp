/*
 * Pins down what a page may ask of the shell: which addresses it may open, when it may capture
 * sound, and which operations it may call. The decisions are checked as plain functions of their
 * arguments, so no window or web view is needed and the tests can run in any order. Capture and
 * operations are both judged by window label and page origin together with the request itself,
 * while an address is judged by its text alone. The last test fixes the wording of the two
 * refusals.
 */
#include "shell/opener.h"
#include "shell/permissions.h"

#include <gtest/gtest.h>

namespace tessaran::shell {
namespace {

TEST(OpenPattern, AcceptsOnlyWholeAddressesOfTheFourSchemes) {
  // Accepted and refused forms stand side by side, so loosening the pattern shows up as a failing
  // row: "tel:+81312345678" passes, but "tel:" alone does not. The row ending in a newline is
  // worth keeping, because in some regex dialects an end anchor also matches just before a final
  // newline.
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/help", true},
      {"http://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:+81312345678", true},
      {"x-apple.systempreferences:com.apple.preference.security", true},
      {"mailto:", false},                  // nothing after the scheme
      {"tel:", false},
      {"https://", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"HTTPS://example.com", false},      // the pattern is case-sensitive
      {" https://example.com", false},     // must match from the start
      {"https://example.com/a b", false},  // whitespace
      {"https://example.com/\n", false},   // control characters
      {"https://example.com/\x7f", false},
      {"xhttps://example.com", false},
      {"", false},
  };
  for (auto& [url, allowed] : cases) EXPECT_EQ(url_allowed(url), allowed) << url;
}

// open_url returns the reason when it refuses, so a filled optional is the refusal. It is compared
// with the shared constant, which lets the wording change in one place.
TEST(OpenUrl, RefusedAddressOpensNothing) {
  EXPECT_EQ(open_url("file:///etc/passwd"), std::optional<std::string>(kOpenRefusedText));
}

TEST(Permissions, OnlyTheMainWindowOfTheAppCapturesAndOnlyTheMicrophone) {
  struct Case {
    CaptureRequest request;
    const char* window;
    const char* origin;
    bool allowed;
  };
  // The flags are positional: microphone, camera, display. Reordering the members of
  // CaptureRequest would still compile but change what each row asks for.
  const CaptureRequest mic{true, false, false};
  // The first row is the only one allowed, and the others depart from it in window, origin or
  // requested devices. Asking for more than the microphone refuses the whole request instead of
  // granting the microphone part, and a request for nothing is refused as well.
  const Case cases[] = {
      {mic, "main", "tessaran://app", true},
      {mic, "overlay", "tessaran://app", false},
      {mic, "main", "https://example.com", false},
      {mic, "main", "", false},  // a page off the app's origin
      {{true, true, false}, "main", "tessaran://app", false},   // microphone and camera
      {{false, true, false}, "main", "tessaran://app", false},  // camera
      {{true, false, true}, "main", "tessaran://app", false},   // screen with its sound
      {{false, false, false}, "main", "tessaran://app", false},
  };
  // All inputs are printed on failure, since several rows share the same window and origin and
  // differ only in the flags.
  for (auto& c : cases)
    EXPECT_EQ(capture_allowed(c.request, c.window, c.origin), c.allowed)
        << c.window << " " << c.origin << " mic " << c.request.microphone << " camera " << c.request.camera << " screen "
        << c.request.display;
}

// Separates three answers: Allowed, NotAllowed for an operation the shell knows but does not grant
// to this caller, and NotFound for a name it does not know.
TEST(Permissions, GrantsOnlyTheOperationsThePageUsesToBothWindowsOfTheApp) {
  struct Case {
    const char* op;
    const char* window;
    const char* origin;
    Access access;
  };
  const Case cases[] = {
      {"app.version", "main", "tessaran://app", Access::Allowed},
      {"event.listen", "overlay", "tessaran://app", Access::Allowed},
      {"event.unlisten", "main", "tessaran://app", Access::Allowed},
      {"event.emit", "overlay", "tessaran://app", Access::Allowed},
      {"window.show", "overlay", "tessaran://app", Access::Allowed},
      {"window.setSize", "overlay", "tessaran://app", Access::Allowed},
      {"window.setIgnoreCursorEvents", "overlay", "tessaran://app", Access::Allowed},
      {"window.outerPosition", "overlay", "tessaran://app", Access::Allowed},
      {"window.setPosition", "main", "tessaran://app", Access::Allowed},
      {"window.startDragging", "main", "tessaran://app", Access::Allowed},
      {"opener.open", "main", "tessaran://app", Access::Allowed},
      {"process.relaunch", "overlay", "tessaran://app", Access::Allowed},
      {"updater.check", "overlay", "tessaran://app", Access::Allowed},
      {"updater.downloadAndInstall", "main", "tessaran://app", Access::Allowed},
      // The menu bar is the main window's: only its page holds it.
      {"menu.setHeld", "main", "tessaran://app", Access::Allowed},
      {"menu.setHeld", "overlay", "tessaran://app", Access::NotAllowed},
      {"menu.setHeld", "main", "https://example.com", Access::NotAllowed},
      // Known to the shell, granted to no page.
      {"window.close", "main", "tessaran://app", Access::NotAllowed},
      {"window.destroy", "main", "tessaran://app", Access::NotAllowed},
      {"window.create", "main", "tessaran://app", Access::NotAllowed},
      {"window.setTitle", "main", "tessaran://app", Access::NotAllowed},
      {"window.minimize", "overlay", "tessaran://app", Access::NotAllowed},
      {"window.maximize", "main", "tessaran://app", Access::NotAllowed},
      {"window.setFocus", "overlay", "tessaran://app", Access::NotAllowed},
      {"window.setSkipTaskbar", "overlay", "tessaran://app", Access::NotAllowed},
      {"webview.create", "main", "tessaran://app", Access::NotAllowed},
      {"process.exit", "main", "tessaran://app", Access::NotAllowed},
      {"shell.execute", "main", "tessaran://app", Access::NotAllowed},
      // A granted operation from another window or origin.
      {"window.show", "popup", "tessaran://app", Access::NotAllowed},
      {"window.show", "main", "https://example.com", Access::NotAllowed},
      {"opener.open", "overlay", "tessaran://other", Access::NotAllowed},
      // Unknown to the shell.
      {"window.nothing", "main", "tessaran://app", Access::NotFound},
      {"", "main", "tessaran://app", Access::NotFound},
  };
  for (const Case& c : cases)
    EXPECT_EQ(check_operation(c.op, c.window, c.origin), c.access) << c.op << " " << c.window << " " << c.origin;
}

// Whole texts are compared, with the operation's name inserted as given, so any change of wording
// or punctuation fails here.
TEST(Permissions, RefusalTexts) {
  EXPECT_EQ(not_allowed_text("window.close"), "Command window.close not allowed by ACL");
  EXPECT_EQ(not_found_text("delete_account"), "Command delete_account not found");
}

}  // namespace
}  // namespace tessaran::shell
