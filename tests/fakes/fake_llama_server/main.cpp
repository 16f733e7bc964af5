// A stand-in for the local language-model server. It answers "--help", binds
// the --host and --port it is given, serves /health and /v1/chat/completions,
// and misbehaves on request through environment variables:
//   FAKE_LLAMA_HELP       "jinja" (default), "plain" (no --jinja) or "hang"
//   FAKE_LLAMA_LINES      lines to print on stderr at start
//   FAKE_LLAMA_TAIL       then this text on stderr, without a line feed
//   FAKE_LLAMA_EXIT       exit with this code after the lines, before binding
//   FAKE_LLAMA_READY_MS   /health answers 503 this long, then 200; "never"
//   FAKE_LLAMA_READY_FILE /health answers 503 until this file exists
//   FAKE_LLAMA_ARGV_FILE  the argv, one item a line
//   FAKE_LLAMA_PID_FILE   the process id
// A chat request chooses its answer with the body key "fake" (see reply_chat);
// POST /echo answers with the body as received.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Real servers are large; the program search refuses anything under 1,000,000 bytes.
extern const unsigned char kPadding[1'100'000];
const unsigned char kPadding[1'100'000] = {0x54, 0x45, 0x53, 0x53, 0x41, 0x52, 0x41, 0x4e};

std::chrono::steady_clock::time_point g_start;
long g_ready_ms = 0;  // < 0: never
const char* g_ready_file = nullptr;

const char* env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

void write_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string head(int status, const char* reason, const char* type, std::optional<size_t> length) {
  std::string h = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
                  "\r\nConnection: close\r\n";
  if (length) h += "Content-Length: " + std::to_string(*length) + "\r\n";
  return h + "\r\n";
}

void reply(int fd, int status, const char* reason, const char* type, const std::string& body) {
  write_all(fd, head(status, reason, type, body.size()) + body);
}

std::string delta(const std::string& text) {
  return "data: " + nlohmann::json{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}.dump() + "\n\n";
}

// Body key "fake": absent → a JSON answer (or a plain stream); "notjson";
// "error500" (1,000 bytes of Japanese text); "echo" (the body as received, as
// JSON or as one delta); streams: "nodone", "break", "crlf", "slow".
void reply_chat(int fd, const std::string& body_text, std::string fake) {
  auto body = nlohmann::json::parse(body_text, nullptr, false);
  if (fake.empty() && body.is_object() && body.contains("fake") && body["fake"].is_string())
    fake = body["fake"].get<std::string>();
  bool stream = body.is_object() && body.value("stream", false);
  if (fake == "error500") {
    std::string text = "x";
    for (int i = 0; i < 333; ++i) text += "あ";
    return reply(fd, 500, "Internal Server Error", "text/plain; charset=utf-8", text);
  }
  if (fake == "notjson") return reply(fd, 200, "OK", "application/json", "this is not json {");
  if (!stream) {
    nlohmann::json answer = {{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", "hello"}}}}}}};
    if (fake == "echo") answer = {{"received", body}};
    return reply(fd, 200, "OK", "application/json", answer.dump());
  }
  const char* sse = "text/event-stream";
  if (fake == "echo") {
    write_all(fd, head(200, "OK", sse, std::nullopt) + delta(body_text) + "data: [DONE]\n\n");
    return;
  }
  if (fake == "break") {
    std::string part = delta("partial");
    write_all(fd, head(200, "OK", sse, part.size() + 1000) + part);
    return;  // the connection closes short of the announced length
  }
  if (fake == "crlf") {
    write_all(fd, head(200, "OK", sse, std::nullopt) + "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\n\r\n" +
                      "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\r\n\r\ndata: [DONE]\r\n\r\n");
    return;
  }
  if (fake == "slow") {
    write_all(fd, head(200, "OK", sse, std::nullopt));
    for (int i = 0; i < 5; ++i) {
      write_all(fd, delta("t" + std::to_string(i)));
      pause_ms(50);
    }
    write_all(fd, "data: [DONE]\n\n");
    return;
  }
  write_all(fd, head(200, "OK", sse, std::nullopt));
  write_all(fd, "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\n: keep-alive comment\n");
  // One line split over two writes.
  std::string hel = delta("Hel");
  write_all(fd, hel.substr(0, 10));
  pause_ms(30);
  write_all(fd, hel.substr(10));
  write_all(fd, "data:{\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\n");
  write_all(fd, "event: message\nid: 7\ndata: {\"choices\":[{\"delta\":{\"content\":\"\"}}]}\n");
  write_all(fd, "data: not json\ndata: {\"choices\":[]}\ndata: {\"usage\":{\"total\":3}}\n");
  write_all(fd, "data: \xff\xfe broken\n");
  if (fake == "nodone") {
    write_all(fd, delta(" world") + "data: {\"choices\":[{\"delta\":{\"content\":\"tail\"}}]}");
    return;
  }
  write_all(fd, delta(" world") + "data: [DONE]\n\n" + delta("after"));
}

void serve(int fd) {
  std::string in;
  char buf[8192];
  size_t header_end;
  while ((header_end = in.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return (void)::close(fd);
    in.append(buf, static_cast<size_t>(n));
  }
  std::string headers = in.substr(0, header_end);
  size_t length = 0;
  for (size_t pos = 0; pos < headers.size();) {
    size_t eol = headers.find("\r\n", pos);
    std::string line = headers.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    std::string lower = line;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower.rfind("content-length:", 0) == 0) length = std::stoul(line.substr(15));
    if (eol == std::string::npos) break;
    pos = eol + 2;
  }
  std::string body = in.substr(header_end + 4);
  while (body.size() < length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    body.append(buf, static_cast<size_t>(n));
  }
  std::string method = headers.substr(0, headers.find(' '));
  size_t p0 = headers.find(' ') + 1;
  std::string path = headers.substr(p0, headers.find(' ', p0) - p0);

  if (method == "GET" && path == "/health") {
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_start);
    if (g_ready_ms < 0 || since.count() < g_ready_ms || (g_ready_file && !std::filesystem::exists(g_ready_file)))
      reply(fd, 503, "Service Unavailable", "application/json", R"({"error":{"message":"Loading model"}})");
    else
      reply(fd, 200, "OK", "application/json", R"({"status":"ok"})");
  } else if (method == "POST" && path == "/v1/chat/completions") {
    reply_chat(fd, body, "");
  } else if (method == "POST" && path == "/echo") {
    reply_chat(fd, body, "echo");
  } else {
    reply(fd, 404, "Not Found", "text/plain", "not found");
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  g_start = std::chrono::steady_clock::now();
  if (argc > 1'000'000) std::fputc(kPadding[argc % sizeof kPadding], stderr);
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::string help = env("FAKE_LLAMA_HELP", "jinja");
    if (help == "hang") pause_ms(600'000);
    std::printf("usage: llama-server [options]\n  --model FNAME\n  --host HOST\n  --port PORT\n");
    if (help == "jinja") std::printf("  --jinja    use the chat template of the model\n");
    std::fprintf(stderr, "fake help done\n");
    return 0;
  }
  if (const char* f = std::getenv("FAKE_LLAMA_ARGV_FILE")) {
    std::ofstream out(f);
    for (int i = 0; i < argc; ++i) out << argv[i] << "\n";
  }
  if (const char* f = std::getenv("FAKE_LLAMA_PID_FILE")) std::ofstream(f) << getpid() << "\n";
  int lines = std::atoi(env("FAKE_LLAMA_LINES", "0"));
  for (int i = 1; i <= lines; ++i) std::fprintf(stderr, "fake log line %d\n", i);
  std::fputs(env("FAKE_LLAMA_TAIL"), stderr);
  std::fflush(stderr);
  if (const char* code = std::getenv("FAKE_LLAMA_EXIT")) return std::atoi(code);
  std::string ready = env("FAKE_LLAMA_READY_MS", "0");
  g_ready_ms = ready == "never" ? -1 : std::atol(ready.c_str());
  g_ready_file = std::getenv("FAKE_LLAMA_READY_FILE");

  std::string host = "127.0.0.1";
  int port = 8787;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--host") == 0) host = argv[i + 1];
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
  }
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 64) != 0) {
    std::fprintf(stderr, "bind %s:%d failed: %s\n", host.c_str(), port, std::strerror(errno));
    return 2;
  }
  while (true) {
    int c = ::accept(s, nullptr, nullptr);
    if (c < 0) continue;
    std::thread(serve, c).detach();
  }
}
