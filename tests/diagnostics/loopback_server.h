#pragma once
// The scripted loopback report endpoint (report_server.py) as a child of the test, with a
// throw-away certificate when asked for HTTPS. Its port comes through a pipe once it listens,
// however long the start takes on a busy machine.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/wait.h"

namespace lv::test {

class LoopbackServer {
 public:
  // `script`: the responses in order, the last repeating.
  LoopbackServer(const std::filesystem::path& dir, const nlohmann::json& script, bool tls = false)
      : dir_(dir) {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "script.json") << script.dump();
    std::vector<std::string> args = {"python3", LV_REPORT_SERVER, (dir_ / "requests.jsonl").string(),
                                     (dir_ / "script.json").string()};
    if (tls) {
      cert_ = (dir_ / "cert.pem").string();
      const std::string cmd =
          "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
          " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
          (dir_ / "key.pem").string() + "' -out '" + cert_ + "' 2>/dev/null";
      if (std::system(cmd.c_str()) != 0) throw std::runtime_error("loopback server: openssl made no certificate");
      args.push_back(cert_);
      args.push_back((dir_ / "key.pem").string());
    }
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("loopback server: no pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("python3", argv.data());
      _exit(127);
    }
    close(out[1]);
    std::string line = read_line(out[0]);
    close(out[0]);
    try {
      port_ = std::stoi(line);
    } catch (const std::exception&) {
      port_ = 0;
    }
    if (port_ <= 0) {
      stop();
      throw std::runtime_error("loopback server: no port from report_server.py (it said \"" + line + "\")");
    }
  }
  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  const std::string& cert() const { return cert_; }
  std::string url(const std::string& path = "/api/feedback", const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Every request so far: {"method", "path", "headers": [[name, value]...], "body"}.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream f(dir_ / "requests.jsonl");
    for (std::string line; std::getline(f, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  // One line from the child, up to its end or the generous deadline.
  static std::string read_line(int fd) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + kGenerous;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return line;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char c = 0;
      if (read(fd, &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
  }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  std::filesystem::path dir_;
  std::string cert_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace lv::test
