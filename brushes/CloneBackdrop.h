#pragma once
// The flattened canvas "All Layers" cloning reads: the scene rendered with
// the painted object drawn as the session shows it, un-premultiplied to the
// session's straight alpha. Made once per edit, on the stroke lane where
// strokes run there (the strokes queued after it read it, and the interface
// thread leaves it alone while it is being made), else at once.
#include "platform/CompositeSurface.h"
#include "scene/CanvasWriteViews.h"

#include <atomic>
#include <memory>

class CanvasDocument;
class ScenePaintSession;

class CloneBackdrop {
public:
    CloneBackdrop() = default;
    CloneBackdrop(const CloneBackdrop&) = delete;
    CloneBackdrop& operator=(const CloneBackdrop&) = delete;

    // The backdrop is current, or queued to be made before any later stroke.
    bool Valid() const { return valid_; }
    void SetValid(bool valid) { valid_ = valid; }
    // What a clone stroke reads: the backdrop while it is valid, else null.
    ICanvasWriteView* Source() { return valid_ ? &view_ : nullptr; }

    // Stroke lane: the backdrop is being made from here until Built.
    void Building() { building_.store(true, std::memory_order_release); }
    void Built() { building_.store(false, std::memory_order_release); }
    bool BeingBuilt() const { return building_.load(std::memory_order_acquire); }

    // Renders the width x height scene with `session` standing for the paint
    // session; `picture`, the pixels the session draws from, is let go of
    // once the scene is drawn. False when memory is short (the backdrop then
    // reads nothing).
    bool Render(CanvasDocument& scene, ScenePaintSession& session, int32_t width, int32_t height,
                std::shared_ptr<const void> picture);
    // The render could not start (no memory for its picture).
    void Fail();
    // Lets go of the pixels (swapped into `into`, for the caller to free
    // where it likes) and forgets the backdrop.
    void Release(CompositeSurface& into);

private:
    CompositeSurface surface_;
    CloneBackdropView view_;
    bool valid_ = false;
    std::atomic<bool> building_{false};
};
