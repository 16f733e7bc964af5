// The web engine's own context menu in a window of the shell: right-clicks on a
// page show only the items that edit text, a page's own menu replaces the
// engine's, and the reduction of a menu keeps separators only between items.
#include "shell/config.h"
#include "shell/context_menu_gtk.h"
#include "shell/scheme_gtk.h"
#include "shell/window_gtk.h"
#include "x_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tessaran::shell {
const AssetTable& context_menu_page_assets();
namespace {

using namespace std::chrono_literals;
using testing::pump_until;
using testing::XServer;
using testing::xdotool;

constexpr WebKitContextMenuAction kSeparator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> out;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    out.push_back(webkit_context_menu_item_is_separator(item) ? kSeparator : webkit_context_menu_item_get_stock_action(item));
  }
  return out;
}

TEST(ContextMenuReduction, KeepsTheEditingItemsWithSeparatorsOnlyBetweenThem) {
  if (!XServer::ready()) GTEST_SKIP() << "needs Xvfb";
  using A = std::vector<WebKitContextMenuAction>;
  struct Case {
    const char* name;
    A in, out;
    gboolean nothing_left;
  } cases[] = {
      {"navigation only", {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                           WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD}, {}, TRUE},
      {"a text field in a debug build",
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI},
       FALSE},
      {"a link with selected text",
       {kSeparator, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, kSeparator, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_COPY,
        kSeparator, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY}, FALSE},
      {"media and images", {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
                            kSeparator, WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
                            WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD}, {}, TRUE},
      {"spelling", {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, kSeparator,
                    WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT},
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT},
       FALSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (auto action : c.in)
      webkit_context_menu_append(menu, action == kSeparator ? webkit_context_menu_item_new_separator()
                                                            : webkit_context_menu_item_new_from_stock_action(action));
    EXPECT_EQ(reduce_context_menu(menu), c.nothing_left);
    EXPECT_EQ(actions_of(menu), c.out);
    g_object_unref(menu);
  }
}

// A window of the shell with the fixture page: a text field, a link and an
// element with a menu of its own, each 200 px wide from x 10, and empty page
// from x 250 on.
class RightClicks : public ::testing::Test, public WindowEvents {
 protected:
  void SetUp() override {
    if (!XServer::ready()) GTEST_SKIP() << "needs Xvfb";
    context_ = webkit_web_context_new_ephemeral();
    register_app_scheme(context_, context_menu_page_assets());
    WindowConfig config;
    config.label = "main";
    config.title = "menus";
    config.width = 400;
    config.height = 300;
    window_ = GtkWindowHandle::create(config, context_, nullptr, "", *this);
    // What the engine is about to show once the shell has reduced it.
    g_signal_connect_after(window_->view(), "context-menu",
                           G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                          gpointer self) -> gboolean {
                             static_cast<RightClicks*>(self)->shown_ = actions_of(menu);
                             return FALSE;
                           }),
                           this);
    window_->show();
    webkit_web_view_load_uri(window_->view(), (std::string(kOrigin) + "/index.html").c_str());
    ASSERT_TRUE(pump_until([&] { return title() == "ready"; }, 60s)) << "the page did not load: " << title();
  }
  void TearDown() override {
    if (window_) gtk_widget_destroy(window_->widget());
    if (context_) g_object_unref(context_);
    pump_until([] { return !g_main_context_pending(nullptr); }, 2s);
  }

  std::string title() const {
    const char* t = webkit_web_view_get_title(window_->view());
    return t ? t : "";
  }
  // A popup menu on the screen, as GTK holds it.
  static GtkWidget* popup_menu() {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      GtkWidget* w = GTK_WIDGET(l->data);
      GtkWidget* child = GTK_IS_BIN(w) ? gtk_bin_get_child(GTK_BIN(w)) : nullptr;
      if (gtk_widget_get_mapped(w) && child && GTK_IS_MENU(child)) found = child;
    }
    g_list_free(all);
    return found;
  }
  // A right-click at (x, y) of the page; then whether a menu opened within `wait`,
  // closing it (a menu that must open is given longer than one that must not).
  bool right_click_opens_a_menu(int x, int y, std::chrono::milliseconds wait = 1500ms) {
    shown_.reset();
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window_->view())), &ox, &oy);
    EXPECT_TRUE(xdotool("mousemove " + std::to_string(ox + x) + " " + std::to_string(oy + y) + " click 3"));
    const bool opened = pump_until([] { return popup_menu() != nullptr; }, wait);
    if (GtkWidget* menu = popup_menu()) {
      gtk_menu_popdown(GTK_MENU(menu));
      pump_until([] { return popup_menu() == nullptr; }, 2s);
    }
    return opened;
  }

  void message(GtkWindowHandle&, std::string) override {}
  void page_committed(GtkWindowHandle&) override {}
  bool close_requested(GtkWindowHandle&) override { return false; }
  void focus_changed(GtkWindowHandle&, bool) override {}

  WebKitWebContext* context_ = nullptr;
  std::shared_ptr<GtkWindowHandle> window_;
  std::optional<std::vector<WebKitContextMenuAction>> shown_;
};

TEST_F(RightClicks, OnlyTextFieldsGetTheEnginesMenuAndOnlyWithItsEditingItems) {
  // Empty page and a link: no menu (the engine's would offer Back, Reload, Open Link...).
  for (auto [name, x, y] : {std::tuple{"empty page", 320, 250}, std::tuple{"link", 40, 75}}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(right_click_opens_a_menu(x, y));
    EXPECT_FALSE(shown_.has_value());
  }

  ASSERT_TRUE(right_click_opens_a_menu(100, 25, 30s)) << "no menu on the text field";
  ASSERT_TRUE(shown_.has_value());
  EXPECT_FALSE(shown_->empty());
  for (auto action : *shown_) EXPECT_TRUE(action == kSeparator || keeps_context_menu_action(action)) << action;
  EXPECT_NE(std::find(shown_->begin(), shown_->end(), WEBKIT_CONTEXT_MENU_ACTION_PASTE), shown_->end());

  // The page's own menu: the page hears the click, the engine shows nothing.
  EXPECT_FALSE(right_click_opens_a_menu(100, 140));
  EXPECT_TRUE(pump_until([&] { return title() == "own menu 1"; }, 5s)) << title();
  EXPECT_FALSE(shown_.has_value());
}

const auto* const kXServer = ::testing::AddGlobalTestEnvironment(new XServer);

}  // namespace
}  // namespace tessaran::shell
