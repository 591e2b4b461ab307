#pragma once
// A byte plane (an object's mask) that copies of its record share: copying
// costs a pointer, and the bytes are copied only when a holder writes them
// while another still shares them. Reads see a std::vector, so code that
// only reads keeps its form; writes go through Mutable (or the non-const
// element access, which stands for one).
//
// A plane of one value throughout may be made later (Filled): its size is
// known at once and its bytes are written by a job or by whoever reads them
// first, which then waits for them; every read sees the whole plane.
#include "platform/PixelsBeingMade.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

class SharedPlane {
public:
    SharedPlane() = default;
    SharedPlane(std::vector<uint8_t> bytes) { *this = std::move(bytes); }  // NOLINT: a plane is its bytes
    SharedPlane& operator=(std::vector<uint8_t> bytes) {
        pending_.reset();
        if (bytes.empty()) bytes_.reset();
        else bytes_ = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
        return *this;
    }
    SharedPlane& operator=(std::initializer_list<uint8_t> bytes) { return *this = std::vector<uint8_t>(bytes); }

    // n bytes of value (n > 0), written by fill's work: the caller hands
    // fill to a job, and whatever reads the bytes before it ran runs it on
    // the spot or waits for it. The block is asked for here (so running out
    // of memory shows here), its pages made present and filled there.
    static SharedPlane Filled(size_t n, uint8_t value, std::shared_ptr<PixelsBeingMade>& fill);
    // True while the bytes of a Filled plane are still to be written.
    bool BeingMade() const { return pending_ && !pending_->Made(); }

    const std::vector<uint8_t>& Get() const {
        if (pending_) pending_->Complete();
        return bytes_ ? *bytes_ : None();
    }
    operator const std::vector<uint8_t>&() const { return Get(); }  // NOLINT: reads see the vector

    // Known without waiting for a plane being made.
    size_t size() const { return BeingMade() ? pendingSize_ : Get().size(); }
    bool empty() const { return size() == 0; }
    size_t capacity() const { return BeingMade() ? pendingSize_ : Get().capacity(); }
    const uint8_t* data() const { return Get().data(); }
    std::vector<uint8_t>::const_iterator begin() const { return Get().begin(); }
    std::vector<uint8_t>::const_iterator end() const { return Get().end(); }
    uint8_t operator[](size_t i) const { return Get()[i]; }

    // The bytes for writing: copied first while another holder shares them.
    std::vector<uint8_t>& Mutable() {
        Get();
        pending_.reset();
        if (!bytes_) bytes_ = std::make_shared<std::vector<uint8_t>>();
        else if (bytes_.use_count() > 1) bytes_ = std::make_shared<std::vector<uint8_t>>(*bytes_);
        return *bytes_;
    }
    uint8_t& operator[](size_t i) { return Mutable()[i]; }
    void assign(size_t n, uint8_t value) {
        pending_.reset();
        if (n == 0) bytes_.reset();
        else bytes_ = std::make_shared<std::vector<uint8_t>>(n, value);
    }
    void push_back(uint8_t value) { Mutable().push_back(value); }
    // Lets the bytes go (this holder's share of them).
    void clear() {
        pending_.reset();
        bytes_.reset();
    }
    // Takes the bytes out, leaving this plane empty: the very block when no
    // other holder shares it, else a copy.
    std::vector<uint8_t> Release() {
        Get();
        pending_.reset();
        std::vector<uint8_t> out;
        if (bytes_ && bytes_.use_count() == 1) out = std::move(*bytes_);
        else if (bytes_) out = *bytes_;
        bytes_.reset();
        return out;
    }

    // Where the bytes are (null for none), without waiting for a plane
    // being made: its block is asked for before it is filled.
    const void* Identity() const { return bytes_ ? static_cast<const void*>(bytes_->data()) : nullptr; }

    // True when both hold one block (then they are equal without a look).
    bool SharesWith(const SharedPlane& o) const { return bytes_ && bytes_ == o.bytes_; }
    // Planes of other sizes differ without a look, so a plane being made is
    // not filled on the spot to be compared with none (a mask just added,
    // which its undo step compares with the object's lack of one).
    friend bool operator==(const SharedPlane& a, const SharedPlane& b) {
        return a.bytes_ == b.bytes_ || (a.size() == b.size() && a.Get() == b.Get());
    }
    friend bool operator==(const SharedPlane& a, const std::vector<uint8_t>& b) {
        return a.size() == b.size() && a.Get() == b;
    }

private:
    static const std::vector<uint8_t>& None() {
        static const std::vector<uint8_t> none;
        return none;
    }
    // Never written while shared: Mutable copies first. A Filled plane's
    // work holds it only while it runs, so it counts no holder.
    std::shared_ptr<std::vector<uint8_t>> bytes_;
    // Set for a Filled plane; its bytes are there once it is made.
    std::shared_ptr<PixelsBeingMade> pending_;
    size_t pendingSize_ = 0;
};
