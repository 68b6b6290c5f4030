#include "sim_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace kiv_test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kStartTimeoutMs = 10000;
constexpr int kControlTimeoutMs = 10000;

int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Connects to 127.0.0.1:port; -1 on failure.
int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads up to the first newline; false on close, error or time-out.
bool read_line(int fd, Clock::time_point deadline, std::string* line) {
  char c;
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    int ready = ::poll(&entry, 1, ms_left(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (c == '\n') return true;
    line->push_back(c);
  }
}

nlohmann::json failure(const std::string& error) { return {{"ok", false}, {"error", error}}; }

}  // namespace

std::string sim_path() {
#ifdef KIV_SIM_PATH
  return KIV_SIM_PATH;
#else
  return "kiv-sim";
#endif
}

SimProcess::SimProcess(std::vector<std::string> args) {
  if (!launch(args)) stop(1000);
}

SimProcess::~SimProcess() { stop(); }

bool SimProcess::launch(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  const std::string path = sim_path();
  std::vector<std::string> words{path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(fds[1], STDOUT_FILENO);
    int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    error_ = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  bool started = read_start_line(fds[0]);
  ::close(fds[0]);
  return started;
}

bool SimProcess::read_start_line(int fd) {
  std::string line;
  if (!read_line(fd, Clock::now() + std::chrono::milliseconds(kStartTimeoutMs), &line)) {
    error_ = "no start line from " + sim_path();
    return false;
  }
  start_line_ = nlohmann::json::parse(line, nullptr, false);
  if (start_line_.is_discarded() || !start_line_.contains("devices") || !start_line_["devices"].is_array() ||
      !start_line_.contains("control_port")) {
    error_ = "unexpected start line: " + line;
    return false;
  }
  ok_ = true;
  return true;
}

int SimProcess::device_count() const { return ok_ ? static_cast<int>(start_line_["devices"].size()) : 0; }

uint16_t SimProcess::command_port(int device) const {
  if (device < 0 || device >= device_count()) return 0;
  return start_line_["devices"][device].value("command_port", uint16_t{0});
}

uint16_t SimProcess::notification_port(int device) const {
  if (device < 0 || device >= device_count()) return 0;
  return start_line_["devices"][device].value("notification_port", uint16_t{0});
}

uint16_t SimProcess::control_port() const { return ok_ ? start_line_.value("control_port", uint16_t{0}) : 0; }

nlohmann::json SimProcess::control(const nlohmann::json& command) const {
  if (!ok_) return failure("simulator not running");
  int fd = connect_loopback(control_port());
  if (fd < 0) return failure("cannot connect to the control port");
  const std::string line = command.dump() + "\n";
  const auto deadline = Clock::now() + std::chrono::milliseconds(kControlTimeoutMs);
  size_t sent = 0;
  while (sent < line.size()) {
    ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return failure("cannot send to the control port");
    }
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  bool complete = read_line(fd, deadline, &answer);
  ::close(fd);
  if (!complete) return failure("no answer from the control port");
  nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
  return parsed.is_discarded() ? failure("answer is not JSON: " + answer) : parsed;
}

nlohmann::json SimProcess::counters(int device) const {
  nlohmann::json answer = control({{"cmd", "counters"}, {"device", device}});
  return answer.value("ok", false) ? answer["counters"] : nlohmann::json::object();
}

uint64_t SimProcess::counter(const std::string& pointer, int device) const {
  nlohmann::json all = counters(device);
  nlohmann::json::json_pointer where(pointer);
  if (!all.contains(where) || !all[where].is_number_integer() || all[where].get<int64_t>() < 0) return 0;
  return all[where].get<uint64_t>();
}

uint64_t SimProcess::request_count(const std::string& method, const std::string& target, int device) const {
  nlohmann::json requests = counters(device).value("requests", nlohmann::json::object());
  return requests.value(method + " " + target, uint64_t{0});
}

uint64_t SimProcess::wait_for_counter(const std::string& pointer, uint64_t at_least, int timeout_ms,
                                      int device) const {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    uint64_t value = counter(pointer, device);
    if (value >= at_least || Clock::now() >= deadline) return value;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool SimProcess::inject_fault(const std::string& name, const nlohmann::json& value, int device,
                              const nlohmann::json& options) const {
  nlohmann::json command = options.is_object() ? options : nlohmann::json::object();
  command["cmd"] = "fault";
  command["name"] = name;
  command["device"] = device;
  if (!value.is_null()) command["value"] = value;
  return control(command).value("ok", false);
}

bool SimProcess::clear_faults(int device) const {
  return control({{"cmd", "clear_fault"}, {"device", device}}).value("ok", false);
}

void SimProcess::send_signal(int signal) const {
  if (pid_ > 0) ::kill(pid_, signal);
}

int SimProcess::wait_exit(int timeout_ms) {
  if (pid_ <= 0) return exit_status_;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return exit_status_;
    }
    if (done < 0 && errno != EINTR) {
      pid_ = -1;
      exit_status_ = -1;
      return exit_status_;
    }
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int SimProcess::stop(int timeout_ms) {
  if (pid_ <= 0) return exit_status_;
  ::kill(pid_, SIGTERM);
  int status = wait_exit(timeout_ms);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    exit_status_ = -1;
    return -1;
  }
  return status;
}

}  // namespace kiv_test
