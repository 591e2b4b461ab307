// Compiled into each program (the editor and qvk-tool), not into a library:
// a library's getenv would never be linked, since the C library defines one.
//
// OpenMP workers sleep while they wait for work (the passive wait policy):
// the programs run many short pixel loops one after another (a frame's
// composes, a file made a band at a time), and idle workers that spin between
// them on a loaded machine steal the cores the busy ones need. The runtime's
// only interface for that is the OMP_WAIT_POLICY variable, which it reads
// once, in its own initialiser, before main: it has no call to set the policy
// later, and the program's own code cannot change the environment before that
// initialiser (the executable's pre-initialisers run before the C library has
// its environment). So the program's getenv, which the libraries' calls reach
// first, answers "passive" for that variable when the user has not set it,
// and everything else exactly as the C library would. It holds no state, and
// the environment the processes the program starts inherit is untouched.
#include <cstddef>
#include <cstring>
#include <unistd.h>

extern "C" char* getenv(const char* name) noexcept {
    if (!environ) return nullptr;
    const size_t length = std::strlen(name);
    if (length == 0 || std::memchr(name, '=', length)) return nullptr;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, name, length) == 0 && (*e)[length] == '=') return *e + length + 1;
    static char passive[] = "passive";
    if (std::strcmp(name, "OMP_WAIT_POLICY") == 0) return passive;
    return nullptr;
}
