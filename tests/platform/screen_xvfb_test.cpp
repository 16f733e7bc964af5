// A real capture of the X server named by DISPLAY (1920x1080 in the test environment).
#include "fakes/command_harness.h"
#include "platform/screen.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>

using namespace tessaran;
using namespace tessaran::testing;

// The screen family.
constexpr auto commands = table_of<register_screen_commands>;

TEST(ScreenCaptureXvfb, PrimaryMonitorAsA1280By720Jpeg) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  auto monitors = screen::list_monitors();
  ASSERT_TRUE(monitors.ok()) << monitors.error();
  ASSERT_FALSE(monitors.value().empty());
  auto state = AppState::create_with(BackendConfig{}, AudioCache{});
  auto app = std::make_shared<FakeApp>();
  auto first = call_command(commands(), "capture_screen", "{}", state, app);
  ASSERT_TRUE(first.ok) << first.body;
  auto v = nlohmann::ordered_json::parse(first.body);
  EXPECT_EQ(v.begin().key(), "jpegBase64");
  EXPECT_EQ(v["width"], 1280);
  EXPECT_EQ(v["height"], 720);
  std::string b64 = v["jpegBase64"];
  std::string jpeg(b64.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(jpeg.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  ASSERT_GT(n, 4);
  EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");  // a JPEG file
  // An unchanged screen gives the same digest.
  auto second = call_command(commands(), "capture_screen", "{}", state, app);
  EXPECT_EQ(second.value()["sha256"], v["sha256"]);
}
