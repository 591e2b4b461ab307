// Plays a hostile clipboard owner: every event, every property's type, item
// size, claimed remainder and bytes come from the input. The transfer must end
// (the input runs out into silence, which times out), keep within its limit,
// and hand out content only when it succeeded; the list of what the owner
// offers must stay within its cap.
#include "platform/SelectionTransfer.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {
constexpr uint32_t kContent = 31, kIncr = 77;

class HostileOwner : public SelectionWire {
public:
    HostileOwner(const uint8_t* data, size_t size) : p_(data), n_(size) {}

    bool Convert() override { return Byte() != 0xFF; }
    Event Next(int) override {
        if (n_ == 0) return Event::Nothing;
        return Event(Byte() % 5);
    }
    bool Read(uint64_t, uint32_t length, bool, Piece& piece, std::vector<uint8_t>& out) override {
        piece = {};
        const uint8_t how = Byte();
        if (how == 0xFF) return false;
        piece.type = (how & 3) == 0 ? 0 : (how & 3) == 1 ? kIncr : kContent;
        static const uint8_t kFormats[] = {8, 16, 32, 0, 7};
        piece.format = kFormats[(how >> 2) % 5];
        // Sometimes more than was asked for: the reader must refuse it.
        const uint32_t give = std::min<uint32_t>(Word() % (2 * length + 1), uint32_t(n_));
        out.insert(out.end(), p_, p_ + give);
        p_ += give;
        n_ -= give;
        piece.bytesAfter = Word();
        return true;
    }
    bool WatchProperty() override { return Byte() != 0xFE; }
    bool DeleteProperty() override { return Byte() != 0xFE; }
    uint32_t IncrType() const override { return kIncr; }

private:
    uint8_t Byte() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    uint32_t Word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
        return v;
    }
    const uint8_t* p_;
    size_t n_;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    SelectionLimits limits;
    limits.maxBytes = 1u << 16;
    limits.stallMs = 2;
    limits.sliceMs = 1;
    limits.readBytes = 4096;
    HostileOwner owner(data + 1, size - 1);
    if (data[0] & 1) {
        std::vector<uint32_t> atoms;
        ReadSelectionTargets(owner, limits, nullptr, atoms);
        if (atoms.size() > kMaxSelectionTargets) std::abort();
    } else {
        std::vector<uint8_t> out;
        SelectionValue value;
        const SelectionResult r = ReadSelection(owner, limits, nullptr, out, &value);
        if (r == SelectionResult::Ok ? out.size() > limits.maxBytes : !out.empty()) std::abort();
    }
    return 0;
}
