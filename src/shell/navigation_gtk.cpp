/*
 * Answers two questions from the web view: may a page go to this address, and may it use a capture
 * device. Both handlers return TRUE once they have settled the matter and FALSE to leave it to the
 * web view. A navigation that is stopped here can still end in a call of the URL opener, while a
 * capture request is reduced to three flags and an origin for the permission table.
 */
#include "shell/navigation_gtk.h"

#include "shell/log_targets.h"
#include "shell/opener.h"
#include "shell/origin.h"
#include "shell/permissions.h"
#include "shell/window_gtk.h"
#include "support/log.h"

#include <string>

namespace tessaran::shell {

gboolean decide_navigation(GtkWindowHandle& w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A request for a new window does not leave here even when its address is on the origin: it goes
  // on and is ignored.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && on_origin(uri)) return FALSE;
  // Ignored first, so the view keeps its page whether or not the link is then opened outside.
  webkit_policy_decision_ignore(decision);
  const std::string& label = w.config().label;
  std::string target = uri ? uri : "";
  bool external = target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0 ||
                  target.rfind("mailto:", 0) == 0 || target.rfind("tel:", 0) == 0;
  // take_user_input comes last, so it is called only for an outside address that came with a user
  // gesture.
  if (external && webkit_navigation_action_is_user_gesture(action) && w.take_user_input()) {
    if (auto error = open_url(target)) TLOG_WARN(kShellTarget, "[shell] {}: link not opened: {}", label, *error);
  } else {
    TLOG_WARN(kShellTarget, "[shell] {}: navigation away from the app refused", label);
    if (external)
      TLOG_DEBUG(kShellTarget, "[shell] {}: {} not opened: no key or button press came before it", label, target);
  }
  return TRUE;
}

gboolean decide_permission(GtkWindowHandle& w, WebKitPermissionRequest* request) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  CaptureRequest asked{webkit_user_media_permission_is_for_audio_device(media) != FALSE,
                       webkit_user_media_permission_is_for_video_device(media) != FALSE,
                       webkit_user_media_permission_is_for_display_device(media) != FALSE};
  const std::string& label = w.config().label;
  // on_origin's yes is turned into kOrigin itself because capture_allowed compares for equality; a
  // page of the development server thus counts as kOrigin too.
  if (capture_allowed(asked, label, on_origin(webkit_web_view_get_uri(w.view())) ? kOrigin : "")) {
    webkit_permission_request_allow(request);
  } else {
    TLOG_WARN(kShellTarget, "[shell] {}: capture refused (microphone {}, camera {}, screen {})", label,
              asked.microphone, asked.camera, asked.display);
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

}  // namespace tessaran::shell
