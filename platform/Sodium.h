#pragma once

namespace druvel::platform {

// libsodium has to be initialised once before its random source and primitives are used (it picks
// its implementations and opens the system's random source then). Every function of ours that calls
// into it calls this first: the first call, from whichever thread, initialises; the others cost one
// check. A failed initialisation leaves no safe way to go on, so it stops the process with a message.
void ensureSodium();

} // namespace druvel::platform
