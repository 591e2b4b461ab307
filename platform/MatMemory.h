#pragma once
// Where the pixels of OpenCV matrices live. Camera-size matrices (the fill's
// planes, the document's decoded pictures) are mapped from the system as the
// program's own large blocks are, so that they are returned a few megabytes at
// a time, and, when the interface thread lets go of them, by the reclaiming
// thread (see platform/LargePages.h). Freed whole by the C library instead,
// each would hold the process's address space while all its pages went, and
// the interface thread's next allocation would wait that long.

// Makes every matrix created from here on (by this program or inside OpenCV)
// take its memory this way. Called once, before other threads make matrices.
void InstallMappedMatMemory();
