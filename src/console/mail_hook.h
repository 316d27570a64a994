// The operator's hook: a command of the operator's own, told about every
// stored mail, binary file and mail alert, so that an unattended station
// can call its owner (a desktop notice, a mail, a message to a phone).
//
// Notify hands an event over and returns at once; it never throws and never
// waits for the command. A station without a hook has NoMailHook().
#pragma once

#include <cstdint>
#include <string>

namespace dorvale {

// The log of what the hook's commands printed, in the station directory,
// and its old generation.
inline constexpr const char* kHookLogName = "dorvale-hook.log";
inline constexpr const char* kHookLogOldName = "dorvale-hook.log.1";

enum class HookEvent { kMail, kBinary, kAlert };

// Names an event as the hook sees it in DORVALE_EVENT.
inline const char* EventName(HookEvent event) {
  switch (event) {
    case HookEvent::kMail: return "mail";
    case HookEvent::kBinary: return "binary";
    case HookEvent::kAlert: return "alert";
  }
  return "mail";
}

// What a hook is told about one event. Everything in it may have come from
// the radio, and reaches the command as data only.
struct HookNotice {
  HookEvent event = HookEvent::kMail;
  std::string file;        // the stored file's name, or the alert file's
  std::string call;        // the caller's call sign, or the alert's prefix
  std::int64_t bytes = 0;  // the length of the file

  bool operator==(const HookNotice&) const = default;
};

class MailHook {
 public:
  virtual ~MailHook() = default;
  // Hands an event to the operator's command; returns at once.
  virtual void Notify(const HookNotice& notice) = 0;
};

// The hook of a station that has none: it does nothing.
inline MailHook& NoMailHook() {
  struct None : MailHook {
    void Notify(const HookNotice&) override {}
  };
  static None none;
  return none;
}

}  // namespace dorvale
