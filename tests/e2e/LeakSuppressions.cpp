// Memory libx265 keeps for the life of the process (a few small blocks of every encoder it closed),
// reported as leaks by LeakSanitizer. It does not grow with our use.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n";
}
