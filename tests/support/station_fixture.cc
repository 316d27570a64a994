#include "support/station_fixture.h"

#include "shell/data_file.h"

namespace dorvale::testing {

void StationFixture::UseDefaults() {
  ApplyDefaults(station);
  DeriveSettings(station);
}

}  // namespace dorvale::testing
