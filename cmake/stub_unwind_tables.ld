/* Added to the default linker script of the product stubs (-T with INSERT): the unwind
   tables of the C libraries linked in (glibc, libzstd, libdeflate, zlib, minizip), 135 KB
   of every package, are left out. Only a C++ exception or the cancellation or exit of a
   thread (pthread_cancel, pthread_exit) unwinds; the stub is built without exceptions,
   its own code has no tables either, and it neither cancels nor exits a thread. The C++
   runtime's own tables stay (libstdc++, libgcc, libgcc_eh and the start files): should
   the C++ library ever throw, the unwinder still walks its own frames and ends in
   std::terminate, whose handler says so (launcher/run_sequence.cpp). */
SECTIONS
{
  /DISCARD/ : { *(EXCLUDE_FILE(*libstdc++.a:* *libgcc_eh.a:* *libgcc.a:* *crtbeginT.o *crtend.o) .eh_frame) }
}
INSERT AFTER .rodata;
