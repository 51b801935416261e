#include "subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace test_support {

namespace {

void read_all(int fd, std::string& into, std::mutex& mu, std::condition_variable& cv) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file comes once every write end of the pipe is closed; any other read error ends the
    // loop as well.
    if (n <= 0) break;
    {
      std::lock_guard<std::mutex> lock(mu);
      into.append(buf, static_cast<size_t>(n));
    }
    cv.notify_all();
  }
  ::close(fd);
}

int spawn(const std::string& program, const RunOptions& options, int& in_w, int& out_r, int& err_r) {
  int in[2], out[2], errp[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(errp, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The pipe ends are close-on-exec and lie above 2, so each standard
    // stream is either a pipe or closed.
    dup2(in[0], 0);
    if (options.close_stdout)
      ::close(1);
    else
      dup2(out[1], 1);
    if (options.close_stderr)
      ::close(2);
    else
      dup2(errp[1], 2);
    if (options.address_space_limit != 0) {
      struct rlimit limit = {options.address_space_limit, options.address_space_limit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
    }
    for (const auto& name : options.unset_env) unsetenv(name.c_str());
    for (const auto& [k, v] : options.env) setenv(k.c_str(), v.c_str(), 1);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(errp[1]);
  in_w = in[1];
  out_r = out[0];
  err_r = errp[0];
  return pid;
}

RunResult reap(int pid) {
  RunResult r;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Only one of these can hold, so the other field keeps its initial value.
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.term_signal = WTERMSIG(status);
  return r;
}

}  // namespace

struct Child::Impl {
  int in_w = -1;
  std::string out, err;
  std::mutex mu;
  std::condition_variable cv;
  std::thread out_reader, err_reader;
};

Child::Child(const std::string& program, const RunOptions& options) : impl_(new Impl) {
  ::signal(SIGPIPE, SIG_IGN);
  int out_r, err_r;
  pid_ = spawn(program, options, impl_->in_w, out_r, err_r);
  impl_->out_reader = std::thread(read_all, out_r, std::ref(impl_->out), std::ref(impl_->mu), std::ref(impl_->cv));
  impl_->err_reader = std::thread(read_all, err_r, std::ref(impl_->err), std::ref(impl_->mu), std::ref(impl_->cv));
  if (!options.stdin_data.empty()) write_stdin(options.stdin_data);
}

Child::~Child() {
  // A positive pid_ means wait has not run yet. It must run before impl_ is deleted, because
  // destroying a joinable std::thread terminates the process.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  delete impl_;
}

void Child::write_stdin(const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(impl_->in_w, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // With SIGPIPE ignored by the constructor, a child that has closed its stdin shows up here as
    // a failed write, and the rest of the data is dropped.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void Child::close_stdin() {
  if (impl_->in_w >= 0) ::close(impl_->in_w);
  impl_->in_w = -1;
}

void Child::signal(int sig) { ::kill(pid_, sig); }

bool Child::wait_for_err_bytes(size_t n, int timeout_ms) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return impl_->err.size() >= n; });
}

RunResult Child::wait() {
  close_stdin();
  RunResult r = reap(pid_);
  pid_ = -1;
  // The process is gone, but its last output may still be in the pipes. After both joins nothing
  // else touches the strings, so they are copied without the lock.
  if (impl_->out_reader.joinable()) impl_->out_reader.join();
  if (impl_->err_reader.joinable()) impl_->err_reader.join();
  r.out = impl_->out;
  r.err = impl_->err;
  return r;
}

RunResult run_program(const std::string& program, const RunOptions& options) {
  // Feed stdin from a thread so that large inputs cannot deadlock against output.
  RunOptions opts = options;
  std::string input = std::move(opts.stdin_data);
  // A moved-from string has unspecified content. Clearing it makes sure the constructor writes
  // nothing itself.
  opts.stdin_data.clear();
  Child child(program, opts);
  std::thread feeder([&] {
    child.write_stdin(input);
    child.close_stdin();
  });
  // wait closes stdin too, so the feeder must be finished with that descriptor first.
  feeder.join();
  return child.wait();
}

}  // namespace test_support
