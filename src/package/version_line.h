#pragma once

// How the stub's version line begins, whatever the versions. The stub holds the whole
// line in its image, so a reader of a package finds which stub the package carries by
// this prefix, without running it.
constexpr char VERSION_LINE_PREFIX[] = "SelfExtractor ";
