/*
 * Formats the text the programs print on the console: error reports, thousands-grouped counts,
 * audio playing times, version lines, command-line complaints and the words naming a folder's
 * holder. Most writers build the whole text, line breaks included, before one call to the platform
 * console.
 */
#include "report.h"

#include <cinttypes>
#include <cstdio>

#include "version.h"

namespace orvelune {
namespace {

std::string FormatAddress(const void* address) {
  // Two hex digits per pointer byte plus the terminator, so an 8-byte pointer gives exactly 16
  // zero-padded digits.
  char text[2 * sizeof(void*) + 1];
  std::snprintf(text, sizeof text, "%0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)),
                reinterpret_cast<uintptr_t>(address));
  return text;
}

}  // namespace

void ReportUncaught(Platform& platform, const Exception& error) {
  const std::string line_break = platform.rules.LineBreak();
  std::string message = error.Message();
  // A period is added unless the message already ends in one, so an empty message prints as ".".
  if (message.empty() || message.back() != '.') message += '.';
  platform.console.WriteErr("Exception " + std::string(error.ClassName()) + " in module " +
                            platform.console.ModuleName() + " at " +
                            FormatAddress(error.Address()) + "." + line_break + message +
                            line_break + line_break);
}

void ReportError(Platform& platform, const Exception& error, bool on_stderr) {
  const std::string report = "Exception <" + std::string(error.ClassName()) + ">:\n" +
                             error.Message() + platform.rules.LineBreak();
  if (on_stderr) {
    platform.console.WriteErr(report);
  } else {
    platform.console.WriteOut(report);
  }
}

std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n);
  // Commas go in from the right every three digits: 48000 has size 5, a comma goes in at 2, giving
  // "48,000"; the loop stops once three or fewer digits remain.
  for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

void WriteLine(Platform& platform, const std::string& text) {
  platform.console.WriteOut(text + platform.rules.LineBreak());
}

void WriteVersion(Platform& platform, const std::string& program) {
  WriteLine(platform, program + " " + kOrveluneVersion);
  WriteLine(platform, kOrveluneLicence);
}

int WrongCommandLine(Platform& platform, const std::string& program, const std::string& what) {
  platform.console.WriteErr(program + ": " + what + platform.rules.LineBreak() + "Try '" + program +
                            " --help' for more information." + platform.rules.LineBreak());
  return 2;
}

std::string Duration(uint64_t bytes) {
  // Adding 88200, half a second of bytes, rounds to the nearest millisecond: 264600 bytes gives
  // 1500 ms, "0:01.500".
  const uint64_t ms = (bytes * 1000 + 88200) / 176400;
  char text[32];
  std::snprintf(
      text, sizeof text, "%llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 60000),
      static_cast<unsigned long long>(ms / 1000 % 60), static_cast<unsigned long long>(ms % 1000));
  return text;
}

std::string HolderWords(const FileSystem::tholder& holder, const std::string& unknown) {
  if (holder.program.empty()) return unknown;
  std::string name = holder.program;
  // The ".exe" tail is matched in any letter case and only cut from names longer than four
  // characters, so "x.EXE" becomes "x".
  if (name.size() > 4) {
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (tail == ".exe") name.resize(name.size() - 4);
  }
  const std::string process = "(process " + std::to_string(holder.process) + ")";
  if (name == "orvelune" || name == "orvelune-pack") return "Another " + name + " " + process;
  return "Another program, " + name + " " + process + ",";
}

}  // namespace orvelune
