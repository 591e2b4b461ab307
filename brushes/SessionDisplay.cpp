#include "brushes/SessionDisplay.h"

#include "brushes/DisplayComposer.h"
#include "platform/WorkParallel.h"
#include "platform/WorkThreads.h"
#include "scene/ObjectRender.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

std::atomic<int> SessionDisplay::buffersFilled_{0};
std::atomic<int> SessionDisplay::buffersLetGo_{0};

using Verb = DisplayHandOver::Verb;

namespace {

// Copies the picture shown into the buffer kept aside, for the hand-over.
void FillFrom(const Bitmap* picture, Bitmap* spare, bool zero, int32_t width, int32_t height,
              std::atomic<int>& filled) {
    // A zero picture: the buffer, zeroed and never written, holds it already.
    if (!spare || !picture || zero) return;
    filled.fetch_add(1);
    const size_t rowBytes = size_t(width) * 4;
    const uint8_t* from = picture->Data();
    uint8_t* to = spare->Data();
    // Fresh memory, mostly first-touch page faults: bands over the cores.
    ParallelFor(0, height, Split::Static(size_t(height) * rowBytes >= (size_t(1) << 22) && !InParallelWork()),
                [&](int32_t y) { std::memcpy(to + size_t(y) * rowBytes, from + size_t(y) * rowBytes, rowBytes); });
}

}  // namespace

void PlacedPicture::Rows(int32_t top, int32_t bottom, uint8_t* rows) const {
    const size_t rowBytes = size_t(width) * 4;
    const Bitmap& p = *picture;
    // The columns of the canvas the picture covers, and where they start in it.
    const int64_t left = std::max<int64_t>(0, x), right = std::min<int64_t>(width, int64_t(x) + p.Width());
    for (int32_t y0 = top; y0 < bottom; ++y0) {
        uint8_t* row = rows + size_t(y0 - top) * rowBytes;
        const int64_t py = int64_t(y0) - y;
        if (py < 0 || py >= p.Height() || right <= left) {
            std::memset(row, 0, rowBytes);
            continue;
        }
        std::memset(row, 0, size_t(left) * 4);
        std::memcpy(row + size_t(left) * 4, p.Row(int(py)) + size_t(left - x) * 4, size_t(right - left) * 4);
        std::memset(row + size_t(right) * 4, 0, size_t(width - right) * 4);
    }
}

BitmapPtr PlacedPicture::Whole() const {
    if (!picture) return nullptr;
    BitmapPtr whole = Bitmap::Create(width, height);
    if (!whole) return nullptr;
    const size_t rowBytes = size_t(width) * 4;
    uint8_t* to = whole->Data();
    // Fresh memory, mostly first-touch page faults: bands over the cores.
    ParallelFor(0, height, Split::Static(size_t(height) * rowBytes >= (size_t(1) << 22) && !InParallelWork()),
                [&](int32_t y) { Rows(y, y + 1, to + size_t(y) * rowBytes); });
    return whole;
}

bool SessionDisplay::Create(int32_t width, int32_t height) {
    width_ = width;
    height_ = height;
    bitmap_ = Bitmap::Create(width, height);
    if (!bitmap_ || !surface_.Attach(bitmap_->Data(), width, height)) {
        bitmap_.reset();
        surface_.Release();
        handOver_.Step(Verb::Release);
        return false;
    }
    surface_.dirty = false;
    handOver_.Step(Verb::Create);
    picture_.reset();
    spare_.reset();
    zero_ = false;
    return true;
}

BitmapPtr SessionDisplay::Release() {
    surface_.Release();
    BitmapPtr released = std::move(bitmap_);
    bitmap_.reset();
    handOver_.Step(Verb::Release);
    picture_.reset();
    spare_.reset();
    zero_ = false;
    DropPreparedCopy();
    return released;
}

// ------------------------------------------------------------------ the preparation

bool SessionDisplay::CanShowAsItself(const Bitmap& b, float x, float y, float width, float height) const {
    if (!bitmap_) return false;
    // Drawn at whole pixels one to one onto the cleared display, each pixel
    // is the picture's own.
    return x == 0 && y == 0 && width == float(width_) && height == float(height_) && b.Width() == width_ &&
           b.Height() == height_ && int64_t(b.Stride()) == int64_t(width_) * 4 && !HasHiddenColour(b);
}

void SessionDisplay::ShowAsItself(BitmapPtr picture, bool zero) {
    // Once, by the preparation, in place of the buffer Create made.
    if (!handOver_.Expect(Verb::ShowAsItself)) return;
    Show(std::move(picture), zero);
    handOver_.Step(Verb::ShowAsItself);
}

void SessionDisplay::Show(BitmapPtr picture, bool zero) {
    DropPreparedCopy();
    zero_ = zero;
    spare_ = std::move(bitmap_);
    bitmap_ = picture;
    picture_ = std::move(picture);
    surface_.Attach(bitmap_->Data(), width_, height_);
    surface_.dirty = false;
}

bool SessionDisplay::Ready(const CancelFlag& stop, PlacedPicture placed) {
    if (placed && holdsBack_ && bitmap_ && handOver_.Accepts(Verb::ShowAsItself)) {
        // The buffer Create made, untouched, stands for the picture: its
        // size serves the draws that read the reduced copy, its pixels are
        // never read. A reader that needs the display full has a buffer
        // composed on the lane, as for a display let go of.
        BitmapPtr stand = bitmap_;
        Show(stand, false);
        spare_.reset();
        // The steps a display shown as a picture takes once the lane held
        // back its first patch: from here the lane holds back every patch.
        handOver_.Step(Verb::ShowAsItself);
        handOver_.Step(Verb::HoldBack);
        handOver_.Step(Verb::HandOverOrHold);
        handOver_.Step(Verb::FallBehind);
        prepared_.copy = std::move(stand);
        prepared_.placed = std::move(placed);
        return true;
    }
    uint8_t* pixels = Writable();
    if (!pixels) return false;
    // The buffer is made zeroed and nothing wrote it since: a zero written to
    // each page leaves it as it is and makes the page present.
    const size_t bytes = size_t(width_) * size_t(height_) * 4;
    const int64_t parts = int64_t((bytes + kPartBytes - 1) / kPartBytes);
    ParallelFor<int64_t>(0, parts, Split::Dynamic(1, parts > 1 && !InParallelWork()), [&](int64_t i) {
        if (stop.Cancelled()) return;
        const size_t end = std::min(bytes, size_t(i + 1) * kPartBytes);
        for (size_t at = size_t(i) * kPartBytes; at < end; at += 4096) pixels[at] = 0;
    });
    return false;
}

// ------------------------------------------------------------------ the hand-over

BitmapPtr SessionDisplay::HandOver() {
    // Handed over already: nothing to hand.
    if (handOver_.OnLane() == DisplayHandOver::Lane::Handed || !handOver_.Step(Verb::HandOver)) return nullptr;
    FillFrom(picture_.get(), spare_.get(), zero_, width_, height_, buffersFilled_);
    BitmapPtr own = std::move(spare_);
    spare_.reset();
    return own;
}

void SessionDisplay::HandOver(StrokeLanding& landing) {
    using Lane = DisplayHandOver::Lane;
    const Lane lane = handOver_.OnLane();
    if (lane == Lane::MayHold || lane == Lane::HeldBack) {
        handOver_.Step(Verb::HandOverOrHold);
        landing.displayBehind = true;
        return;
    }
    landing.ownDisplay = HandOver();
}

BitmapPtr SessionDisplay::MakeFullOnLane() {
    using Lane = DisplayHandOver::Lane;
    const Lane lane = handOver_.OnLane();
    if (lane == Lane::Handed) return nullptr;
    if (lane != Lane::HeldBack) return HandOver();
    handOver_.Step(Verb::MakeFull);
    BitmapPtr own = std::move(spare_);
    spare_.reset();
    // A display let go of keeps no spare buffer.
    if (!own) own = Bitmap::Create(width_, height_);
    // The whole canvas from the layer, in bands over the cores.
    if (own && composer_) {
        buffersFilled_.fetch_add(1);
        composer_->ComposeWhole(own->Data());
    }
    return own;
}

void SessionDisplay::FallBehind() {
    if (!handOver_.Step(Verb::FallBehind)) return;
    // The prepared copy is the picture, which the patches held back leave behind.
    DropPreparedCopy();
}

void SessionDisplay::EnsureFull(bool wait) const {
    // A reader of the full pixels may keep them (a surface handed out to a
    // job): the buffer is never let go of after.
    handOver_.Step(Verb::ReadFull);
    if (!Behind() || !queue_) return;
    // Asked once.
    if (handOver_.Display() == DisplayHandOver::Shown::Behind && handOver_.Step(Verb::AskFull)) {
        // Behind the work queued before it: the patches held back until then
        // are in the layer it is composed from, those after it land as usual.
        SessionDisplay* self = const_cast<SessionDisplay*>(this);
        queue_->Run([self] {
            StrokeLanding landing;
            landing.madeFull = true;
            landing.ownDisplay = self->MakeFullOnLane();
            self->queue_->Land(std::move(landing));
        });
    }
    if (wait) queue_->Finish();
}

bool SessionDisplay::LetGo(const StrokeQueue& queue, const std::function<void()>& first) {
    // Only a buffer of its own, that no reader may hold and no preview wrote.
    if (!handOver_.Accepts(Verb::LetGo) || !bitmap_ || prepared_.copy) return false;
    // The lane is idle and only this thread gives it work: its side is set
    // here (the lane last told it was idle under the queue's lock).
    if (queue.Pending() != 0) return false;
    // Its size stays for the draws that read the reduced copy; the buffer
    // stands for a picture that is never drawn (pages never touched).
    BitmapPtr stand = Bitmap::Create(width_, height_);
    if (!stand) return false;
    first();
    buffersLetGo_.fetch_add(1);
    // Shown as the stand-in, as a picture is: no spare buffer is kept.
    BitmapPtr own = std::move(bitmap_);
    Show(std::move(stand), false);
    FreeOffThread(std::move(own));
    // The work queued from now on finds the display held back, and a full
    // one is composed from the layer when asked for.
    handOver_.Step(Verb::LetGo);
    return true;
}

void SessionDisplay::TakeHandOver(BitmapPtr own) {
    if (!own || !handOver_.Step(Verb::TakeHandOver)) return;
    const BitmapPtr shared = std::move(bitmap_);
    bitmap_ = std::move(own);
    surface_.Attach(bitmap_->Data(), width_, height_);
    surface_.dirty = false;
    // A prepared copy that is the picture cannot take the patches that follow.
    if (prepared_.copy && prepared_.copy == shared) DropPreparedCopy();
}

void SessionDisplay::OwnHere(const std::function<void()>& finishLane, bool fill) {
    if (!ShowsPicture()) return;
    // A hand-over on its way lands there; else the lane has none to make and
    // is idle.
    finishLane();
    if (!ShowsPicture()) return;
    if (Behind() && !fill) {
        // The lane is idle: it holds nothing back from now on, and the
        // buffer is not composed only to be written over.
        BitmapPtr own = std::move(spare_);
        if (!own) own = Bitmap::Create(width_, height_);
        if (own) {
            handOver_.Step(Verb::TakeHere);
            TakeHandOver(std::move(own));
            return;
        }
    }
    // Behind the layer, the picture is not what the buffer is to hold: the
    // lane composes it.
    if (Behind()) {
        EnsureFull(true);
        return;
    }
    handOver_.Step(Verb::TakeHere);
    FillFrom(picture_.get(), spare_.get(), zero_, width_, height_, buffersFilled_);
    BitmapPtr own = std::move(spare_);
    spare_.reset();
    TakeHandOver(std::move(own));
}

// ------------------------------------------------------------------ writing

uint8_t* SessionDisplay::Writable() {
    return handOver_.Display() == DisplayHandOver::Shown::Own ? surface_.pixels : nullptr;
}

bool SessionDisplay::Patch(const PaintPatch& patch) {
    const PaintRect& r = patch.rect;
    uint8_t* pixels = Writable();
    if (r.Empty() || !pixels) return false;
    const size_t rowBytes = size_t(r.right - r.left) * 4;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        const uint8_t* from = patch.pixels.data() + size_t(y - r.top) * rowBytes;
        std::memcpy(pixels + size_t(y) * size_t(Stride()) + size_t(r.left) * 4, from, rowBytes);
        if (prepared_.copy) std::memcpy(prepared_.copy->Row(y) + size_t(r.left) * 4, from, rowBytes);
    }
    return true;
}

uint8_t* SessionDisplay::Lend(const std::function<void()>& finishLane) {
    OwnHere(finishLane);
    handOver_.Step(Verb::Lend);
    return surface_.pixels;
}

BitmapPtr SessionDisplay::GiveAway(int32_t left, int32_t top, int32_t cw, int32_t ch) {
    // Only a buffer of its own, given away once.
    if (!handOver_.Accepts(Verb::GiveAway) || !bitmap_ || cw <= 0 || ch <= 0) return nullptr;
    // A picture of less than a quarter of the canvas is copied: keeping the
    // whole buffer for it would hold memory the picture does not use.
    if (int64_t(cw) * int64_t(ch) * 4 < int64_t(width_) * int64_t(height_)) return nullptr;
    if (left == 0 && top == 0 && cw == width_ && ch == height_) {
        handOver_.Step(Verb::GiveAway);
        return bitmap_;
    }
    uint8_t* base = bitmap_->Data();
    struct Held {
        BitmapPtr whole, part;
    };
    std::shared_ptr<Held> held;
    try {
        held = std::make_shared<Held>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    held->whole = bitmap_;
    held->part = Bitmap::Wrap(base, cw, ch, cw * 4);
    if (!held->part) return nullptr;
    handOver_.Step(Verb::GiveAway);
    // The rectangle's rows are packed together at the buffer's start. Row y
    // lands before the place any later row starts (its rows are at least as
    // long), so moving them from the top down never overwrites a row not
    // moved yet.
    const size_t rowBytes = size_t(cw) * 4;
    for (int32_t y = 0; y < ch; ++y) {
        const uint8_t* from = surface_.Row(top + y) + size_t(left) * 4;
        uint8_t* to = base + size_t(y) * rowBytes;
        if (from != to) std::memmove(to, from, rowBytes);
    }
    return BitmapPtr(held, held->part.get());
}

void SessionDisplay::TakeBack() {
    if (handOver_.Display() != DisplayHandOver::Shown::GivenAway) return;
    DisplayHandOver back = handOver_;
    surface_.Release();
    bitmap_.reset();
    // Out of memory the display shows nothing until it is released.
    back.Step(Create(width_, height_) ? Verb::TakeBack : Verb::TakeBackNoMemory);
    handOver_ = back;
}

// ------------------------------------------------------------------ copies

BitmapPtr SessionDisplay::Copy(const CancelFlag* stop) const {
    assert(!Behind());
    if (!surface_.pixels || Behind() || width_ <= 0 || height_ <= 0) return nullptr;
    // The picture the display shows is never written: it is its own copy.
    if (ShowsPicture()) return bitmap_;
    BitmapPtr copy = Bitmap::Create(width_, height_);
    if (!copy) return nullptr;
    // A fresh canvas-sized buffer is mostly first-touch page faults, which
    // the kernel serves per core: the rows are copied in bands over the cores.
    const size_t rowBytes = size_t(width_) * 4;
    const uint8_t* from = surface_.pixels;
    uint8_t* to = copy->Data();
    const int32_t rows = height_;
    ParallelFor(0, rows, Split::Static(size_t(rows) * rowBytes >= (size_t(1) << 22) && !InParallelWork()),
                [&](int32_t y) {
        if (Cancelled(stop)) return;
        std::memcpy(to + size_t(y) * rowBytes, from + size_t(y) * rowBytes, rowBytes);
    });
    if (Cancelled(stop)) return nullptr;
    return copy;
}

BitmapPtr SessionDisplay::TakePreparedCopy(PlacedPicture* placed) {
    BitmapPtr copy = std::move(prepared_.copy);
    if (placed) *placed = std::move(prepared_.placed);
    DropPreparedCopy();
    return copy;
}

void SessionDisplay::DropPreparedCopy() const {
    if (prepared_.copy) FreeOffThread(std::move(prepared_.copy));
    prepared_.copy.reset();
    // Its picture is the document's: nothing to free here.
    prepared_.placed = PlacedPicture{};
}

void SessionDisplay::DropPreparedCopyUnlessFits() const {
    if (prepared_.copy && (prepared_.copy->Width() != width_ || prepared_.copy->Height() != height_))
        DropPreparedCopy();
}
