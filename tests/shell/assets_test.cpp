/*
 * Checks how a request path from the web view is turned into an asset's key, content type and
 * body. The lookup rules and the decoded bodies are tested against a small fixture table, the
 * presence of the start page against the table built into the program, and a body that cannot be
 * decoded against a table made on the spot.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

namespace tessaran::shell {
// Declared outside the unnamed namespace: inside it, this would name a separate function local to
// this file, and the link would fail.
const AssetTable& shell_fixture_assets();
namespace {

struct Case {
  const char* request;
  const char* key;
  const char* content_type;
};

TEST(AssetResolver, EveryRequestGetsTheEntryOfItsFallbackOrder) {
  // The content type follows the entry found, not the path asked for: "/favicon.ico" falls back to
  // the page and so is answered as HTML.
  const Case cases[] = {
      {"", "/index.html", "text/html; charset=utf-8"},
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"/index.html", "/index.html", "text/html; charset=utf-8"},
      {"/login", "/index.html", "text/html; charset=utf-8"},          // a route of the page
      {"/favicon.ico", "/index.html", "text/html; charset=utf-8"},    // a file the table lacks
      {"/about", "/about.html", "text/html; charset=utf-8"},          // + ".html"
      {"/docs", "/docs/index.html", "text/html; charset=utf-8"},      // + "/index.html"
      {"/docs/", "/docs/index.html", "text/html; charset=utf-8"},     // one trailing "/" removed
      {"/assets/app-abc123.js", "/assets/app-abc123.js", "text/javascript; charset=utf-8"},
      {"/assets/app-abc123.js?v=2", "/assets/app-abc123.js", "text/javascript; charset=utf-8"},
      {"/assets/app-abc123.js#top", "/assets/app-abc123.js", "text/javascript; charset=utf-8"},
      {"/assets/style-abc.css", "/assets/style-abc.css", "text/css; charset=utf-8"},
      {"/logo.png", "/logo.png", "image/png"},
      {"/assets/font-latin-400-normal-abc.woff", "/assets/font-latin-400-normal-abc.woff", "font/woff"},
      {"/assets/font-latin-400-normal-abc.woff2", "/assets/font-latin-400-normal-abc.woff2", "font/woff2"},
      {"/space%20name.txt", "/space name.txt", "text/plain; charset=utf-8"},  // percent escapes decoded
      {"/index.html?view=overlay#overlay", "/index.html", "text/html; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto asset = resolve_asset(shell_fixture_assets(), c.request);
    // The result is dereferenced below, so an empty one ends the test here and later rows do not
    // run.
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->key, c.key);
    EXPECT_EQ(asset->content_type, c.content_type);
  }
}

TEST(AssetResolver, ServesTheOriginalBytes) {
  auto js = resolve_asset(shell_fixture_assets(), "/assets/app-abc123.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->body, "export const x = 1;\n");
  auto page = resolve_asset(shell_fixture_assets(), "/nowhere/deep");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "<!doctype html><title>doc</title>\n");
}

TEST(AssetResolver, EmbeddedTableAlwaysHasTheDocument) {
  auto page = resolve_asset(embedded_assets(), "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->key, "/index.html");
  // Only a fragment is looked for, so the interface's content can change without breaking this
  // test.
  EXPECT_NE(page->body.find("<html"), std::string::npos);
}

TEST(AssetResolver, CorruptEntryIsNoAnswer) {
  static const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
  static const AssetEntry entries[] = {{"/index.html", garbage, sizeof garbage}};
  AssetTable table{entries, 1};
  // "/" leads to the table's one key, so the lookup succeeds and the empty result comes from the
  // body's bytes.
  EXPECT_FALSE(resolve_asset(table, "/"));
}

}  // namespace
}  // namespace tessaran::shell
