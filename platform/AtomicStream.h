#pragma once
// Atomic writes of bytes made while they are written (platform/Files.h has
// the whole-buffer form; both live in Files.cpp).
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class ReadOnlyFile;

// Takes the next piece of the file; false once a write has failed.
using FileSink = std::function<bool(const void* data, size_t size)>;

// WriteFileAtomic, with fill handing the bytes to the sink in order, piece by
// piece, and returning false to give up. Nothing replaces the target unless
// fill returned true and every write succeeded; the temporary file is
// removed otherwise. After a success, written (when given) is the new file
// open for reading (null when it could not be opened), so that what was
// written can be read back from it whatever happens to the name later.
bool WriteFileAtomicWith(const std::string& path, const std::function<bool(const FileSink&)>& fill,
                         std::string* error = nullptr, std::shared_ptr<ReadOnlyFile>* written = nullptr);

// The points of an atomic write where the file system can refuse it.
enum class AtomicWriteStep { kCheckTarget, kCreateTemporary, kWrite, kSync, kReplace };
// Makes every atomic write meet, at each step, the errno fault(step) returns
// (0 lets the step run as usual): tests stand for a full disk or a
// read-only file system so, where none can be made. Null (the default)
// leaves the system's own answers.
using AtomicWriteFault = int (*)(AtomicWriteStep step);
void SetAtomicWriteFault(AtomicWriteFault fault);
