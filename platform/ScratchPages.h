#pragma once
// A large block's pages kept in a scratch file on disk instead of memory,
// at the very addresses they had: whatever points into the block reads the
// same bytes, the system bringing each page back as it is read. For images
// kept only to be read again now and then (a filter's full-size result while
// the view draws it from its reduced copies), which otherwise stay resident
// for nothing. The file is unlinked from the start and goes with the block's
// mapping.
//
// Only a directory on a local disk serves: memory-backed ones (tmpfs) would
// hold the pages in memory all the same, and a network one could fail a
// read, which the system reports as a fault the program cannot answer.
#include <cstddef>

enum class ScratchOutcome {
    Moved,          // the block's pages are in the file now, none resident
    NoScratchDisk,  // no directory on a local disk to be had: nothing changed
    Failed,         // the file could not be written whole, or would leave the disk nearly full: nothing changed
};

// Moves [block, block + bytes), a whole mapping from MapLargePages, into a
// scratch file in `directory` (by default $TMPDIR, /var/tmp, /tmp: the first
// on a local disk). Nothing may write the block meanwhile; reads may go on.
ScratchOutcome MoveToScratchFile(void* block, size_t bytes, const char* directory = nullptr);
// For a block moved already: the pages read or written since are made clean
// in the file and dropped from memory again. False when it is not such a
// block.
bool DropScratchPages(void* block, size_t bytes);
// Whether the block starting at `block` was moved into a scratch file.
bool InScratchFile(const void* block);
// The block is about to be unmapped: it is no longer a moved block.
void ForgetScratchBlock(const void* block);
