#include "state/pauses.h"

#include <gtest/gtest.h>

#include "support/station_fixture.h"

namespace dorvale {
namespace {

TEST(PausesTest, APassIsAHundredMicrosecondsAndCountsRoundHalvesToEven) {
  struct Case {
    double count;
    long micros;
  };
  for (Case c : {Case{500, 50000}, Case{2.5, 200}, Case{3.5, 400}, Case{0.4, 0}, Case{0, 0}, Case{-10, 0},
                 Case{32766, 3276600}, Case{32767, 3276600}, Case{1e12, 3276600}}) {
    testing::StationFixture f;
    BusyPause(f.con, c.count);
    EXPECT_EQ(f.clock.Now().count(), c.micros) << c.count;
  }
}

TEST(PausesTest, NamedPausesUseTheirScaledCounts) {
  testing::StationFixture f;
  f.UseDefaults();
  PauseShort(f.station);
  EXPECT_EQ(f.clock.Now(), std::chrono::milliseconds(50));
  PauseMedium(f.station);
  EXPECT_EQ(f.clock.Now(), std::chrono::milliseconds(300));
  PauseLong(f.station);
  EXPECT_EQ(f.clock.Now(), std::chrono::milliseconds(2800));
  PauseIdle(f.station);
  EXPECT_EQ(f.clock.Now(), std::chrono::milliseconds(5800));
}

TEST(PausesTest, APauseShowsTheScreenFirst) {
  testing::StationFixture f;
  BusyPause(f.con, 10);
  EXPECT_EQ(f.terminal.presents, 1);
}

}  // namespace
}  // namespace dorvale
