// The program the command-line target's commands run, built without sanitizers so that
// starting it costs little. As "show" it writes what it received: "I", then each argument
// as its length, ":" and its bytes, then ".". Under any other name it is the canary: it
// creates the file $SFX_FUZZ_CANARY, so a value that ran as a command leaves a trace.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  const char* slash = std::strrchr(argv[0], '/');
  const char* name = slash != nullptr ? slash + 1 : argv[0];
  if (std::strcmp(name, "show") != 0) {
    const char* canary = std::getenv("SFX_FUZZ_CANARY");
    if (canary != nullptr) {
      (void)close(open(canary, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));  // its existence is the report
    }
    return 0;
  }
  std::string out = "I";
  for (int i = 1; i < argc; ++i) {
    out += std::to_string(std::strlen(argv[i])) + ":" + argv[i];
  }
  out += ".";
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t written = write(1, out.data() + done, out.size() - done);
    if (written <= 0) return 1;
    done += static_cast<std::size_t>(written);
  }
  return 0;
}
