#pragma once
// A byte plane (an object's mask) that copies of its record share: copying
// costs a pointer, and the bytes are copied only when a holder writes them
// while another still shares them. Reads see a std::vector, so code that
// only reads keeps its form; writes go through Mutable (or the non-const
// element access, which stands for one).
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
        if (bytes.empty()) bytes_.reset();
        else bytes_ = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
        return *this;
    }
    SharedPlane& operator=(std::initializer_list<uint8_t> bytes) { return *this = std::vector<uint8_t>(bytes); }

    const std::vector<uint8_t>& Get() const { return bytes_ ? *bytes_ : None(); }
    operator const std::vector<uint8_t>&() const { return Get(); }  // NOLINT: reads see the vector

    size_t size() const { return Get().size(); }
    bool empty() const { return Get().empty(); }
    size_t capacity() const { return Get().capacity(); }
    const uint8_t* data() const { return Get().data(); }
    std::vector<uint8_t>::const_iterator begin() const { return Get().begin(); }
    std::vector<uint8_t>::const_iterator end() const { return Get().end(); }
    uint8_t operator[](size_t i) const { return Get()[i]; }

    // The bytes for writing: copied first while another holder shares them.
    std::vector<uint8_t>& Mutable() {
        if (!bytes_) bytes_ = std::make_shared<std::vector<uint8_t>>();
        else if (bytes_.use_count() > 1) bytes_ = std::make_shared<std::vector<uint8_t>>(*bytes_);
        return *bytes_;
    }
    uint8_t& operator[](size_t i) { return Mutable()[i]; }
    void assign(size_t n, uint8_t value) {
        if (n == 0) bytes_.reset();
        else bytes_ = std::make_shared<std::vector<uint8_t>>(n, value);
    }
    void push_back(uint8_t value) { Mutable().push_back(value); }
    // Lets the bytes go (this holder's share of them).
    void clear() { bytes_.reset(); }
    // Takes the bytes out, leaving this plane empty: the very block when no
    // other holder shares it, else a copy.
    std::vector<uint8_t> Release() {
        std::vector<uint8_t> out;
        if (bytes_ && bytes_.use_count() == 1) out = std::move(*bytes_);
        else if (bytes_) out = *bytes_;
        bytes_.reset();
        return out;
    }

    // True when both hold one block (then they are equal without a look).
    bool SharesWith(const SharedPlane& o) const { return bytes_ && bytes_ == o.bytes_; }
    friend bool operator==(const SharedPlane& a, const SharedPlane& b) {
        return a.bytes_ == b.bytes_ || a.Get() == b.Get();
    }
    friend bool operator==(const SharedPlane& a, const std::vector<uint8_t>& b) { return a.Get() == b; }

private:
    static const std::vector<uint8_t>& None() {
        static const std::vector<uint8_t> none;
        return none;
    }
    // Never written while shared: Mutable copies first.
    std::shared_ptr<std::vector<uint8_t>> bytes_;
};
