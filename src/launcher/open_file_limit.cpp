#include "launcher/open_file_limit.h"

#include <sys/resource.h>

#include "common/messages.h"

int checkOpenFileLimit() {
  struct rlimit limit;
  // A limit that cannot be read refuses nothing: the run meets it as it would have.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= MIN_OPEN_FILES) {
    return 0;
  }
  printError("The limit on open files is %llu; a run needs at least %llu: raise it with 'ulimit -n %llu'\n",
             static_cast<unsigned long long>(limit.rlim_cur), MIN_OPEN_FILES, MIN_OPEN_FILES);
  return -1;
}
