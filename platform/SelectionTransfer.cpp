#include "platform/SelectionTransfer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace {
using Clock = std::chrono::steady_clock;
using Event = SelectionWire::Event;

bool IsCancelled(const CancelFlag* cancel) { return Cancelled(cancel); }

// Waits for an event `wanted` accepts (or Broken), looking at the cancel
// flag between slices; Nothing in `got` when stallMs passed without one.
SelectionResult Await(SelectionWire& wire, const SelectionLimits& limits, const CancelFlag* cancel,
                      bool (*wanted)(Event), Event& got) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits.stallMs);
    for (;;) {
        if (IsCancelled(cancel)) return SelectionResult::Cancelled;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return SelectionResult::TimedOut;
        got = wire.Next(int(std::min<long long>(left, std::max(1, limits.sliceMs))));
        if (got == Event::Broken) return SelectionResult::Broken;
        if (wanted(got)) return SelectionResult::Ok;
    }
}

// One read of our property from `offset`, appended to out, with its checks:
// the server never hands more than asked, a read short of its length must
// be the last, and nothing may pass the limit (what is left counted too, so
// an oversized property is refused before it is read).
SelectionResult ReadPiece(SelectionWire& wire, const SelectionLimits& limits, uint64_t offset, bool del,
                          SelectionWire::Piece& piece, std::vector<uint8_t>& out) {
    const size_t before = out.size();
    if (!wire.Read(offset, limits.readBytes, del, piece, out)) return SelectionResult::Broken;
    const size_t got = out.size() - before;
    if (got > limits.readBytes) return SelectionResult::Broken;
    if (uint64_t(out.size()) + piece.bytesAfter > limits.maxBytes) return SelectionResult::TooLarge;
    if (piece.bytesAfter != 0 && got != limits.readBytes) return SelectionResult::Broken;
    return SelectionResult::Ok;
}

// Reads our property on from byte `offset` to its end, deleting it there.
SelectionResult ReadRest(SelectionWire& wire, const SelectionLimits& limits, const CancelFlag* cancel,
                         uint32_t type, uint64_t offset, std::vector<uint8_t>& out) {
    for (;;) {
        if (IsCancelled(cancel)) return SelectionResult::Cancelled;
        SelectionWire::Piece piece;
        const size_t before = out.size();
        if (SelectionResult r = ReadPiece(wire, limits, offset, true, piece, out); r != SelectionResult::Ok) return r;
        // Replaced while being read: the pieces would not belong together.
        if (piece.type != type) return SelectionResult::Broken;
        if (piece.bytesAfter == 0) return SelectionResult::Ok;
        offset += out.size() - before;
    }
}

SelectionResult ReadIncrementally(SelectionWire& wire, const SelectionLimits& limits, const CancelFlag* cancel,
                                  std::vector<uint8_t>& out, SelectionValue& value) {
    // The marker's value is a lower bound of the size, in the client's byte order.
    uint32_t hint = 0;
    if (out.size() >= sizeof hint) std::memcpy(&hint, out.data(), sizeof hint);
    out.clear();
    if (hint > limits.maxBytes) return SelectionResult::TooLarge;
    // Watching before the deletion: the owner answers it with the first piece.
    if (!wire.WatchProperty() || !wire.DeleteProperty()) return SelectionResult::Broken;
    out.reserve(hint);
    for (;;) {
        Event event = Event::Nothing;
        if (SelectionResult r = Await(wire, limits, cancel, [](Event e) { return e == Event::NewValue; }, event);
            r != SelectionResult::Ok)
            return r;
        SelectionWire::Piece piece;
        const size_t before = out.size();
        if (SelectionResult r = ReadPiece(wire, limits, 0, true, piece, out); r != SelectionResult::Ok) return r;
        // Gone again before we read it (a stale event): not a piece.
        if (piece.type == 0) continue;
        value = {piece.type, piece.format};
        const size_t got = out.size() - before;
        if (piece.bytesAfter != 0) {
            if (SelectionResult r = ReadRest(wire, limits, cancel, piece.type, got, out); r != SelectionResult::Ok)
                return r;
        } else if (got == 0) {
            return SelectionResult::Ok;  // the empty piece that ends the content
        }
    }
}

SelectionResult Transfer(SelectionWire& wire, const SelectionLimits& limits, const CancelFlag* cancel,
                         std::vector<uint8_t>& out, SelectionValue& value) {
    if (limits.readBytes == 0 || limits.readBytes % 4 != 0) return SelectionResult::Broken;
    if (!wire.Convert()) return SelectionResult::Broken;
    Event event = Event::Nothing;
    if (SelectionResult r = Await(
            wire, limits, cancel, [](Event e) { return e == Event::Converted || e == Event::Refused; }, event);
        r != SelectionResult::Ok)
        return r;
    if (event == Event::Refused) return SelectionResult::Refused;

    // The first read keeps the property: a marker must be watched before it goes.
    SelectionWire::Piece piece;
    if (!wire.Read(0, limits.readBytes, false, piece, out)) return SelectionResult::Broken;
    if (piece.type == 0) return SelectionResult::Refused;  // announced, but nothing there
    if (piece.type == wire.IncrType()) return ReadIncrementally(wire, limits, cancel, out, value);
    value = {piece.type, piece.format};
    if (out.size() > limits.readBytes || (piece.bytesAfter != 0 && out.size() != limits.readBytes))
        return SelectionResult::Broken;
    if (uint64_t(out.size()) + piece.bytesAfter > limits.maxBytes) return SelectionResult::TooLarge;
    if (piece.bytesAfter == 0) return wire.DeleteProperty() ? SelectionResult::Ok : SelectionResult::Broken;
    out.reserve(out.size() + piece.bytesAfter);
    return ReadRest(wire, limits, cancel, piece.type, out.size(), out);
}
}  // namespace

SelectionResult ReadSelection(SelectionWire& wire, const SelectionLimits& limits, const CancelFlag* cancel,
                              std::vector<uint8_t>& out, SelectionValue* value) {
    out.clear();
    SelectionValue got;
    SelectionResult result = SelectionResult::Broken;
    try {
        result = Transfer(wire, limits, cancel, out, got);
    } catch (const std::bad_alloc&) {
        result = SelectionResult::OutOfMemory;
    } catch (const std::length_error&) {
        result = SelectionResult::OutOfMemory;
    }
    if (result != SelectionResult::Ok) {
        // An owner still handing pieces over sees the deletion and stops waiting.
        wire.DeleteProperty();
        std::vector<uint8_t>().swap(out);
        got = {};
    }
    if (value) *value = got;
    return result;
}

SelectionResult ReadSelectionTargets(SelectionWire& wire, const SelectionLimits& limits,
                                     const CancelFlag* cancel, std::vector<uint32_t>& atoms) {
    atoms.clear();
    SelectionLimits capped = limits;
    capped.maxBytes = std::min<uint64_t>(limits.maxBytes, uint64_t(kMaxSelectionTargets) * 4);
    std::vector<uint8_t> bytes;
    SelectionValue value;
    const SelectionResult result = ReadSelection(wire, capped, cancel, bytes, &value);
    if (result != SelectionResult::Ok) return result;
    // Atoms travel as 32-bit items; bytes of another size are no such list
    // (the server would not even have put them in this client's byte order).
    if (value.format != 32 || bytes.size() % 4 != 0) return SelectionResult::Refused;
    atoms.reserve(bytes.size() / 4);
    for (size_t at = 0; at < bytes.size(); at += 4) {
        uint32_t atom = 0;
        std::memcpy(&atom, bytes.data() + at, 4);
        if (atom == 0 || std::find(atoms.begin(), atoms.end(), atom) != atoms.end()) continue;
        atoms.push_back(atom);
    }
    return SelectionResult::Ok;
}

std::string SelectionResultText(SelectionResult result, const SelectionLimits& limits) {
    switch (result) {
        case SelectionResult::Ok: return {};
        case SelectionResult::Refused: return "the program that holds it did not hand it over";
        case SelectionResult::TimedOut:
            return "the program that holds it stopped answering for " + std::to_string(limits.stallMs / 1000) +
                   " seconds";
        case SelectionResult::TooLarge:
            return "it is larger than the " + std::to_string((limits.maxBytes + (1u << 20) - 1) >> 20) +
                   " MB a paste takes";
        case SelectionResult::OutOfMemory: return "there is not enough memory for it";
        case SelectionResult::Cancelled: return "the paste was cancelled";
        case SelectionResult::Broken: return "the connection to the display failed";
    }
    return {};
}
