// The address sanitizer's default options for the test executables that link
// the GL library (those that link lumo_platform_media) and so may load Mesa's
// driver: cmake/LumoTest.cmake adds this source to them in the sanitizer
// build, and the script runner passes the same option to the application it
// launches. Nothing else gets it: the application and the other tests keep
// the runtime's own defaults.
//
// The fault it steps around is in clang 14's sanitizer runtime. The software
// renderer's driver loads its compiler library (libLLVM) late, with 24 bytes
// of dynamic thread-local storage that glibc allocates with malloc on a
// thread's first use. The runtime follows __tls_get_addr and records such a
// block's range from a guess: a block that starts 16 bytes past a 4096-byte
// boundary is taken for a glibc block with a header before it, and those 16
// bytes, really the allocator's own chunk header, are read as the block's
// start and size (a size of 0x1800001102 for a 24-byte block). When the main
// thread's block lands there, the leak checker scans that range at exit and
// its tracer dies with signal 11 ("Tracer caught signal 11", "LeakSanitizer
// has encountered a fatal error") after every test has passed. Where the
// block lands depends on the allocations before it, so only some runs meet
// it (it was seen under load; 40 runs of a suite that draws with the driver,
// without this option, did not meet it again).
//
// To see the guess without waiting for the crash, run such a test with
// ASAN_OPTIONS=intercept_tls_get_addr=1:verbosity=2 and look for the lines
// that begin "__tls_get_addr: glibc >=2.19" and end "tls={START SIZE}": a
// SIZE far beyond the block (such as 0x1800001102) is the bogus range the
// leak checker would scan. A run whose block lands elsewhere says
// "__tls_get_addr: Can't guess glibc version" for it instead, and is safe. Not following __tls_get_addr turns that record off: the
// blocks stay roots for the leak checker, which takes the dynamic linker's
// allocations as reachable. ASAN_OPTIONS still overrides it.
extern "C" const char *__asan_default_options() { return "intercept_tls_get_addr=0"; }
