// Soak: 200 scripted callers, one after another, in one run of the built
// dorvale against pk232sim. Text and binary files up to 64 kB, silent
// callers, links dropped in the middle, refused "/B" names, beacons in
// between; every file must hold exactly what its caller sent, the station
// must still be waiting at the end, and its memory must not grow. The
// longer run of a thousand callers is bench/soak_bench.
#include <gtest/gtest.h>

#include "support/mailbox_run.h"
#include "support/soak_callers.h"

namespace dorvale::testing {
namespace {

constexpr int kCallers = 200;
constexpr int kMeasuredAfter = 100;

TEST(MailboxSoakTest, TwoHundredCallersLeaveTheirFilesExactly) {
  SoakPlan plan(kCallers);
  StationRun run(QuickMailboxLines(kSoakIdle), plan.Script(), {"--guard-ms=15"},
                 [&](const TempDir& dir) { plan.Prepare(dir); });
  ASSERT_TRUE(StartWaitingForMail(run));
  ASSERT_TRUE(plan.WaitForCaller(run, kMeasuredAfter, 150)) << "the first callers did not get through";
  ResidentMemory early = ReadResidentMemory(run.pid());
  // The alert, which only a station waiting for mail raises, comes last.
  ASSERT_TRUE(plan.WaitForLastAlert(run, 150)) << "the callers did not get through";
  ResidentMemory late = ReadResidentMemory(run.pid());

  for (const std::string& problem : plan.Check(run.dir())) ADD_FAILURE() << problem;
  ASSERT_GT(early.peakKb, 0);
  EXPECT_LE(late.peakKb, early.peakKb * 11 / 10)
      << "peak resident kB after caller " << kMeasuredAfter << ": " << early.peakKb << ", after caller "
      << kCallers << ": " << late.peakKb << " (resident now " << late.currentKb << ")";
  run.LeaveLoopAndExit();
}

}  // namespace
}  // namespace dorvale::testing
