#include "InpaintFixture.h"
#include "document/CanvasCommands.h"

#include "document/DeleteCommands.h"
#include "platform/BackgroundWork.h"
#include "platform/Raster.h"
#include "scene/SelectionMask.h"

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

namespace {

// The real fill, after which the user presses Cancel: the job's flag is
// raised after the fill succeeded and before the job lands.
InpaintResult FillThenCancel(const InpaintPlane& p, const InpaintPlane& h, const InpaintPlane* s, InpaintPatch& o,
                             const CancelFlag* cancel, const InpaintOptions& opt) {
    const InpaintResult r = InpaintFillPatch(p, h, s, o, cancel, opt);
    cancel->Cancel();
    return r;
}

// Jobs run on their lanes' threads while it lives; their finishes run when
// waited for.
struct JobsOnThreads {
    JobsOnThreads() { BackgroundWork::Get().SetPoster([](std::function<void()>) {}); }
    ~JobsOnThreads() { BackgroundWork::Get().SetPoster(nullptr); }
};

InpaintResult FailingFill(const InpaintPlane&, const InpaintPlane&, const InpaintPlane*, InpaintPatch&,
                          const CancelFlag*, const InpaintOptions&) {
    return InpaintResult::Failed;
}

}  // namespace

TEST(InpaintSession, BeginBuildsTheCropHoleAndSource) {
    InpaintEnv env;
    // A feathered selection (128) that reaches past the object's right edge.
    InpaintSession* s = env.Start(56, 20, 20, 10, 128);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(env.host.modeSwitches, (std::vector<int>{kWorkspaceInpaint}));
    EXPECT_EQ(env.doc.paintSession, nullptr);  // committed and closed
    EXPECT_EQ(s->objectId, "obj");
    EXPECT_EQ((std::vector<int>{s->cropX, s->cropY, s->cropWidth, s->cropHeight}), (std::vector<int>{16, 12, 48, 40}));
    int holes = 0, sources = 0;
    for (int y = 0; y < s->cropHeight; ++y)
        for (int x = 0; x < s->cropWidth; ++x) {
            const bool inSel = x + 16 >= 56 && y + 12 >= 20 && y + 12 < 30;
            ASSERT_EQ(s->hole.at<uint8_t>(y, x), inSel ? 128 : 0) << x << "," << y;
            ASSERT_EQ(s->source.at<uint8_t>(y, x), inSel ? 0 : 255);
            holes += s->hole.at<uint8_t>(y, x) != 0;
            sources += s->source.at<uint8_t>(y, x) != 0;
        }
    EXPECT_EQ(holes, 8 * 10);
    EXPECT_EQ(sources, 48 * 40 - 80);
    // The source brush: radius 1 covers the pixel and its four neighbours.
    s->ClearSource();
    s->brushRadius = 1;
    s->PaintSourceMask(0, 0);
    EXPECT_EQ(cv::countNonZero(s->source), 3);  // clipped at the corner
    s->erase = true;
    s->PaintSourceMask(0, 0);
    EXPECT_EQ(cv::countNonZero(s->source), 0);
}

// Begin's copying as a job on the fill's lane (as the editor runs it) gives
// the very session the inline copying gives; a cancelled job starts nothing.
TEST(InpaintSession, BeginCopiesAsAJob) {
    InpaintEnv env;
    ASSERT_TRUE(env.paint.Begin(env.doc, "obj", false));
    SelectRect(env.doc.mainScene, 50, 20, 30, 12, 200);
    InpaintSession inline_;
    ASSERT_TRUE(inline_.Begin(env.doc));
    InpaintSession worked;
    {
        JobsOnThreads jobs;
        ASSERT_TRUE(worked.Begin(env.doc));
    }
    EXPECT_EQ((std::vector<int>{worked.cropX, worked.cropY, worked.cropWidth, worked.cropHeight, worked.layerX,
                                worked.layerY}),
              (std::vector<int>{inline_.cropX, inline_.cropY, inline_.cropWidth, inline_.cropHeight, inline_.layerX,
                                inline_.layerY}));
    for (auto [a, b] : {std::pair{&worked.unfilled, &inline_.unfilled}, {&worked.display, &inline_.display},
                        {&worked.layer, &inline_.layer}, {&worked.hole, &inline_.hole},
                        {&worked.source, &inline_.source}, {&worked.opaque, &inline_.opaque}}) {
        ASSERT_EQ(a->size(), b->size());
        EXPECT_EQ(cv::norm(*a, *b, cv::NORM_INF), 0.0);
    }
    // The layer is kept for the hole's bounding box only: columns 50 - 16 = 34
    // to the object's right edge (48 wide), rows 20 - 12 = 8 to 19.
    EXPECT_EQ((std::vector<int>{worked.layerX, worked.layerY, worked.layer.cols, worked.layer.rows}),
              (std::vector<int>{34, 8, 14, 12}));
    {
        JobsOnThreads jobs;
        InpaintSession none;
        bool began = true;
        none.Begin(env.doc, [&began](bool b) { began = b; });
        BackgroundWork::Get().Cancel(InpaintJobKey(env.doc));
        BackgroundWork::Get().Wait(InpaintJobKey(env.doc));
        EXPECT_FALSE(began);
        EXPECT_FALSE(none.active);
        EXPECT_TRUE(none.unfilled.empty() && none.hole.empty() && none.layer.empty());
    }
}

TEST(InpaintSession, BeginRefusals) {
    InpaintEnv env;
    InpaintSession session;
    EXPECT_FALSE(session.Begin(env.doc));  // no paint session
    ASSERT_TRUE(env.paint.Begin(env.doc, "obj", false));
    EXPECT_FALSE(session.Begin(env.doc));  // no selection
    SelectRect(env.doc.mainScene, 0, 0, 4, 4);
    env.doc.mainScene.FindObject("obj")->x = 200;  // wholly outside the canvas
    EXPECT_FALSE(session.Begin(env.doc));
    EXPECT_FALSE(session.active);
}

TEST(InpaintSession, ApplyWritesTheFillIntoTheObjectAsOneUndoStep) {
    InpaintEnv env;
    InpaintSession* s = env.Start(30, 24, 12, 10);
    ASSERT_NE(s, nullptr);
    const size_t steps = env.doc.mainUndo.undo.size();
    BitmapPtr before = PictureOf(env.Obj());
    EXPECT_EQ(ApplyInpaintNow(env.doc), InpaintApplyOutcome::Applied);
    EXPECT_EQ(env.doc.inpaintSession, nullptr);
    EXPECT_EQ(env.doc.workspaceMode, kWorkspaceCanvas);
    EXPECT_TRUE(env.doc.PendingInpaint().objectId.empty());
    EXPECT_EQ(env.doc.mainUndo.undo.size(), steps + 1);
    BitmapPtr after = PictureOf(env.Obj());
    ASSERT_TRUE(after && before);
    ASSERT_EQ(after->Width(), 48);
    int blob = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 48; ++x) {
            const bool inHole = x >= 14 && x < 26 && y >= 12 && y < 22;
            if (!inHole) ASSERT_EQ(after->Pixel(x, y), before->Pixel(x, y)) << x << "," << y;
            else blob += after->Pixel(x, y) == kBlob;
        }
    EXPECT_EQ(blob, 0);  // the blob inside the hole is gone
    EXPECT_EQ(before->Pixel(20, 16), kBlob);
    env.doc.OnEditUndo();
    EXPECT_EQ(PictureOf(env.Obj())->Pixel(20, 16), before->Pixel(20, 16));
}

// What Apply writes into the object is, byte for byte, the whole-image fill of
// the session's image, hole and source over the hole and the painted pixels
// elsewhere, though the job copies only the hole's bounding box.
TEST(InpaintSession, ApplyWritesExactlyTheWholeImageFill) {
    struct Case {
        const char* name;
        float rotation;
        int x, y, w, h;
        uint8_t value;
    };
    const Case cases[] = {
        {"hard hole", 0, 30, 24, 12, 10, 255},
        {"feathered hole over the edge", 0, 50, 20, 30, 12, 128},
        {"rotated object", 30, 26, 20, 14, 12, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InpaintEnv env(c.rotation);
        InpaintSession* s = env.Start(c.x, c.y, c.w, c.h, c.value);
        ASSERT_NE(s, nullptr);
        const cv::Mat unfilled = s->unfilled.clone(), hole = s->hole.clone(), source = s->source.clone();
        const int cropX = s->cropX, cropY = s->cropY;
        cv::Mat whole(unfilled.size(), CV_8UC4);
        const InpaintPlane src{source.data, source.cols, source.rows, int64_t(source.step[0])};
        ASSERT_EQ(InpaintFill({unfilled.data, unfilled.cols, unfilled.rows, int64_t(unfilled.step[0])},
                              {hole.data, hole.cols, hole.rows, int64_t(hole.step[0])}, &src,
                              {whole.data, whole.cols, whole.rows, int64_t(whole.step[0])}, nullptr),
                  InpaintResult::Filled);
        ASSERT_EQ(ApplyInpaintNow(env.doc), InpaintApplyOutcome::Applied);
        const CanvasObject& o = env.Obj();
        BitmapPtr after = PictureOf(o);
        ASSERT_TRUE(after);
        EXPECT_EQ(o.rotation, c.rotation) << "the object keeps its frame";
        int filled = 0;
        if (c.rotation != 0) {
            // Turned, each picture pixel drawn inside the filled hole is the
            // fill sampled where it is drawn.
            const Affine turn = Affine::RotationAbout(o.rotation, o.x + o.width / 2, o.y + o.height / 2);
            for (int j = 0; j < after->Height(); ++j)
                for (int i = 0; i < after->Width(); ++i) {
                    const double lx = o.x + i + 0.5, ly = o.y + j + 0.5;
                    const double cx = turn.a * lx + turn.c * ly + turn.tx - 0.5 - cropX;
                    const double cy = turn.b * lx + turn.d * ly + turn.ty - 0.5 - cropY;
                    const int x0 = int(std::floor(cx)), y0 = int(std::floor(cy));
                    if (x0 < 0 || y0 < 0 || x0 + 1 >= unfilled.cols || y0 + 1 >= unfilled.rows) continue;
                    bool inHole = true;
                    for (int k = 0; k < 4; ++k) inHole = inHole && hole.at<uint8_t>(y0 + k / 2, x0 + k % 2) == 255;
                    if (!inHole) continue;
                    double alpha = 0, colour[3] = {0, 0, 0};
                    for (int k = 0; k < 4; ++k) {
                        const uint32_t p = whole.at<uint32_t>(y0 + k / 2, x0 + k % 2);
                        const double w = (k % 2 ? cx - x0 : 1 - (cx - x0)) * (k / 2 ? cy - y0 : 1 - (cy - y0));
                        alpha += w * double(p >> 24);
                        for (int ch = 0; ch < 3; ++ch) colour[ch] += w * double(p >> 24) * double((p >> (8 * ch)) & 0xFF);
                    }
                    const uint32_t got = after->Pixel(i, j);
                    ASSERT_NEAR(double(got >> 24), alpha, 1.0) << i << "," << j;
                    for (int ch = 0; ch < 3; ++ch)
                        ASSERT_NEAR(double((got >> (8 * ch)) & 0xFF), colour[ch] / alpha, 1.0) << i << "," << j;
                    ++filled;
                }
            EXPECT_GT(filled, 0);
            continue;
        }
        for (int y = 0; y < unfilled.rows; ++y)
            for (int x = 0; x < unfilled.cols; ++x) {
                const uint32_t want = whole.at<uint32_t>(y, x);
                if ((want >> 24) == 0) continue;  // transparent: not part of the picture
                const int ox = cropX + x - int(o.x), oy = cropY + y - int(o.y);
                ASSERT_TRUE(ox >= 0 && oy >= 0 && ox < after->Width() && oy < after->Height()) << x << "," << y;
                ASSERT_EQ(after->Pixel(ox, oy), want) << x << "," << y;
                filled += hole.at<uint8_t>(y, x) != 0;
            }
        EXPECT_GT(filled, 0);
    }
}

TEST(InpaintSession, FailureAndCancelLeaveTheWorkspaceAsItWas) {
    struct Case {
        const char* name;
        InpaintFillFunction fill;
        InpaintApplyOutcome outcome;
        bool message;
    };
    const Case cases[] = {
        {"engine failure", &FailingFill, InpaintApplyOutcome::Failed, true},
        {"cancel after the fill succeeded", &FillThenCancel, InpaintApplyOutcome::Cancelled, false},
        {"no fill ran", nullptr, InpaintApplyOutcome::Failed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InpaintEnv env;
        InpaintSession* s = env.Start(30, 24, 12, 10);
        ASSERT_NE(s, nullptr);
        const cv::Mat display = s->display.clone();
        const size_t steps = env.doc.mainUndo.undo.size();
        EXPECT_EQ(ApplyInpaintNow(env.doc, c.fill), c.outcome);
        EXPECT_EQ(GetActiveInpaintSession(env.doc), s);
        EXPECT_EQ(env.doc.workspaceMode, kWorkspaceInpaint);
        EXPECT_EQ(cv::norm(display, s->display, cv::NORM_INF), 0.0);
        EXPECT_TRUE(env.doc.PendingInpaint().pixels.empty());
        EXPECT_EQ(env.doc.mainUndo.undo.size(), steps);
        const std::vector<std::string> texts = env.host.prompts.MessageTexts();
        if (c.message) {
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0], kInpaintApplyFailed);
            EXPECT_NE(texts[0].find("\xE2\x80\x94"), std::string::npos);
        } else {
            EXPECT_TRUE(texts.empty());
        }
    }
}

TEST(InpaintSession, CancelDropsTheSessionAndAnyPendingResult) {
    InpaintEnv env;
    ASSERT_NE(env.Start(30, 24, 12, 10), nullptr);
    env.doc.PendingInpaint().pixels = cv::Mat(2, 2, CV_8UC4, cv::Scalar(1, 2, 3, 255));
    env.doc.PendingInpaint().objectId = "obj";
    CancelInpaint(env.doc);
    EXPECT_EQ(env.doc.inpaintSession, nullptr);
    EXPECT_TRUE(env.doc.PendingInpaint().pixels.empty());
    EXPECT_EQ(env.doc.workspaceMode, kWorkspaceCanvas);
    // A later paint session finds nothing to write.
    EXPECT_FALSE(WritePendingInpaintResult(env.doc, &env.paint));
}

// A pending fill that cannot be written says why and loses nothing: a
// painting on another object whose commit fails keeps its session (and the
// fill stays pending); a filled object that is gone is said, not only logged.
TEST(InpaintSession, APendingFillThatCannotBeWrittenSaysWhy) {
    struct Case {
        const char* name;
        std::string target;
        bool otherCommitFails;
        const char* said;
    };
    const Case cases[] = {
        {"commit of another object's painting fails", "obj", true, "could not be stored"},
        {"filled object gone", "gone", false, "the fill was not written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InpaintEnv env;
        AddTo(env.doc.mainScene, "layer_1", MakeSolidObject("other", "Other", 70, 50, 20, 20, 0xFF00FF00));
        if (c.otherCommitFails) {
            ASSERT_TRUE(env.paint.Begin(env.doc, "other", false));
            ASSERT_TRUE(env.paint.WritePixels(72, 52, 1, 1, reinterpret_cast<const uint8_t*>(&kBlob), 4));
            env.paint.SetEncoder([](const Bitmap&, std::vector<uint8_t>&) { return false; });
        }
        const std::vector<uint8_t> picture = env.Obj().parts.front().encoded.Bytes();
        env.doc.PendingInpaint().pixels = cv::Mat(2, 2, CV_8UC4, cv::Scalar(1, 2, 3, 255));
        env.doc.PendingInpaint().objectId = c.target;
        EXPECT_FALSE(WritePendingInpaintResult(env.doc));
        EXPECT_TRUE(env.Obj().parts.front().encoded.WaitEqual(picture));
        const std::vector<std::string> texts = env.host.prompts.MessageTexts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find(c.said), std::string::npos);
        EXPECT_EQ(env.paint.IsActive(), c.otherCommitFails);
        EXPECT_EQ(env.doc.paintSession, c.otherCommitFails ? &env.paint : nullptr);
        EXPECT_EQ(env.doc.PendingInpaint().pixels.empty(), !c.otherCommitFails);
    }
}

TEST(InpaintSession, AFillWhoseObjectCannotBeStoredStaysPending) {
    InpaintEnv env;
    const std::vector<uint8_t> picture = env.Obj().parts.front().encoded.Bytes();
    const size_t steps = env.doc.mainUndo.undo.size();
    env.doc.PendingInpaint().pixels = cv::Mat(2, 2, CV_8UC4, cv::Scalar(1, 2, 3, 255));
    env.doc.PendingInpaint().objectId = "obj";
    EXPECT_FALSE(WritePendingInpaintResult(env.doc, nullptr, [](const Bitmap&, std::vector<uint8_t>&) { return false; }));
    EXPECT_TRUE(env.Obj().parts.front().encoded.WaitEqual(picture));
    EXPECT_EQ(env.doc.mainUndo.undo.size(), steps);
    EXPECT_EQ(env.doc.paintSession, nullptr);
    EXPECT_FALSE(env.doc.PendingInpaint().pixels.empty());
    EXPECT_EQ(env.doc.PendingInpaint().objectId, "obj");
    EXPECT_EQ(env.host.prompts.MessageTexts().size(), 1u);
    // Once storing works again the pending fill is written.
    EXPECT_TRUE(WritePendingInpaintResult(env.doc));
    EXPECT_FALSE(env.Obj().parts.front().encoded.WaitEqual(picture));
}

TEST(InpaintSession, RotatedObjectHoleIsFilledCompletely) {
    InpaintEnv env(30.0f);
    // The whole canvas is selected: every visible pixel of the object is hole.
    InpaintSession* s = env.Start(0, 0, 96, 72);
    ASSERT_NE(s, nullptr);
    const SceneRect b = env.Obj().GetBounds();
    EXPECT_LE(s->cropX, int(b.x));
    EXPECT_GE(s->cropX + s->cropWidth, int(b.x + b.width));
    EXPECT_GT(s->cropWidth, 48);  // the rotated outline is wider than the object
    // Every opaque pixel of the object on the canvas is in the hole.
    ASSERT_TRUE(env.paint.Begin(env.doc, "obj", false));
    DocumentEditSession::WorkingSurface surface;
    ASSERT_TRUE(env.paint.GetWorkingSurface(surface));
    int visible = 0;
    for (int y = 0; y < surface.height; ++y)
        for (int x = 0; x < surface.width; ++x) visible += surface.pixels[y * surface.stride + x * 4 + 3] != 0;
    env.paint.Cancel(env.doc);
    EXPECT_EQ(cv::countNonZero(s->hole), visible);
    EXPECT_EQ(ApplyInpaintNow(env.doc), InpaintApplyOutcome::Applied);
}

// A fill written into an object without a paint session of its own stores
// what the session would: the same picture bytes, placement, mask and one
// undo step. Half-clear and clear pixels (some with colour bits), a fill that
// clears an edge column (the object then shrinks), and an object reaching
// past the canvas.
TEST(InpaintSession, AFillWrittenWithoutASessionStoresWhatTheSessionWould) {
    struct Case {
        const char* name;
        float x;
        int boxX, boxY, boxW, boxH;
        uint32_t fill;
    };
    const Case cases[] = {
        {"inside the object", 16, 20, 18, 6, 5, 0xFF336699u},
        {"half-clear fill", 16, 30, 20, 4, 4, 0x80336699u},
        {"fill clears the left column", 16, 16, 12, 1, 40, 0x00000000u},
        {"object past the canvas", 70, 72, 14, 5, 5, 0xFF336699u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Result {
            std::vector<uint8_t> png, mask;
            float x, y, w, h;
            size_t steps;
        };
        auto apply = [&](bool throughSession) {
            InpaintEnv env;
            CanvasObject& o = *env.doc.mainScene.FindObject("obj");
            o.x = c.x;
            o.parts.front().encoded = PngOf(48, 40, [](int x, int y) -> uint32_t {
                if (x == 5 && y == 5) return 0x00123456u;       // clear, with colour bits
                if (x >= 8 && x < 12 && y >= 8 && y < 12) return 0;  // clear
                return uint32_t(40 + (x * 5 + y * 3) % 200) << 24 | uint32_t(x * 5) << 16 | uint32_t(y * 6) << 8 | 77u;
            });
            o.InvalidateCaches();
            const size_t before = env.doc.mainUndo.undo.size();
            env.doc.PendingInpaint().objectId = "obj";
            cv::Mat fill(c.boxH, c.boxW, CV_8UC4);
            for (int y = 0; y < c.boxH; ++y)
                for (int x = 0; x < c.boxW; ++x) fill.ptr<uint32_t>(y)[x] = c.fill;
            env.doc.PendingInpaint().pixels = fill;
            env.doc.PendingInpaint().x = c.boxX;
            env.doc.PendingInpaint().y = c.boxY;
            if (throughSession) {
                EXPECT_TRUE(env.paint.Begin(env.doc, "obj", false));
                EXPECT_TRUE(WritePendingInpaintResult(env.doc, &env.paint));
                env.paint.Commit(env.doc);
            } else {
                EXPECT_TRUE(WritePendingInpaintResult(env.doc));
            }
            EXPECT_EQ(env.doc.paintSession, nullptr);
            const CanvasObject& after = env.Obj();
            return Result{after.parts.front().encoded.Bytes(), after.maskPixels, after.x, after.y, after.width, after.height,
                          env.doc.mainUndo.undo.size() - before};
        };
        const Result direct = apply(false), session = apply(true);
        EXPECT_EQ(direct.png, session.png);
        EXPECT_EQ(direct.mask, session.mask);
        EXPECT_EQ((std::vector<float>{direct.x, direct.y, direct.w, direct.h}),
                  (std::vector<float>{session.x, session.y, session.w, session.h}));
        EXPECT_EQ(direct.steps, 1u);
        EXPECT_EQ(session.steps, 1u);
    }
}

// The object's new picture is made by the fill's job on its worker, so the
// commit on the interface thread only stores it: the bytes and the step are
// those of the commit making it itself. A picture made from one the object
// no longer has (it changed before the commit) is not taken.
TEST(InpaintSession, TheObjectPictureTheJobMakesIsTheOneTheCommitWouldMake) {
    struct Result {
        std::vector<uint8_t> png;
        size_t steps = 0;
        bool madeByTheJob = false;
    };
    const auto apply = [](bool jobMakesThePicture, bool pictureChanged) {
        InpaintEnv env;
        InpaintSession* s = env.Start(30, 24, 12, 10);
        EXPECT_NE(s, nullptr);
        if (!s) return Result{};
        const size_t before = env.doc.mainUndo.undo.size();
        InpaintApplyJob job;
        EXPECT_TRUE(job.Prepare(*s, jobMakesThePicture ? &env.doc : nullptr));
        EXPECT_TRUE(job.Run(nullptr));
        job.Deliver(*s, env.doc);
        Result r;
        r.madeByTheJob = env.doc.PendingInpaint().picture != nullptr;
        env.doc.inpaintSession.reset();
        env.doc.SetEditorMode(kWorkspaceCanvas);
        EXPECT_TRUE(env.doc.CommitPaintSession());
        if (pictureChanged) {
            CanvasObject& o = *env.doc.mainScene.FindObject("obj");
            o.parts.front().encoded = PngOf(48, 40, [](int x, int y) { return 0xFF000000u | uint32_t(x * 5 + y); });
            o.parts.front().InvalidateDecoded();
            o.InvalidateCaches();
        }
        EXPECT_TRUE(WritePendingInpaintResult(env.doc));
        r.png = env.Obj().parts.front().encoded.Bytes();
        r.steps = env.doc.mainUndo.undo.size() - before;
        return r;
    };
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "the object's picture changed before the commit" : "the object as the job saw it");
        const Result onCommit = apply(false, changed), byJob = apply(true, changed);
        EXPECT_FALSE(onCommit.madeByTheJob);
        EXPECT_TRUE(byJob.madeByTheJob);
        EXPECT_FALSE(byJob.png.empty());
        EXPECT_EQ(byJob.png, onCommit.png);
        EXPECT_EQ(byJob.steps, 1u);
        EXPECT_EQ(onCommit.steps, 1u);
    }
    EXPECT_NE(apply(true, false).png, apply(true, true).png);
}

// Undo and Redo inside the inpaint workspace would change the document under
// the pixels the workspace took on entry, which Apply then writes back. They
// are off there: the key does nothing, and the fill, the document and its
// history end as they do without it, the step before entry still one Undo
// behind the fill's own.
TEST(InpaintSession, UndoAndRedoWaitForTheWorkspaceToClose) {
    // 3 x 3 marker written beside the two holes, inside their bounding box.
    const uint32_t marker = 0xFF10F010u;
    const std::vector<uint32_t> markerPixels(9, marker);
    const auto stroke = [&](InpaintEnv& env) {
        ASSERT_TRUE(env.paint.Begin(env.doc, "obj", false));
        ASSERT_TRUE(env.paint.WritePixels(36, 30, 3, 3, reinterpret_cast<const uint8_t*>(markerPixels.data()), 12));
    };
    const auto move = [](InpaintEnv& env) {
        CanvasObject& o = *env.doc.mainScene.FindObject("obj");
        const ObjectTransform before{o.x, o.y, o.width, o.height, o.rotation, o.opacity};
        o.x += 4;
        env.doc.CommitObjectTransform("obj", before, {o.x, o.y, o.width, o.height, o.rotation, o.opacity});
    };
    struct Case {
        const char* name;
        std::function<void(InpaintEnv&)> before;  // the edit before entering the workspace
        uint32_t key;
    };
    const Case cases[] = {
        {"a stroke beside the hole, Ctrl+Z", stroke, kCmdEditUndo},
        {"a move of the object, Ctrl+Z", move, kCmdEditUndo},
        {"a move undone before entering, Ctrl+Y",
         [&](InpaintEnv& env) {
             move(env);
             env.doc.OnEditUndo();
         },
         kCmdEditRedo},
        {"Add Layer, Ctrl+Z", [](InpaintEnv& env) { CanvasCommands(env.doc).OnModifyAddLayer(); }, kCmdEditUndo},
    };
    struct Result {
        std::vector<uint8_t> png;
        float x = 0, y = 0;
        size_t layers = 0, undo = 0, redo = 0;
        bool operator==(const Result&) const = default;
    };
    const auto outcome = [](InpaintEnv& env) {
        const CanvasObject& o = env.Obj();
        return Result{o.parts.front().encoded.Bytes(), o.x, o.y, env.doc.mainScene.layers.size(),
                      env.doc.mainUndo.undo.size(), env.doc.mainUndo.redo.size()};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result results[2], undone[2];
        for (const bool press : {false, true}) {
            InpaintEnv env;
            CommandTable table;
            RegisterDocumentCommands(env.doc, table);
            c.before(env);
            // Two holes: the bounding box written back holds pixels outside them.
            if (!env.paint.IsActive()) {
                ASSERT_TRUE(env.paint.Begin(env.doc, "obj", false));
            }
            SelectRect(env.doc.mainScene, 26, 26, 8, 8);
            ASSERT_NE(env.Start(42, 26, 8, 8), nullptr);
            if (press) {
                EXPECT_FALSE(table.QueryState(c.key).enabled);
                EXPECT_FALSE(table.Execute(c.key));
            }
            ASSERT_EQ(ApplyInpaintNow(env.doc), InpaintApplyOutcome::Applied);
            results[press] = outcome(env);
            // Undo takes back the fill alone.
            EXPECT_TRUE(table.Execute(kCmdEditUndo));
            undone[press] = outcome(env);
        }
        EXPECT_TRUE(results[1] == results[0]);
        EXPECT_TRUE(undone[1] == undone[0]);
    }
}

// What still reaches the object while the workspace is open (Delete and Cut
// with it selected, Delete Layer) leaves Apply nothing to write over: it says
// so, writes nothing and leaves the workspace for Cancel.
TEST(InpaintSession, ApplyRefusesAnObjectChangedSinceTheWorkspaceOpened) {
    struct Case {
        const char* name;
        std::function<void(CQuillfenEditorDoc&)> change;
    };
    const Case cases[] = {
        {"deleted", [](CQuillfenEditorDoc& doc) { DeleteCommands(doc).OnEditDelete(); }},
        {"changed in place", [](CQuillfenEditorDoc& doc) { doc.SetObjectLocked("obj", true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InpaintEnv env;
        env.doc.mainScene.SelectObject("obj");
        ASSERT_NE(env.Start(30, 24, 12, 10), nullptr);
        c.change(env.doc);
        const size_t steps = env.doc.mainUndo.undo.size();
        EXPECT_EQ(ApplyInpaintNow(env.doc, [](const InpaintPlane&, const InpaintPlane&, const InpaintPlane*,
                                              InpaintPatch&, const CancelFlag*, const InpaintOptions&) {
                      ADD_FAILURE() << "the fill ran";
                      return InpaintResult::Failed;
                  }),
                  InpaintApplyOutcome::Stale);
        EXPECT_EQ(env.doc.workspaceMode, kWorkspaceInpaint);
        EXPECT_NE(GetActiveInpaintSession(env.doc), nullptr);
        EXPECT_TRUE(env.doc.PendingInpaint().pixels.empty());
        EXPECT_EQ(env.doc.mainUndo.undo.size(), steps);
        EXPECT_EQ(env.host.prompts.MessageTexts(), std::vector<std::string>{kInpaintObjectChanged});
    }
}

namespace {
// The document the fill below changes; the fill function takes no context.
CQuillfenEditorDoc* docChangedDuringFill = nullptr;

InpaintResult FillThenLockTarget(const InpaintPlane& p, const InpaintPlane& h, const InpaintPlane* s, InpaintPatch& o,
                                 const CancelFlag* cancel, const InpaintOptions& opt) {
    const InpaintResult r = InpaintFillPatch(p, h, s, o, cancel, opt);
    docChangedDuringFill->SetObjectLocked("obj", true);
    return r;
}
}  // namespace

// Work that lands while the fill runs and changes the object: the fill lands
// stale, writes nothing, says so once and leaves the workspace for Cancel.
TEST(InpaintSession, AFillWhoseObjectChangedWhileItRanIsNotWritten) {
    InpaintEnv env;
    env.doc.mainScene.SelectObject("obj");
    ASSERT_NE(env.Start(30, 24, 12, 10), nullptr);
    const size_t steps = env.doc.mainUndo.undo.size();
    docChangedDuringFill = &env.doc;
    EXPECT_EQ(ApplyInpaintNow(env.doc, &FillThenLockTarget), InpaintApplyOutcome::Stale);
    docChangedDuringFill = nullptr;
    EXPECT_EQ(env.doc.workspaceMode, kWorkspaceInpaint);
    EXPECT_NE(GetActiveInpaintSession(env.doc), nullptr);
    EXPECT_TRUE(env.doc.PendingInpaint().pixels.empty());
    EXPECT_EQ(env.doc.mainUndo.undo.size(), steps + 1);  // the lock alone
    EXPECT_EQ(env.host.prompts.MessageTexts(), std::vector<std::string>{kInpaintObjectChanged});
}
