#pragma once
// The file bytes of an image (PNG, JPEG or BMP as stored), held so that
// copies share them: a copy of a record costs a pointer, and the bytes are
// never written in place (assigning new bytes replaces the shared block).
//
// The bytes may also be a product still being made: an edit that makes a new
// picture hands over the bitmap, which the editor draws at once, and the
// encode runs on a worker (BackgroundWork). Whatever reads the bytes (Save,
// Copy, Export, an undo step that compares them) waits for that encode, or
// runs it on the spot when no worker has started it, so what is read never
// depends on timing. Without a worker pool (tests, the command-line tool)
// the encode runs when the product is made.
//
// Which calls wait is told by their names, so that a caller on the interface
// thread can see it: those that hand over or read the bytes (Bytes, View,
// ReadCopy, StreamTo, Decode) and those named Wait... may wait for an encode
// (or for the pixels it is made from); every other call answers at once.
//
// The bitmap the bytes were made from, or the one decoded from them, is
// remembered (weakly) beside them, so a copy that needs its picture again
// takes it while anyone still holds it instead of decoding the bytes again,
// and a writer stores it in place of bytes their source no longer gives.
//
// Bytes read from a project file may stay in it: they are then a range of the
// open file, read where they are needed (a decode reads them and lets them
// go again) and copied straight from it into the next save, so that a
// project's pictures are never all held in memory as bytes. Another program
// may change that file meanwhile, even in place keeping its size and time:
// every read from it is checked against the bytes' CRC-32, taken where they
// last passed whole (the save that wrote them, the import or decode that
// first read them), and bytes that fail it are never handed out; from then
// on they count as unreadable (Readable) and the picture they stand for is
// stored from its pixels instead, where those are still at hand.
#include "platform/AtomicStream.h"
#include "platform/Bitmap.h"
#include "platform/Codecs.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ArchiveSource;
class PixelsBeingMade;

// Bytes left in a source from this size on are decoded straight from it.
constexpr size_t kStreamDecodeBytes = size_t(4) << 20;

class EncodedBytes {
public:
    // While one is open on a thread, the encodes Later asks for on that
    // thread are handed to the workers once it has closed and the repaints
    // asked for meanwhile are drawn: a command that makes several
    // canvas-size pictures in a row copies them all first, and shows the
    // result, without workers encoding beside it. A read meanwhile makes the
    // bytes on the spot, as it does whenever no worker has started them.
    class StartLater {
    public:
        StartLater();
        ~StartLater();
        StartLater(const StartLater&) = delete;
        StartLater& operator=(const StartLater&) = delete;

        // Runs `start` with the encodes held by the one open on this thread,
        // once it has closed and its repaints are drawn; at once when none is
        // open or jobs run inline.
        static void Hold(std::function<void()> start);

    private:
        friend class EncodedBytes;
        StartLater* outer_;
        std::vector<std::function<void()>> starts_;
    };

    // Encodes a bitmap into bytes; false when it cannot (memory).
    using Encoder = bool (*)(const Bitmap& bitmap, std::vector<uint8_t>& out);

    EncodedBytes() = default;
    EncodedBytes(std::vector<uint8_t> bytes);  // NOLINT: bytes read from a file are ready bytes
    EncodedBytes& operator=(std::vector<uint8_t> bytes);

    // Bytes made from `picture` by `encode`, on a worker. The picture must
    // never be written again (it is what the editor draws meanwhile).
    // `label` names the work in the status bar should it run long.
    static EncodedBytes Later(BitmapPtr picture, Encoder encode, const char* label = "Encoding the picture…");
    // The same for a picture whose pixels a job is still writing: whatever
    // reads the picture or the bytes completes `pixels` first. The picture
    // is held as long as the bytes are, as an object's decoded picture
    // would be (the record made with it holds no picture of its own until
    // one is asked for); with holdPicture false, only until the bytes are
    // made (a record no one draws meanwhile, such as a redo step's: its
    // picture is decoded again when it is redone, and memory budgets, which
    // count the bytes, see what it holds).
    static EncodedBytes Later(BitmapPtr picture, std::shared_ptr<PixelsBeingMade> pixels, Encoder encode,
                              const char* label = "Encoding the picture…", bool holdPicture = true);
    // Bytes made from `picture` only when something reads them (a save, a
    // copy, a resave: whatever calls Bytes, View, WaitSize, StreamTo, ...),
    // on the reader's thread (the encoder shares its bands out over the
    // workers), and never when nothing does: an edit of a camera's photo
    // must not spend seconds of every core on a PNG that may never be
    // written. Until then the picture is held in their place, as an
    // object's decoded picture would be (capacity counts it), so nothing of
    // it can be lost; readers meanwhile wait for the one encode. `pixels`
    // as for Later. Without a worker pool the encode runs when the product
    // is made, as Later's does, so that a failing encoder is met where the
    // picture is stored.
    static EncodedBytes WhenRead(BitmapPtr picture, std::shared_ptr<PixelsBeingMade> pixels, Encoder encode);
    // The size bytes at offset of source, left there until they are read;
    // crc is their CRC-32 when known (Crc32), else the first whole read takes it.
    static EncodedBytes InSource(std::shared_ptr<ArchiveSource> source, uint64_t offset, size_t size,
                                 std::optional<uint32_t> crc = std::nullopt);

    // The bytes, waiting for them when they are still being made (bytes
    // still in their source are read from it and kept). Empty when the
    // encode failed (see WaitFailed).
    const std::vector<uint8_t>& Bytes() const;
    // How many bytes there are: waits for them when they are still being
    // made; bytes still in their source are measured there, not read.
    size_t WaitSize() const;
    // True while the bytes are still to be made and no try failed yet (does
    // not wait).
    bool Pending() const;
    // True when the bytes could not be made (memory); waits for them first.
    // A failed encode is tried again at the next read, so a writer asks
    // after reading.
    bool WaitFailed() const;

    // Hands the bytes to use without keeping them, waiting for them when
    // they are still being made: bytes still in their source are read for
    // the call and let go after it. False (use not called) when they cannot
    // be had (a failed encode, or a source that can no longer be read).
    // With limit, at most the first limit bytes are handed over.
    bool View(const std::function<void(const uint8_t* data, size_t size)>& use, size_t limit = SIZE_MAX) const;
    // A copy of the bytes in out (read from their source when they are
    // still in it, without keeping them; waiting for them when they are
    // still being made); false when they cannot be had.
    bool ReadCopy(std::vector<uint8_t>& out) const;
    // Hands the bytes to sink in order, piece by piece, straight from their
    // source when they are still in it, waiting for them when they are
    // still being made. False when they cannot be had or the sink failed;
    // also when bytes streamed from their source turn out not to be these
    // bytes (checked once all were read): what reached the sink must then
    // not be kept, and the bytes count as unreadable from then on. crc
    // (when given) gets the CRC-32 of what was handed over.
    bool StreamTo(const FileSink& sink, uint32_t* crc = nullptr) const;
    // The picture the bytes hold (DecodeImage), reason in why; waits for
    // bytes still being made. Large bytes still only in their source (more
    // than kStreamDecodeBytes) are decoded as they are read from it, a
    // piece at a time, so the decode costs its bitmap and about a MiB, never
    // a copy of the file; smaller ones are read into a copy the decoder may
    // rewrite, the faster way. Bytes found changed in their source (its size
    // or time differ, or they fail their checksum) give kSourceChanged;
    // bytes that cannot be read from a source that did not change count as
    // damaged.
    BitmapPtr Decode(DecodeError* why) const;
    // True when the bytes are still only in their source (not held).
    bool InSource() const;
    // False when the bytes are still only in a source that cannot give them
    // any more: its file was changed by someone else (its size or time
    // differ, or a read found other bytes there).
    bool Readable() const;
    // That source, when Readable is false; null otherwise.
    std::shared_ptr<ArchiveSource> UnreadableSource() const;
    // What the source calls itself (a file's path), for messages.
    std::string SourceName() const;
    // Points bytes still in their source at the same bytes at offset of
    // another source (the file a save just wrote them to); size is what they
    // measure there and crc (when known) their CRC-32. Bytes not in a source
    // are left as they are.
    void Relocate(std::shared_ptr<ArchiveSource> source, uint64_t offset, size_t size,
                  std::optional<uint32_t> crc = std::nullopt);
    // Lets go of bytes held in memory that a file just written holds as well
    // (size bytes at offset of source): from now on they are read from there,
    // as the bytes of a project that was opened are. Bytes still being made
    // (an encode or a read under way), already in a source, or of another
    // size are left as they are; this never waits. Only
    // while no other thread reads these bytes: what Bytes() handed out before
    // is gone. The block is returned to the system on a worker (tens of MB
    // take a while). crc is their CRC-32 when the caller has it (a save
    // takes it as it writes them); otherwise it is taken here.
    void LeaveInSource(std::shared_ptr<ArchiveSource> source, uint64_t offset, size_t size,
                       std::optional<uint32_t> crc = std::nullopt);

    // True when there are no bytes: none were given, or making them failed
    // (an encode still running counts as not empty; never waits).
    bool empty() const;
    // The heap bytes held, for memory budgets; while the bytes are being
    // made, the bitmap they are made from (never waits).
    size_t capacity() const;
    void clear() { state_.reset(); }

    // The picture these bytes came from or were decoded into, when someone
    // still holds it; null otherwise. Waits while a job is still writing
    // its pixels (never for the encode).
    BitmapPtr WaitPicture() const;
    // WaitPicture without waiting: null while its pixels are still being made.
    BitmapPtr ReadyPicture() const;
    // The picture without waiting for the job still writing its pixels,
    // which is handed out in `pending` (whoever reads the pixels completes it
    // first); null pending once they are made.
    BitmapPtr PictureBeingMade(std::shared_ptr<PixelsBeingMade>& pending) const;
    // True while a job is still writing the picture's pixels (never waits).
    bool PixelsPending() const;
    // Remembers the bitmap decoded from these bytes (never any other
    // picture: it stands in for them) for the copies that share them; the
    // bytes and where they lie stay as they are (never waits).
    void RememberPicture(const BitmapPtr& picture) const;
    // True when both share one block (then they are equal without a look).
    bool SharesWith(const EncodedBytes& o) const { return state_ && state_ == o.state_; }
    // True when the bytes are known to be equal without waiting: shared, or
    // both made and alike. Bytes still being made (or whose encode failed and
    // would be tried again by a read) count as different, which
    // suits the callers that only save work by it (sharing an undo copy,
    // keeping a rig).
    bool KnownEqual(const EncodedBytes& o) const;
    // True when the bytes are equal, waiting for both when they are still
    // being made (and reading them from their source when still in it).
    bool WaitEqual(const EncodedBytes& o) const;
    bool WaitEqual(const std::vector<uint8_t>& o) const { return Bytes() == o; }

private:
    struct State;
    std::shared_ptr<State> state_;
};
