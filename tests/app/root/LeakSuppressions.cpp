// A failed attempt to reach the accessibility bus leaves one buffer of libdbus behind for the life of
// the process (the composition root tries once per host it builds); libx265 keeps a few small
// blocks of every encoder it closed. Neither grows with our use.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libx265.so\n";
}
