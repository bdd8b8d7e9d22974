#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "support/child_run.h"

// Another user, racing the program under test in a shared directory: a child that becomes
// `uid`/`gid`, watches `dir` for the inotify events in `mask`, and on the first event whose
// name `wants` accepts exits with what `act(name)` returns. It is watching when this
// returns. Its exit code: act's, 2 when it could not become the user, 3 when it could not
// watch, 5 when no wanted event came within 20 s. End it with finishChild.
RunningChild startOtherUserWatch(uid_t uid, gid_t gid, const std::string& dir, std::uint32_t mask,
                                 const std::function<bool(const char* name)>& wants,
                                 const std::function<int(const std::string& name)>& act);
