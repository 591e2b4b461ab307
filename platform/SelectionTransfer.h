#pragma once
// Reading another program's clipboard content the way the X window system
// hands it over: the owner is asked to convert its selection into a property
// of our window, which is then read in pieces; content too large for one
// property arrives incrementally (the owner puts up a marker of the INCR type
// with a size, then one piece at a time, each after we deleted the last, and
// a piece of zero length to end). The steps run over a small wire so that
// they can be driven without a display; platform/qt/ puts the real one under
// them, on a connection of its own, off the interface thread.
#include "platform/CancelFlag.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class SelectionWire {
public:
    enum class Event {
        Nothing,    // nothing that concerns the transfer happened in time
        Converted,  // the owner put the content into our property
        Refused,    // the owner cannot give the content in that type
        NewValue,   // our property was given a new value (a piece)
        Broken,     // the connection failed
    };
    struct Piece {
        uint32_t type = 0;        // 0: no such property
        uint32_t bytesAfter = 0;  // what is left past the bytes read
        uint8_t format = 0;       // the size of its items in bits: 8, 16 or 32
    };

    virtual ~SelectionWire() = default;
    // Asks the owner to convert the selection into our property.
    virtual bool Convert() = 0;
    // The next event that concerns the transfer, waiting at most timeoutMs.
    virtual Event Next(int timeoutMs) = 0;
    // Reads at most `length` bytes of our property from byte `offset` (both
    // multiples of 4), appending them to out; deletes the property when the
    // read reaches its end and del is set. False when the read failed.
    virtual bool Read(uint64_t offset, uint32_t length, bool del, Piece& piece, std::vector<uint8_t>& out) = 0;
    // Asks for NewValue events on our property (before it is deleted, so
    // that the owner's answer to the deletion is not missed).
    virtual bool WatchProperty() = 0;
    virtual bool DeleteProperty() = 0;
    // The INCR type's id.
    virtual uint32_t IncrType() const = 0;
};

struct SelectionLimits {
    uint64_t maxBytes = 0;  // content larger than this is refused
    int stallMs = 5000;     // this long without a piece: the owner is taken as gone
    int sliceMs = 50;       // how often the cancel flag is looked at
    uint32_t readBytes = 4u << 20;  // bytes per read (a multiple of 4)
};

enum class SelectionResult { Ok, Refused, TimedOut, TooLarge, OutOfMemory, Cancelled, Broken };

// What the content came as: its type and the size of its items in bits.
struct SelectionValue {
    uint32_t type = 0;
    uint8_t format = 0;
};

// The whole transfer; out holds the content only on Ok (emptied otherwise),
// and value (when given) what it came as. Our property is deleted whatever
// the outcome, so that an owner waiting for it stops.
SelectionResult ReadSelection(SelectionWire& wire, const SelectionLimits& limits, const CancelFlag* cancel,
                              std::vector<uint8_t>& out, SelectionValue* value = nullptr);

// The most types an owner's list of what it offers may name.
inline constexpr uint32_t kMaxSelectionTargets = 4096;
// The owner's answer when the wire converts to the TARGETS type: the atoms of
// the types it offers, in its order, None and repeats left out. The list is
// read under limits (at most kMaxSelectionTargets of them either way); an
// answer that is not a list of 32-bit items counts as Refused.
SelectionResult ReadSelectionTargets(SelectionWire& wire, const SelectionLimits& limits,
                                     const CancelFlag* cancel, std::vector<uint32_t>& atoms);
// What went wrong, as the end of a sentence ("did not answer in 5 seconds").
std::string SelectionResultText(SelectionResult result, const SelectionLimits& limits);
