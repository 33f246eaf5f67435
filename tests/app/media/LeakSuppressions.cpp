// Memory the libraries under these tests keep for the life of the process, reported as leaks by
// LeakSanitizer: libx265 keeps a few small blocks of every encoder it closed, fontconfig its
// configuration and pattern caches. None of it grows with our use.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n"
           "leak:libfontconfig.so\n";
}
