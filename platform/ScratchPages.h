#pragma once
// A large block's pages kept in a scratch file on disk instead of memory,
// at the very addresses they had: whatever points into the block reads the
// same bytes, the system bringing each page back as it is read. For images
// kept only to be read again now and then (a filter's full-size result while
// the view draws it from its reduced copies), which otherwise stay resident
// for nothing. The file is unlinked from the start and goes with the block's
// mapping.
//
// Only a local disk whose file system writes a file's pages in place serves
// (ext4, XFS): a write through the mapping then never needs room the disk
// may no longer have.
// Memory-backed directories (tmpfs) would hold the pages in memory all the
// same, and a network one could fail a read. A disk that fails to read a
// page back faults the program, as it would for any mapped file.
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
// For a block moved already: its pages are read from the disk into the
// system's cache (not into this process) ahead of a reader that will need
// many of them (a commit bringing a filter's result up to date). For a
// worker: it waits for the disk.
void ReadScratchAhead(const void* block, size_t bytes);
// Whether the block starting at `block` was moved into a scratch file.
bool InScratchFile(const void* block);
// The block is about to be unmapped: it is no longer a moved block.
void ForgetScratchBlock(const void* block);
