// The POSIX platform's stops (Linux): SIGINT, SIGTERM and SIGHUP, handled
// by a plan that the handler carries out at once, or once stops are no
// longer deferred.
#include "sys/stops.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "sys/posix/posix.h"

namespace orvelune {
namespace posix {
namespace {

// What a stop asked for by the user does (OnStop(), AddScratch()). The
// program has one thread, which the signal handler interrupts: each part of
// the plan, the line and the scratch files, is made aside and put in place by
// one store of a pointer, so the handler never meets one half made, and no
// system call is spent on it (the split changes its line a few times a
// track). The scratch files are named by pointers into strings that stay
// where they are until no plan names them, so that a new plan costs a copy
// of pointers, also with a thousand files waiting. While stops are deferred
// the handler only notes the signal, which DeferStops(false) carries out.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
using tscratchplan = std::vector<const char*>;
const std::string* volatile stop_line = nullptr;
const tscratchplan* volatile stop_scratch = nullptr;
volatile sig_atomic_t stops_deferred = 0;
volatile sig_atomic_t stop_pending = 0;  // the signal that came while deferred

// Carries out the plan for the stop signal `sig`, and ends the program as
// the signal ends one. Async-signal-safe only: unlink, write, sigaction,
// sigprocmask, raise.
[[noreturn]] void Stop(int sig) {
  if (const tscratchplan* scratch = stop_scratch) {
    for (const char* path : *scratch) ::unlink(path);
  }
  if (const std::string* line = stop_line) {
    for (size_t done = 0; done < line->size();) {
      const ssize_t n = ::write(STDERR_FILENO, line->data() + done, line->size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  // End as the signal ends a program, so that the shell sees it.
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  ::sigaction(sig, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::raise(sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::_exit(128 + sig);
}

void OnStopSignal(int sig) {
  if (stops_deferred) {
    stop_pending = sig;
    return;
  }
  Stop(sig);
}

// Puts `next` in place of what `*slot` points to, for the handler, and
// deletes the old one: a handler that ran has ended the program.
template <typename T>
void Swap(const T* volatile* slot, const T* next) {
  const T* const old = *slot;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  *slot = next;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  delete old;
}

class PosixStops final : public Stops {
 public:
  void OnStop(const std::string& line) override {
    Swap(&stop_line, new std::string(line + "\n"));
    Install();
  }

  void AddScratch(const std::string& path) override {
    scratch_.push_back(path);
    try {
      PublishScratch();
    } catch (...) {
      scratch_.pop_back();
      throw;
    }
    Install();
  }

  void RemoveScratch(const std::string& path) noexcept override {
    // Mostly the oldest: files take their names in the order they were made.
    const auto found = std::find(scratch_.begin(), scratch_.end(), path);
    if (found == scratch_.end()) return;
    try {
      PublishScratch(found);
    } catch (...) {
      // No memory for the new plan: the old one names the file still, and
      // a stop removes it if it is there.
      return;
    }
    scratch_.erase(found);  // named by no plan now
  }

  void DeferStops(bool defer) override {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    stops_deferred = defer;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // A stop that came while they were deferred is carried out now.
    if (!defer && stop_pending != 0) Stop(stop_pending);
  }

 private:
  // The scratch files of now, for the handler, but `leaving`.
  void PublishScratch() { PublishScratch(scratch_.cend()); }
  void PublishScratch(std::list<std::string>::const_iterator leaving) {
    auto plan = std::make_unique<tscratchplan>();
    plan->reserve(scratch_.size());
    for (auto it = scratch_.begin(); it != scratch_.end(); ++it) {
      if (it != leaving) plan->push_back(it->c_str());
    }
    Swap(&stop_scratch, plan.release());
  }

  // The handler, with the first plan. Signals that the shell told the
  // program to ignore (nohup) stay ignored.
  void Install() {
    if (installed_) return;
    installed_ = true;
    for (const int sig : kStopSignals) {
      struct sigaction now = {};
      ::sigaction(sig, nullptr, &now);
      if (now.sa_handler == SIG_IGN) continue;
      struct sigaction action = {};
      action.sa_handler = OnStopSignal;
      action.sa_flags = SA_RESTART;  // a deferred stop returns to the call it cut short
      sigfillset(&action.sa_mask);
      ::sigaction(sig, &action, nullptr);
    }
  }

  // Strings that stay where they are while others come and go: what the
  // plans point into.
  std::list<std::string> scratch_;
  bool installed_ = false;
};

}  // namespace

std::unique_ptr<Stops> MakeStops() { return std::make_unique<PosixStops>(); }

}  // namespace posix
}  // namespace orvelune
