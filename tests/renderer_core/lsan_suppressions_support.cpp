// Leak-checker suppressions for the sanitizer build of these tests. fontconfig keeps memory for
// the rest of the process: its default configuration (which Pango loads on a thread of its own,
// leaking a little while parsing it), its character-set cache, and the patterns of scanned font
// files that font caches still reference at exit. The library has no frame pointers, so its
// allocations can only be matched by module. Repeated builds and rebinds of font databases do not
// grow the process (checked by hand with 600 builds and 4000 rebinds).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
