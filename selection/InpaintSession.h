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
#include "platform/JobKinds.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class CQuillfenEditorDoc;

// The smart fill's work (entering the workspace copies the picture, Apply
// synthesises the fill) runs as the document's smart-fill job: on the fill's
// lane, holding the user's input until it lands, named in the status bar.
inline constexpr const char* kInpaintJobLabel = "Inpainting\u2026";
JobKey InpaintJobKey(const CQuillfenEditorDoc& doc);

// What the window library shows of a smart-fill job while it runs (the
// progress window, whose Cancel raises the job's cancel flag); called on the
// interface thread once the job is submitted. With showAfterMs above 0
// nothing shows until the job has run that long.
using InpaintJobView = std::function<void(const JobKey& job, int showAfterMs)>;

class InpaintSession {
public:
    static constexpr int32_t kDefaultBrushRadius = 24;

    // Starts an edit from the document's open paint session and the main
    // scene's selection. The interface thread only checks and allocates; the
    // copying of the crop and its masks, which grows with the picture, runs as
    // the document's smart-fill job, and `done` is told on the interface
    // thread whether the session began (false, and the session reset, when
    // it cannot or the job was cancelled). Where jobs run inline `done` is
    // told before Begin returns. Nothing may write the session, nor the
    // paint session and selection it reads, until then (the job holds the
    // user's input).
    void Begin(CQuillfenEditorDoc& doc, std::function<void(bool began)> done, const InpaintJobView& view = {});
    // The same, waiting for the job: true when the session began.
    bool Begin(CQuillfenEditorDoc& doc);
    // Inactive, no rectangle, no images, no object.
    void Reset();
    // One dab of the source brush at image pixel (x, y): opaque pixels within
    // the brush radius join the source, or leave it with the erase flag.
    void PaintSourceMask(int32_t x, int32_t y);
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
    void Begin(const std::shared_ptr<InpaintSession>& session, CQuillfenEditorDoc& doc,
               std::function<void(bool began)> done) override;
    bool Access(InpaintSession& session, InpaintSourceAccess& out) override;
    // How Begin's job is shown; none (the default) shows nothing.
    void SetJobView(InpaintJobView view) { view_ = std::move(view); }

private:
    InpaintJobView view_;
};
InpaintSmartFillProvider& GetInpaintSmartFillProvider();
