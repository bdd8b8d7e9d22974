/*
 * Forks a child that switches to another user and reacts to the first wanted inotify event in a
 * directory, with a pipe as the start signal. The child writes one byte once its watch exists and
 * the parent blocks on reading it, so what the test does next happens under the watch.
 */
#include "support/other_user_watch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

RunningChild startOtherUserWatch(uid_t uid, gid_t gid, const std::string& dir, std::uint32_t mask,
                                 const std::function<bool(const char* name)>& wants,
                                 const std::function<int(const std::string& name)>& act) {
  int ready[2];
  if (pipe(ready) != 0) {
    ADD_FAILURE() << "no pipe for the watching child";
    return RunningChild();
  }
  RunningChild child = startInChild([&]() {
    (void)close(ready[0]);
    // The group goes first: after setuid the child may no longer have the right to change it.
    if (setgid(gid) != 0 || setuid(uid) != 0) {
      return 2;
    }
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, dir.c_str(), mask) < 0 || write(ready[1], "r", 1) != 1) {
      return 3;
    }
    alignas(struct inotify_event) char events[4096];
    struct pollfd event = {watch, POLLIN, 0};
    while (poll(&event, 1, 20000) == 1) {
      const ssize_t count = read(watch, events, sizeof events);
      for (ssize_t at = 0; at < count;) {
        const auto* seen = reinterpret_cast<const struct inotify_event*>(events + at);
        if (seen->len > 0 && wants(seen->name)) {
          return act(seen->name);
        }
        // Records vary in length: a fixed header, then len bytes holding the name and its padding.
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + seen->len);
      }
    }
    return 5;
  });
  (void)close(ready[1]);
  char byte = 0;
  // A child that failed before watching closes its end unwritten: the read then ends.
  EXPECT_EQ(read(ready[0], &byte, 1), 1) << "the other user's child never watched " << dir;
  (void)close(ready[0]);
  return child;
}
