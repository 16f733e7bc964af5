// Entry of every test executable, compiled once: the build's paths and the
// executable's extra variables (NAME=value|NAME=value) go into the environment,
// unless already set, before the tests run. The test ends with whatever started it
// (SIGTERM when it is gone): a CTest that was killed leaves no test running.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>

#include <cstdlib>
#include <string>

// An executable with extra variables defines this (tessaran_test's ENV).
extern const char* tessaran_test_extra_env;
__attribute__((weak)) const char* tessaran_test_extra_env = "";

int main(int argc, char** argv) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  setenv("TESSARAN_SOURCE_DIR", TESSARAN_TEST_SOURCE_DIR, 0);
  setenv("TESSARAN_BUILD_DIR", TESSARAN_TEST_BUILD_DIR, 0);
  std::string extra = tessaran_test_extra_env;
  size_t pos = 0;
  while (pos < extra.size()) {
    size_t end = extra.find('|', pos);
    if (end == std::string::npos) end = extra.size();
    std::string item = extra.substr(pos, end - pos);
    if (auto eq = item.find('='); eq != std::string::npos)
      setenv(item.substr(0, eq).c_str(), item.substr(eq + 1).c_str(), 0);
    pos = end + 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
