// A hook for tests: it keeps every event it is told of.
#pragma once

#include <vector>

#include "console/mail_hook.h"

namespace dorvale::testing {

class RecordingMailHook : public MailHook {
 public:
  void Notify(const HookNotice& notice) override { notices.push_back(notice); }
  std::vector<HookNotice> notices;
};

}  // namespace dorvale::testing
