#include "generator/stub_executable.h"

#include <elf.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/messages.h"
#include "common/read_file.h"

namespace {

struct ElfMachine {
  unsigned char elfClass;
  std::uint16_t machine;
  const char* name;
};

const ElfMachine PACKAGE_MACHINE = {ELFCLASS32, EM_386, "32-bit i386"};

#if defined(SFX_STUB_OF_OWN_MACHINE) && defined(__x86_64__)
const ElfMachine OWN_MACHINE = {ELFCLASS64, EM_X86_64, "64-bit x86-64"};
#elif defined(SFX_STUB_OF_OWN_MACHINE) && defined(__aarch64__)
const ElfMachine OWN_MACHINE = {ELFCLASS64, EM_AARCH64, "64-bit AArch64"};
#else
const ElfMachine OWN_MACHINE = PACKAGE_MACHINE;
#endif

const ElfMachine KNOWN_MACHINES[] = {
    PACKAGE_MACHINE,
    {ELFCLASS64, EM_X86_64, "64-bit x86-64"},
    {ELFCLASS64, EM_AARCH64, "64-bit AArch64"},
    {ELFCLASS32, EM_ARM, "32-bit ARM"},
    {ELFCLASS64, EM_RISCV, "64-bit RISC-V"},
};

bool isMachine(const ElfMachine& machine, unsigned char elfClass, std::uint16_t code) {
  return machine.elfClass == elfClass && machine.machine == code;
}

std::string machineName(unsigned char elfClass, std::uint16_t code) {
  for (const ElfMachine& known : KNOWN_MACHINES) {
    if (isMachine(known, elfClass, code)) {
      return known.name;
    }
  }
  return std::string(elfClass == ELFCLASS64 ? "64-bit" : "32-bit") + " machine " + std::to_string(code);
}

// Little-endian fields: both machines a package may hold are little-endian, and any
// other byte order is refused before a field is read.
std::uint64_t readLittle(const unsigned char* bytes, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = size; i-- > 0;) {
    value = (value << 8) | static_cast<std::uint64_t>(bytes[i]);
  }
  return value;
}

#ifdef SFX_STUB_OF_OWN_MACHINE
// Whether the tests asked for the stub to go unchecked: they may give a wrapper in its
// place, a script that runs the stub of this machine.
bool uncheckedForTests() {
  const char* unchecked = std::getenv("SFX_TEST_UNCHECKED_STUB");
  return unchecked != nullptr && std::strcmp(unchecked, "1") == 0;
}
#endif

// Whether `header`, the first `count` bytes of the stub, is an ELF header this reader can
// decode: the ELF magic, 32 or 64 bits, little-endian, and the whole header read. 0, or
// -1 after the message.
int checkElfHeader(const std::string& stubPath, const unsigned char* header, std::size_t count) {
  if (count < EI_NIDENT || std::memcmp(header, ELFMAG, SELFMAG) != 0) {
    printError("stub '%s' is not an ELF executable%s; give the sfx_stub built for packages\n", stubPath.c_str(),
               count >= 2 && header[0] == '#' && header[1] == '!' ? " but a script" : "");
    return -1;
  }
  const unsigned char elfClass = header[EI_CLASS];
  const std::size_t needed = elfClass == ELFCLASS64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
  if ((elfClass != ELFCLASS32 && elfClass != ELFCLASS64) || header[EI_DATA] != ELFDATA2LSB || count < needed) {
    printError("stub '%s' is not an ELF executable for %s\n", stubPath.c_str(), PACKAGE_MACHINE.name);
    return -1;
  }
  return 0;
}

// Whether the ELF header `header`, checked by checkElfHeader, is an executable's for the
// machine packages run on (or this machine's, for a stub built for it). 0, or -1 after
// the message.
int checkElfTarget(const std::string& stubPath, const unsigned char* header) {
  const unsigned char elfClass = header[EI_CLASS];
  const std::uint16_t type = static_cast<std::uint16_t>(readLittle(header + offsetof(Elf32_Ehdr, e_type), 2));
  const std::uint16_t machine = static_cast<std::uint16_t>(readLittle(header + offsetof(Elf32_Ehdr, e_machine), 2));
  const std::uint64_t entry = elfClass == ELFCLASS64 ? readLittle(header + offsetof(Elf64_Ehdr, e_entry), 8)
                                                     : readLittle(header + offsetof(Elf32_Ehdr, e_entry), 4);
  if (!isMachine(PACKAGE_MACHINE, elfClass, machine) && !isMachine(OWN_MACHINE, elfClass, machine)) {
    printError("stub '%s' is built for %s; packages need the sfx_stub built for %s\n", stubPath.c_str(),
               machineName(elfClass, machine).c_str(), PACKAGE_MACHINE.name);
    return -1;
  }
  // A position-independent executable is ET_DYN as a library is; the entry point tells.
  if (type != ET_EXEC && !(type == ET_DYN && entry != 0)) {
    printError("stub '%s' is an ELF file but no executable (an object file or a library)\n", stubPath.c_str());
    return -1;
  }
  return 0;
}

}  // namespace

int checkStubExecutable(const std::string& stubPath) {
#ifdef SFX_STUB_OF_OWN_MACHINE
  if (uncheckedForTests()) {
    return 0;
  }
#endif
  ReadFile stub(std::fopen(stubPath.c_str(), "rb"));
  if (!stub) {
    printError("Cannot read stub '%s': %s\n", stubPath.c_str(), std::strerror(errno));
    return -1;
  }
  // The 64-bit header is the longer one; a 32-bit header fills the first 52 bytes.
  unsigned char header[sizeof(Elf64_Ehdr)] = {};
  const std::size_t count = std::fread(header, 1, sizeof header, stub.get());
  if (checkElfHeader(stubPath, header, count) != 0) {
    return -1;
  }
  return checkElfTarget(stubPath, header);
}
