#pragma once
// One smart-fill edit: the crop of the bitmap object being painted, its hole
// (the selected, visible pixels) and the source region the fill may copy from,
// which the user paints in the inpaint workspace. Owned by the document from
// "Inpaint (Smart Fill)..." until Apply succeeds or the edit is cancelled.
//
// Images are straight-alpha B, G, R, A (CV_8UC4); masks are one byte per
// pixel (CV_8UC1), all of the crop's size.
#include "document/SmartFillProvider.h"
#include "platform/CancelFlag.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class CQuillfenEditorDoc;

// Runs a task that polls the cancel flag, modally, and returns true only when
// the task returned true and the user did not cancel; cancelled tells whether
// the user did. The window library's runs the task on a worker while the
// interface stays responsive.
using InpaintTask = std::function<bool(const CancelFlag& cancel)>;
using InpaintTaskRunner = std::function<bool(const InpaintTask& task, bool& cancelled)>;

class InpaintSession {
public:
    static constexpr int32_t kDefaultBrushRadius = 24;

    // Starts an edit from the document's open paint session and the main
    // scene's selection; false (and the session reset) when it cannot or the
    // user cancelled. The copying of the crop and its masks, which grows with
    // the picture, runs through `runner` when one is given (the interface
    // thread only checks and allocates), else here.
    bool Begin(CQuillfenEditorDoc& doc, const InpaintTaskRunner* runner = nullptr);
    // Inactive, no rectangle, no images, no object.
    void Reset();
    // One dab of the source brush at image pixel (x, y): opaque pixels within
    // the brush radius join the source, or leave it with the erase flag.
    void PaintSourceMask(int32_t x, int32_t y);
    // Everything visible outside the hole feeds the fill (the starting state).
    void SelectAllSource();
    void ClearSource();

    bool active = false;
    int32_t cropX = 0, cropY = 0, cropWidth = 0, cropHeight = 0;
    // What the workspace shows; the fill's result after Apply. It begins as the
    // unfilled image's very buffer (neither is written before then), so the
    // delivered result leaves the unfilled image filled too: the session is
    // done with once a fill is delivered.
    cv::Mat display;
    cv::Mat unfilled;  // the pixels before the fill, as shown (an object's mask applied)
    // The painted pixels under the object's mask, what the result is written
    // over, for the hole's bounding box only (the fill changes nothing
    // outside it): its top-left is (layerX, layerY) in the crop. Empty when
    // the hole is, or when there is no working layer to read (the unfilled
    // image stands for it then).
    cv::Mat layer;
    int32_t layerX = 0, layerY = 0;
    cv::Mat hole;      // selection coverage on opaque pixels; also the blend weight
    cv::Mat source;    // 0 or 255: where the fill may copy from
    cv::Mat opaque;    // 0 or 255: where the display's alpha is not 0
    std::string objectId;
    bool erase = false;
    int32_t brushRadius = kDefaultBrushRadius;
};

// The document's session when it is active, else null.
InpaintSession* GetActiveInpaintSession(CQuillfenEditorDoc& doc);

// The provider the application installs on the document.
class InpaintSmartFillProvider : public SmartFillProvider {
public:
    std::shared_ptr<InpaintSession> CreateSession() override;
    bool Begin(InpaintSession& session, CQuillfenEditorDoc& doc) override;
    bool Access(InpaintSession& session, InpaintSourceAccess& out) override;
    // How Begin runs its copying; none (the default) runs it on the calling thread.
    void SetRunner(InpaintTaskRunner runner) { runner_ = std::move(runner); }

private:
    InpaintTaskRunner runner_;
};
InpaintSmartFillProvider& GetInpaintSmartFillProvider();
