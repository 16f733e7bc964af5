// The updater: minisign signatures, the manifest's choice of package, the
// download with its progress against a loopback server, and the staged install
// that replaces an install folder only with a verified package of the offered
// version.
#include "shell/updater.h"
#include "shell/updater_install.h"
#include "shell/updater_minisign.h"
#include "fakes/proxy_recorder.h"
#include "fakes/test_server.h"
#include "fakes/updater_fixture.h"
#include "support/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <vector>

namespace tessaran::updater {
namespace {

namespace fs = std::filesystem;
using testing::base64_of;
using testing::make_package;
using testing::Scratch;
using testing::SigningKey;
using testing::slurp;
using testing::write_text;
using ::testing::HasSubstr;

std::string replace_line(const std::string& text, size_t index, const std::string& line) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  lines.at(index) = line;
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new Scratch("minisign");
    key_ = new SigningKey(scratch_->path, "release");
    other_ = new SigningKey(scratch_->path, "other");
    file_ = scratch_->path / "package.tar.gz";
    write_text(file_, std::string(100'000, 'p') + "end");
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
    delete scratch_;
  }
  static inline Scratch* scratch_ = nullptr;
  static inline SigningKey* key_ = nullptr;
  static inline SigningKey* other_ = nullptr;
  static inline fs::path file_;
};

TEST_F(Minisign, SignaturesVerifyOnlyWhenFileKeyAndTrustedCommentAllMatch) {
  const std::string bytes = slurp(file_);
  std::string flipped = bytes;
  flipped[500] ^= 0x01;
  const std::string prehashed = key_->sign(file_);
  const std::string legacy = key_->sign(file_, /*legacy=*/true);
  struct Case {
    const char* name;
    std::string signature;  // the file's text
    std::string file;
    const char* error;  // nullptr: verifies
  } cases[] = {
      {"valid prehashed", prehashed, bytes, nullptr},
      {"valid legacy", legacy, bytes, nullptr},
      {"flipped byte, prehashed", prehashed, flipped, "does not verify with the update signing key"},
      {"flipped byte, legacy", legacy, flipped, "does not verify with the update signing key"},
      {"another key", other_->sign(file_), bytes, "not with the update signing key"},
      {"tampered trusted comment", replace_line(prehashed, 2, "trusted comment: timestamp:0\tfile:other"), bytes,
       "trusted comment does not verify"},
  };
  auto key = parse_public_key(key_->setting()).value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sig = parse_signature(base64_of(c.signature));
    ASSERT_TRUE(sig.ok()) << sig.error();
    auto error = verify(key, sig.value(), c.file);
    if (!c.error) {
      EXPECT_EQ(error, std::nullopt) << *error;
    } else {
      ASSERT_TRUE(error);
      EXPECT_THAT(*error, HasSubstr(c.error));
    }
  }
  // The signature's own key id names the key it was made with.
  auto other_sig = parse_signature(other_->sign(file_)).value();
  auto other_key = parse_public_key(slurp(other_->public_file)).value();
  EXPECT_EQ(*verify(key, other_sig, bytes),
            "The package is signed with key " + key_id_text(other_key.key_id) + ", not with the update signing key " +
                key_id_text(key.key_id));
  EXPECT_THAT(slurp(other_->public_file), HasSubstr(key_id_text(other_key.key_id)));
  // minisign writes no leading zeros.
  EXPECT_EQ(key_id_text({0x2E, 0xA9, 0x35, 0x52, 0x1C, 0x95, 0x70, 0x0E}), "E70951C5235A92E");
}

TEST_F(Minisign, GarbageIsRefusedWithItsReason) {
  const std::string good = key_->sign(file_);
  struct Case {
    std::string input;
    const char* error;
  } signatures[] = {
      {"", "not a minisign signature file"},
      {"not base64 at all!", "neither a minisign signature file nor base64 of one"},
      {base64_of("untrusted comment: x\nRWQ=\n"), "not a minisign signature file"},
      {replace_line(good, 1, "RUSoops"), "not 74 bytes of base64"},
      {replace_line(good, 3, "AAAA"), "not 64 bytes of base64"},
      {replace_line(good, 1, base64_of("Xx" + std::string(72, 'a'))), "unknown signature algorithm"},
  };
  for (const auto& c : signatures) {
    SCOPED_TRACE(c.input);
    auto sig = parse_signature(c.input);
    ASSERT_FALSE(sig.ok());
    EXPECT_THAT(sig.error(), HasSubstr(c.error));
    EXPECT_THAT(sig.error(), HasSubstr("Invalid package signature"));
  }
  for (std::string input : {std::string("RWQ..."), base64_of("untrusted comment: k\n" + base64_of(std::string(42, 'x')) + "\n"),
                            base64_of("hello")}) {
    SCOPED_TRACE(input);
    auto key = parse_public_key(input);
    ASSERT_FALSE(key.ok());
    EXPECT_THAT(key.error(), HasSubstr("Invalid update signing key"));
  }
}

// One rule for the text of a key and of a signature, given as the file or as its
// base64: white space around the text is ignored, white space inside a line refused.
TEST_F(Minisign, WhiteSpaceAroundTheTextIsIgnoredInBothForms) {
  const std::string key = slurp(key_->public_file), sig = key_->sign(file_);
  const auto crlf = [](std::string text) {
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.replace(at, 1, "\r\n");
    return text;
  };
  const auto spaced_line = [](const std::string& text) {
    const size_t from = text.find('\n') + 1;
    std::string line = text.substr(from, text.find('\n', from) - from);
    return replace_line(text, 1, line.insert(4, " "));
  };
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> shape;
    bool accepted;
  } cases[] = {
      {"as written", [](const std::string& t) { return t; }, true},
      {"white space around", [](const std::string& t) { return "\n \t\r\n" + t + "\r\n\n  \t"; }, true},
      {"CRLF line ends", crlf, true},
      {"a space inside the base64 line", spaced_line, false},
  };
  for (const auto& c : cases) {
    for (bool encoded : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (encoded ? ", as base64" : ", as the file"));
      const auto text = [&](const std::string& file) { return encoded ? base64_of(c.shape(file)) : c.shape(file); };
      auto parsed_key = parse_public_key(text(key));
      auto parsed_sig = parse_signature(text(sig));
      EXPECT_EQ(parsed_key.ok(), c.accepted) << (parsed_key.ok() ? "" : parsed_key.error());
      EXPECT_EQ(parsed_sig.ok(), c.accepted) << (parsed_sig.ok() ? "" : parsed_sig.error());
      if (parsed_key.ok() && parsed_sig.ok()) {
        EXPECT_EQ(verify_file(parsed_key.value(), parsed_sig.value(), file_, std::nullopt), std::nullopt);
      }
    }
  }
}

nlohmann::json manifest(const std::string& version, nlohmann::json platforms) {
  nlohmann::json m = {{"version", version}, {"notes", "Fixes"}, {"pub_date", "2026-05-01T10:00:00Z"}};
  if (!platforms.is_null()) m["platforms"] = std::move(platforms);
  return m;
}
nlohmann::json package(const std::string& url) { return {{"url", url}, {"signature", "sig-" + url}}; }

TEST(UpdateManifest, PicksTheEntryThenTheEntryWithKindThenTheTopLevel) {
  nlohmann::json top_level = manifest("1.4.0", nullptr);
  top_level["url"] = "https://x/top";
  top_level["signature"] = "sig-top";
  nlohmann::json no_signature = manifest("1.4.0", {{"linux-x86_64", {{"url", "https://x/plain"}}}});
  struct Case {
    const char* name;
    nlohmann::json manifest;
    const char* url;    // the package chosen; nullptr: no offer
    const char* error;  // the check fails
  } cases[] = {
      {"entry", manifest("1.4.0", {{"linux-x86_64", package("https://x/plain")}, {"windows-x86_64", package("w")}}),
       "https://x/plain", nullptr},
      {"entry wins over entry with kind",
       manifest("1.4.0", {{"linux-x86_64-tar.gz", package("https://x/kind")}, {"linux-x86_64", package("https://x/plain")}}),
       "https://x/plain", nullptr},
      {"entry with kind", manifest("1.4.0", {{"linux-x86_64-tar.gz", package("https://x/kind")}}), "https://x/kind", nullptr},
      {"entry of another kind", manifest("1.4.0", {{"linux-x86_64-deb", package("https://x/deb")}}), nullptr,
       "no package for linux-x86_64"},
      {"top-level fallback", top_level, "https://x/top", nullptr},
      {"missing signature", no_signature, nullptr, "no signature for linux-x86_64"},
      {"missing url", manifest("1.4.0", {{"linux-x86_64", {{"signature", "s"}}}}), nullptr, "no url for linux-x86_64"},
      {"equal version", manifest("1.3.5", {{"linux-x86_64", package("https://x/plain")}}), nullptr, nullptr},
      {"older version", manifest("1.3.4", {{"linux-x86_64", package("https://x/plain")}}), nullptr, nullptr},
      {"older version without a package", manifest("1.2.0", nullptr), nullptr, nullptr},
      {"pre-release of the running version", manifest("1.3.5-rc.1", {{"linux-x86_64", package("u")}}), nullptr, nullptr},
      {"not a version", manifest("latest", {{"linux-x86_64", package("u")}}), nullptr, "not a semantic version"},
      {"no version", nlohmann::json{{"platforms", nlohmann::json::object()}}, nullptr, "has no version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto picked = select_release(c.manifest, "1.3.5", "linux-x86_64", "tar.gz");
    if (c.error) {
      ASSERT_FALSE(picked.ok());
      EXPECT_THAT(picked.error(), HasSubstr(c.error));
      continue;
    }
    ASSERT_TRUE(picked.ok()) << picked.error();
    const auto& release = picked.value();
    if (!c.url) {
      EXPECT_FALSE(release);
      continue;
    }
    ASSERT_TRUE(release);
    EXPECT_EQ(release->url, c.url);
    EXPECT_EQ(release->signature, std::string("sig-") + (std::string(c.url) == "https://x/top" ? "top" : c.url));
    EXPECT_EQ(release->version, "1.4.0");
    EXPECT_EQ(release->notes, "Fixes");
    EXPECT_EQ(release->pub_date, "2026-05-01T10:00:00Z");
  }
}

TEST(UpdateManifest, VersionsOrderAsSemanticVersions) {
  const char* ascending[] = {"1.3.9", "1.3.10", "1.4.0-alpha", "1.4.0-alpha.1", "1.4.0-alpha.beta", "1.4.0-beta.2",
                             "1.4.0-beta.11", "1.4.0", "v1.4.1", "2.0.0"};
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = Version::parse(ascending[i]), b = Version::parse(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i];
    EXPECT_LT(compare(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare(*b, *a), 0);
  }
  EXPECT_EQ(compare(*Version::parse("1.4.0+build.7"), *Version::parse("1.4.0")), 0);
  for (const char* bad : {"1.4", "1.4.0.1", "01.4.0", "1.4.x", "1.4.0-", "1.4.0-01", ""}) EXPECT_FALSE(Version::parse(bad)) << bad;
}

// A manifest and package server on the loopback interface.
class UpdateServer : public ::testing::Test {
 protected:
  void SetUp() override {
    key_.emplace(scratch_.path / "keys", "release");
    package_ = make_package(scratch_.path, "1.4.0");
    signature_ = key_->sign(package_);
    bytes_ = slurp(package_);
  }

  // Answers /latest.json with `manifest_`, /pkg with the package bytes (with or
  // without a length), anything else 404.
  testing::TestServer serve() {
    return testing::TestServer([this](const testing::RawRequest& r) -> testing::Reply {
      if (r.target == "/latest.json")
        return {manifest_.is_null() ? "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"
                                    : testing::http_reply(200, manifest_text_.empty() ? manifest_.dump() : manifest_text_)};
      if (r.target == "/huge")  // announces 600 MiB, sends a few bytes
        return {"HTTP/1.1 200 OK\r\nContent-Length: 629145600\r\nConnection: close\r\n\r\n" + bytes_.substr(0, 5)};
      if (r.target == "/pkg")
        return {with_length_ ? testing::http_reply(200, bytes_)
                             : "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + bytes_};
      return {testing::http_reply(404, "missing")};
    });
  }

  Release release(const std::string& origin, const std::string& signature_text) const {
    Release r;
    r.version = "1.4.0";
    r.url = origin + "/pkg";
    r.signature = base64_of(signature_text);
    return r;
  }

  Scratch scratch_{"updater"};
  std::optional<SigningKey> key_;
  fs::path package_;
  std::string signature_, bytes_;
  nlohmann::json manifest_;
  std::string manifest_text_;  // served instead of manifest_ when set
  bool with_length_ = true;
};

TEST_F(UpdateServer, DownloadProgressAddsUpToTheSizeWithAndWithoutALength) {
  auto server = serve();
  for (bool with_length : {true, false}) {
    SCOPED_TRACE(with_length ? "Content-Length" : "no length");
    with_length_ = with_length;
    std::vector<Progress> seen;
    const fs::path file = scratch_.path / (with_length ? "with.tar.gz" : "without.tar.gz");
    auto error = download_verified(release(server.origin(), signature_), key_->setting(), file,
                                   [&](const Progress& p) { seen.push_back(p); });
    ASSERT_EQ(error, std::nullopt) << *error;
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front().kind, Progress::Kind::Started);
    EXPECT_EQ(seen.front().content_length, with_length ? std::optional<uint64_t>(bytes_.size()) : std::nullopt);
    uint64_t sum = 0;
    for (size_t i = 1; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].kind, Progress::Kind::Progress);
      sum += seen[i].chunk_length;
    }
    EXPECT_EQ(sum, bytes_.size());
    EXPECT_EQ(slurp(file), bytes_);
    EXPECT_EQ(to_json(seen.front()).dump(), with_length ? R"({"data":{"contentLength":)" + std::to_string(bytes_.size()) + "},\"event\":\"Started\"}"
                                                        : std::string(R"({"data":{},"event":"Started"})"));
  }
  EXPECT_EQ(to_json(Progress{Progress::Kind::Progress, std::nullopt, 7}).dump(), R"({"data":{"chunkLength":7},"event":"Progress"})");
  EXPECT_EQ(to_json(Progress{Progress::Kind::Finished}).dump(), R"({"event":"Finished"})");
}

// A download holds no more than the manifest's size, or than a package can be
// when it gives none; the signature is checked only on what that bound let in.
TEST_F(UpdateServer, ADownloadIsBoundByTheManifestsSizeOrTheMostAPackageHolds) {
  auto server = serve();
  const uint64_t n = bytes_.size();
  struct Case {
    const char* name;
    std::string path;
    std::optional<uint64_t> size;
    bool with_length;
    std::string error;
  } cases[] = {
      {"the manifest's size", "/pkg", n, true, ""},
      {"a length beyond the manifest's size", "/pkg", n - 1, true, "The package is larger than " + std::to_string(n - 1) + " bytes"},
      {"more bytes than the manifest's size", "/pkg", n - 1, false, "The package download sent more bytes than announced"},
      {"fewer bytes than the manifest's size", "/pkg", n + 1, false,
       "The package download ended after " + std::to_string(n) + " of " + std::to_string(n + 1) + " bytes"},
      {"a manifest's size beyond what a package holds", "/pkg", kMaxPackageBytes + 1, true,
       "The package is larger than 536870912 bytes"},
      {"600 MiB announced, no size in the manifest", "/huge", std::nullopt, true, "The package is larger than 536870912 bytes"},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    with_length_ = c.with_length;
    Release r = release(server.origin(), signature_);
    r.url = server.origin() + c.path;
    r.size = c.size;
    auto error = download_verified(r, key_->setting(), scratch_.path / ("bound-" + std::to_string(++k)), [](const Progress&) {});
    EXPECT_EQ(error.value_or(""), c.error);
  }
  // The manifest's entry gives the size, a number of bytes.
  auto picked = select_release(manifest("1.4.0", {{"linux-x86_64", {{"url", "https://x/p"}, {"signature", "s"}, {"size", 123}}}}),
                               "1.3.5", "linux-x86_64", "");
  ASSERT_TRUE(picked.ok() && picked.value()) << (picked.ok() ? "" : picked.error());
  EXPECT_EQ(picked.value()->size, 123u);
  auto refused = select_release(manifest("1.4.0", {{"linux-x86_64", {{"url", "https://x/p"}, {"signature", "s"}, {"size", -1}}}}),
                                "1.3.5", "linux-x86_64", "");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "The update manifest's size for linux-x86_64 is not a number of bytes");
}

TEST_F(UpdateServer, CheckOffersOnlyANewerVersionFromAnAcceptedAddress) {
  auto server = serve();
  Config config{server.origin() + "/latest.json", key_->setting(), "1.3.5", "linux-x86_64", "tar.gz"};
  manifest_ = manifest("1.4.0", {{"linux-x86_64", {{"url", server.origin() + "/pkg"}, {"signature", base64_of(signature_)}}}});
  auto offered = check(config);
  ASSERT_TRUE(offered.ok()) << offered.error();
  ASSERT_TRUE(offered.value());
  auto offer = offer_json(*offered.value(), "1.3.5", 3);
  EXPECT_EQ(offer.dump(), nlohmann::ordered_json({{"version", "1.4.0"}, {"currentVersion", "1.3.5"},
                                                  {"date", "2026-05-01T10:00:00Z"}, {"body", "Fixes"},
                                                  {"rawJson", manifest_}, {"handle", 3}})
                              .dump());

  manifest_ = nullptr;  // 204: nothing newer
  offered = check(config);
  ASSERT_TRUE(offered.ok());
  EXPECT_FALSE(offered.value());

  struct Case {
    const char* name;
    Config config;
    const char* error;
  } cases[] = {
      {"no key", {config.endpoint, "", "1.3.5"}, "更新の署名鍵が設定されていないため、更新を確認できません"},
      {"garbage key", {config.endpoint, "not a key", "1.3.5"}, "Invalid update signing key"},
      {"http to another host", {"http://example.com/latest.json", key_->setting(), "1.3.5"}, "must use https"},
      {"missing manifest", {server.origin() + "/gone.json", key_->setting(), "1.3.5"},
       "Could not fetch the update manifest: 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = check(c.config);
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error(), HasSubstr(c.error));
  }
  // A number beyond a double in a field nobody reads is JSON all the same.
  manifest_ = nlohmann::json::object();
  manifest_text_ = R"({"version":"1.4.0","weight":1e400,"tiny":-1e-400,"url":")" + server.origin() + R"(/pkg","signature":")" +
                   base64_of(signature_) + "\"}";
  offered = check(config);
  ASSERT_TRUE(offered.ok()) << offered.error();
  ASSERT_TRUE(offered.value());
  EXPECT_EQ(offered.value()->raw["weight"].dump(), "null");
  manifest_text_.clear();
  manifest_ = nullptr;

  // A key or signature failure never reads as a network failure or a missing key.
  manifest_ = manifest("1.4.0", {{"linux-x86_64", {{"url", server.origin() + "/pkg"}, {"signature", "garbage"}}}});
  auto bad = check(config);
  ASSERT_FALSE(bad.ok());
  for (const char* word : {"Could not fetch", "network", "pubkey"}) EXPECT_THAT(bad.error(), ::testing::Not(HasSubstr(word)));
}

// An endpoint or package address that libcurl would read with another host is
// fetched from the host the address check read.
TEST_F(UpdateServer, TheEndpointAndPackageAddressReachOnlyTheCheckedHost) {
  testing::ProxyRecorder proxy;
  size_t seen = 0;
  for (const std::string address : {"http://127.0.0.1\\@evil.example/x", "https://127.0.0.1:8443\\@evil.example/x",
                                    "http://0x7f.1\\@evil.example/x", "http://127.0.0.1?@evil.example/x"}) {
    SCOPED_TRACE(address);
    const auto checked = url::parse(address);
    ASSERT_TRUE(checked);
    check(Config{address, key_->setting(), "1.3.5", "linux-x86_64", "tar.gz"});
    Release r = release("", signature_);
    r.url = address;
    download_verified(r, key_->setting(), scratch_.path / ("pkg-" + std::to_string(seen) + ".tar.gz"), [](const Progress&) {});
    const auto visits = proxy.visits();
    ASSERT_GE(visits.size(), seen + 2);  // the manifest and the package
    for (; seen < visits.size(); ++seen) {
      EXPECT_EQ(visits[seen].host, *checked.value().host) << visits[seen].raw.head;
      EXPECT_EQ(visits[seen].port, checked.value().port_or_default()) << visits[seen].raw.head;
    }
  }
}

// The trust anchor comes with the installation: the configuration file in the
// program's folder. Neither the stand-in's key in the user's data folder nor the
// settings name the key or the endpoint.
TEST_F(UpdateServer, TheKeyAndEndpointComeWithTheInstallationNotTheDataFolder) {
  const char* old = std::getenv("XDG_DATA_HOME");
  struct Restore {
    std::optional<std::string> data_home;
    ~Restore() {
      settings::replace({});
      data_home ? setenv("XDG_DATA_HOME", data_home->c_str(), 1) : unsetenv("XDG_DATA_HOME");
    }
  } restore{old ? std::optional<std::string>(old) : std::nullopt};
  const fs::path data = scratch_.path / "data", program = scratch_.path / "program";
  fs::create_directories(program);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  auto server = serve();
  manifest_ = manifest("1.4.0", {{"linux-x86_64", {{"url", server.origin() + "/pkg"}, {"signature", base64_of(signature_)}}}});

  // A key where the stand-in keeps its data, and settings that name one: neither is taken.
  fs::create_directories(data / "TessaranDesktop/local-service");
  fs::copy_file(key_->public_file, data / "TessaranDesktop/local-service/update-signing.pub");
  settings::replace({{"updater_public_key", key_->setting()}, {"updater_endpoint", server.origin() + "/latest.json"}});
  const Config none = installation_config(program, "1.3.5");
  EXPECT_EQ(none.public_key, "");
  EXPECT_EQ(none.endpoint, "");
  auto refused = check(none);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "更新の署名鍵が設定されていないため、更新を確認できません（" + (program / "updater.json").string() +
                                 " の pubkey）");

  // The installation's configuration is used.
  write_text(program / "updater.json",
             nlohmann::json{{"endpoint", server.origin() + "/latest.json"}, {"pubkey", key_->setting()}}.dump());
  const Config installed = installation_config(program, "1.3.5");
  EXPECT_EQ(installed.endpoint, server.origin() + "/latest.json");
  EXPECT_EQ(installed.public_key, key_->setting());
  auto offered = check(installed);
  ASSERT_TRUE(offered.ok()) << offered.error();
  ASSERT_TRUE(offered.value());
  EXPECT_EQ(download_verified(*offered.value(), installed.public_key, scratch_.path / "configured.tar.gz",
                              [](const Progress&) {}),
            std::nullopt);

  // A configuration file that cannot be read says so; it is never taken as no key.
  for (const char* bad : {"{\"pubkey\": 7}", "not json", "[]"}) {
    SCOPED_TRACE(bad);
    write_text(program / "updater.json", bad);
    auto failed = check(installation_config(program, "1.3.5"));
    ASSERT_FALSE(failed.ok());
    EXPECT_THAT(failed.error(), HasSubstr("The update configuration " + (program / "updater.json").string() + " is not"));
  }
}

// An installed copy at <prefix>/lib/tessaran-desktop, version 1.3.5.
class StagedInstall : public UpdateServer {
 protected:
  void SetUp() override {
    UpdateServer::SetUp();
    folder_ = scratch_.path / "prefix" / updater::kPackageInstallFolder;
    testing::lay_out_install_folder(folder_, "1.3.5");
    std::string why;
    installation_ = *read_installation(folder_, &why);
  }
  // The names in the install folder's parent.
  std::vector<std::string> siblings() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(folder_.parent_path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::optional<std::string> install(const testing::TestServer& server, const std::string& signature, const fs::path& running) {
    return download_and_install(installation_, release(server.origin(), signature), key_->setting(), running,
                                [](const Progress&) {});
  }

  fs::path folder_;
  Installation installation_;
};

TEST_F(StagedInstall, AVerifiedPackageReplacesTheFolderAndThePreviousCopyGoesAtTheNextStart) {
  auto server = serve();
  ASSERT_EQ(install(server, signature_, folder_), std::nullopt);
  EXPECT_THAT(slurp(folder_ / "install.json"), HasSubstr("1.4.0"));
  EXPECT_EQ(slurp(folder_ / "_libs" / "libengine.so"), "engine 1.4.0");
  EXPECT_TRUE(fs::status(folder_ / "tessaran-desktop").permissions() == fs::perms(0755));
  // The running copy stays beside it; only the install folder came from the package.
  EXPECT_EQ(siblings(), (std::vector<std::string>{".tessaran-desktop.previous", "tessaran-desktop"}));
  EXPECT_THAT(slurp(previous_copy(installation_) / "install.json"), HasSubstr("1.3.5"));

  // Before a restart, a second update is refused: the program runs from the previous copy.
  EXPECT_THAT(install(server, signature_, previous_copy(installation_)).value_or(""), HasSubstr("restart the program"));
  // The new copy's start removes the previous one.
  std::string why;
  auto now = *read_installation(folder_, &why);
  EXPECT_EQ(remove_leftovers(now, folder_), std::vector<fs::path>{previous_copy(installation_)});
  EXPECT_EQ(siblings(), (std::vector<std::string>{"tessaran-desktop"}));
}

TEST_F(StagedInstall, AFailedStepLeavesTheInstalledCopyAsItWas) {
  auto server = serve();
  const std::string before = slurp(folder_ / "install.json");
  // A package of another version, properly signed.
  const fs::path other = make_package(scratch_.path, "1.3.9");
  const std::string other_bytes = slurp(other), other_signature = key_->sign(other);
  std::string flipped = bytes_;
  flipped[flipped.size() / 2] ^= 0x20;
  struct Case {
    const char* name;
    std::string bytes, signature;
    const char* error;
  } cases[] = {
      {"tampered package", flipped, signature_, "does not verify with the update signing key"},
      {"another key", bytes_, SigningKey(scratch_.path / "keys", "other").sign(package_), "not with the update signing key"},
      {"other version inside", other_bytes, other_signature, "holds version 1.3.9, not the offered 1.4.0"},
      {"not an archive", "plain text", "", "could not be unpacked"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    bytes_ = c.bytes;
    std::string signature = c.signature;
    if (signature.empty()) {
      write_text(scratch_.path / "plain", c.bytes);
      signature = key_->sign(scratch_.path / "plain");
    }
    auto error = install(server, signature, folder_);
    ASSERT_TRUE(error);
    EXPECT_THAT(*error, HasSubstr(c.error));
    EXPECT_EQ(slurp(folder_ / "install.json"), before);
    EXPECT_EQ(slurp(folder_ / "_libs" / "libengine.so"), "engine 1.3.5");
    EXPECT_EQ(siblings(), (std::vector<std::string>{"tessaran-desktop"}));  // no work folder, no previous copy
  }
}

TEST(Installation, ABuildTreeSaysItCannotUpdateItself) {
  Scratch build("build-tree");
  auto found = find_installation(build.path);
  ASSERT_FALSE(found.ok());
  EXPECT_THAT(found.error(), HasSubstr("which is not an installed copy"));
  EXPECT_THAT(found.error(), HasSubstr("it cannot update itself"));
}

}  // namespace
}  // namespace tessaran::updater
