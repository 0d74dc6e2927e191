// vetrio-service run as a program by the tests, with its standard error in a log file.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace vetrio::service::testing {

using namespace std::chrono_literals;

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// One run of the program with its stderr in a file.
class ServiceProcess {
 public:
  ServiceProcess(const std::vector<std::string>& args, const std::string& log)
      : log_(log), seen_(ReadFile(log).size()) {
    pid_ = fork();
    if (pid_ == 0) {
      FILE* out = std::freopen(log.c_str(), "a", stderr);
      (void)out;
      std::vector<char*> argv;
      std::string binary = VETRIO_SERVICE_BINARY;
      argv.push_back(binary.data());
      std::vector<std::string> copy = args;
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(binary.c_str(), argv.data());
      _exit(127);
    }
  }
  ~ServiceProcess() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The port from "listening on http://127.0.0.1:PORT", or 0 when the program never said it.
  int WaitForPort() {
    static const std::regex kListening(R"(listening on http://127\.0\.0\.1:(\d+))");
    for (int i = 0; i < 300; ++i) {
      std::smatch m;
      std::string text = ReadFile(log_);
      std::string::const_iterator from = text.begin() + static_cast<long>(std::min(seen_, text.size()));
      if (std::regex_search(from, text.cend(), m, kListening)) {
        seen_ = text.size();
        return std::stoi(m[1]);
      }
      std::this_thread::sleep_for(50ms);
    }
    return 0;
  }

  void Signal(int number) { kill(pid_, number); }

  // The exit code, or -signal; -1000 when it did not end within `limit`.
  int Wait(std::chrono::seconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1000;
  }

 private:
  std::string log_;
  size_t seen_;  // the log of earlier runs is skipped
  pid_t pid_ = -1;
  bool reaped_ = false;
};

}  // namespace vetrio::service::testing
