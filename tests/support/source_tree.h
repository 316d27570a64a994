// Where the tests find the source tree they were built from (the
// demonstration files, run.sh, the READMEs). The build names it: __FILE__
// would not do, since a -ffile-prefix-map, as Debian's build flags have,
// makes it relative.
#pragma once

#include <filesystem>

namespace dorvale::testing {

inline std::filesystem::path SourceTree() { return DORVALE_SOURCE_DIR; }

}  // namespace dorvale::testing
