// Stops that the user asks for: Ctrl-C, SIGTERM, SIGHUP; on Windows
// Ctrl-Break, the console window's close, a log-off or a shutdown. The
// system's implementation is in src/sys/posix/stops.cc or
// src/sys/win32/stops.cc; tests install none (a test's Ctrl-C ends it as
// the system does).
#ifndef ORVELUNE_SYS_STOPS_H_
#define ORVELUNE_SYS_STOPS_H_

#include <string>

namespace orvelune {

class Stops {
 public:
  Stops() = default;
  Stops(const Stops&) = delete;
  Stops& operator=(const Stops&) = delete;
  virtual ~Stops() = default;

  // What a stop does from now on: remove the scratch files (below), print
  // `line` with a line break on standard error, and end the program as the
  // signal would (status 130 on Windows). On POSIX the signal's handler does
  // it at once; on Windows the program's own thread does it at its next
  // call into the file system or the console (a read that waits is cut
  // short for it), and the close, log-off and shutdown wait for it. Until
  // the first call of any of these three, such a stop ends the program as
  // the system does by default.
  virtual void OnStop(const std::string& line) = 0;
  // A file that a stop removes, from before it is made until it has taken
  // its name or is gone (PlaceNewFile() names its work file so): the same
  // path again, in the same spelling, takes it off.
  virtual void AddScratch(const std::string& path) = 0;
  virtual void RemoveScratch(const std::string& path) noexcept = 0;
  // While stops are deferred, a stop waits; it is carried out when they
  // are no longer deferred, with what OnStop() says then.
  virtual void DeferStops(bool defer) = 0;
};

// Stops that do nothing of their own: a stop ends the program as the system
// does by default. For tests and tools.
class NoStops final : public Stops {
 public:
  void OnStop(const std::string&) override {}
  void AddScratch(const std::string&) override {}
  void RemoveScratch(const std::string&) noexcept override {}
  void DeferStops(bool) override {}
};

// Defers stops while it lives: what it guards happens whole or, where a stop
// came meanwhile, is carried out before the stop.
class tdeferredstops {
 public:
  explicit tdeferredstops(Stops& stops) : stops_(stops) { stops_.DeferStops(true); }
  ~tdeferredstops() { stops_.DeferStops(false); }
  tdeferredstops(const tdeferredstops&) = delete;
  tdeferredstops& operator=(const tdeferredstops&) = delete;

 private:
  Stops& stops_;
};

}  // namespace orvelune

#endif  // ORVELUNE_SYS_STOPS_H_
