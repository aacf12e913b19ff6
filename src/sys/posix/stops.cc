// The POSIX platform's stops (Linux): SIGINT, SIGTERM and SIGHUP, handled
// by a plan that the handler carries out at once, or once stops are no
// longer deferred.
#include "sys/stops.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "sys/posix/posix.h"

namespace orvelune {
namespace posix {
namespace {

// What a stop asked for by the user does (OnStop(), AddScratch()). The program has one
// thread, which the signal handler interrupts: a new plan is made aside and
// put in place by one store of the pointer, so the handler never meets one
// half made, and no system call is spent on it (the split changes its plan
// a few times a track). While stops are deferred the handler only notes the
// signal, which DeferStops(false) carries out.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct tstopplan {
  std::vector<std::string> scratch;
  std::string line;
};
tstopplan* volatile stop_plan = nullptr;
volatile sig_atomic_t stops_deferred = 0;
volatile sig_atomic_t stop_pending = 0;  // the signal that came while deferred

// Carries out the plan for the stop signal `sig`, and ends the program as
// the signal ends one. Async-signal-safe only: unlink, write, sigaction,
// sigprocmask, raise.
[[noreturn]] void Stop(int sig) {
  const tstopplan* plan = stop_plan;
  if (plan != nullptr) {
    for (const std::string& path : plan->scratch) ::unlink(path.c_str());
    const std::string& line = plan->line;
    for (size_t done = 0; done < line.size();) {
      const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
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

class PosixStops final : public Stops {
 public:
  void OnStop(const std::string& line) override {
    line_ = line + "\n";
    Publish();
  }

  void AddScratch(const std::string& path) override {
    scratch_.push_back(path);
    Publish();
  }

  void RemoveScratch(const std::string& path) noexcept override {
    scratch_.erase(std::remove(scratch_.begin(), scratch_.end(), path), scratch_.end());
    try {
      Publish();
    } catch (...) {
      // No memory for the new plan: the old one names a file that is gone
      // or placed, whose removal by a stop finds nothing there.
    }
  }

  void DeferStops(bool defer) override {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    stops_deferred = defer;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // A stop that came while they were deferred is carried out now.
    if (!defer && stop_pending != 0) Stop(stop_pending);
  }

 private:
  // Puts the plan of now in place, for the handler.
  void Publish() {
    tstopplan* const plan = new tstopplan{scratch_, line_};
    tstopplan* const old = stop_plan;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    stop_plan = plan;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (old == nullptr) {
      // Signals that the shell told the program to ignore (nohup) stay
      // ignored.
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
    delete old;  // a handler that ran has ended the program
  }

  std::vector<std::string> scratch_;
  std::string line_;
};

}  // namespace

std::unique_ptr<Stops> MakeStops() { return std::make_unique<PosixStops>(); }

}  // namespace posix
}  // namespace orvelune
