// The document's side of the clipboard: what Copy puts there (the selected
// pixels of one bitmap object as an object of its own, or the selected
// objects), and Paste with fresh ids, copy names and places in the scene in use.
#include "document/CopyPaste.h"

#include "document/CQuillfenEditorDoc.h"

#include "document/ClipboardFormats.h"
#include "document/DeleteCommands.h"
#include "document/DocumentJobs.h"
#include "platform/BackgroundWork.h"
#include "platform/Clipboard.h"
#include "platform/Prompts.h"
#include "platform/WorkParallel.h"
#include "scene/BoneList.h"
#include "scene/ImageLoading.h"
#include "scene/SelectionMask.h"
#include "document/SelectionToolController.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

// Whole-pixel size of a pasted or built object: halves away from zero, at least 1.
float WholeSize(float v) { return std::max(std::round(v), 1.0f); }

// The first "object_%d" that names no object of the scene and was not given
// to an earlier object of the same paste.
std::string FreshObjectId(const CanvasDocument& scene, const std::vector<std::string>& given) {
    for (int n = 1; n <= 99999; ++n) {
        std::string candidate = "object_" + std::to_string(n);
        if (scene.FindObject(candidate)) continue;
        if (std::find(given.begin(), given.end(), candidate) != given.end()) continue;
        return candidate;
    }
    return "object";
}

int32_t TopZ(const Layer& layer) {
    int32_t top = -1;
    for (const CanvasObject& o : layer.objects) top = std::max(top, o.z);
    return top;
}

// The message when what was copied cannot be put on the clipboard, for
// this program or for another one.
constexpr const char* kCopyFailed =
    "The copy could not be put on the clipboard: there is not enough memory, or a picture's file was changed by "
    "another program.";

// Offers copies of objects (one, or several as a set); false when the
// clipboard cannot take them. The copies share their pictures and masks, so
// this costs little here; the payload (tens of megabytes for a camera's
// picture) is written on a worker. Beside it, other programs are offered the
// picture the objects make as drawn (`picture`, null when there is none to
// offer): made only when one of them asks for it.
bool OfferToClipboard(CQuillfenEditorDoc& doc, std::vector<CanvasObject> objects, bool asSet,
                      std::shared_ptr<CopiedPicture> picture) {
    OwnClipboardCopy copy;
    // Pictures whose bytes are still in a file are copied from it, or from
    // the pictures held where the file no longer gives them: the user is
    // told of such a file once the payload is made.
    std::vector<EncodedBytes> inSource;
    for (const CanvasObject& o : objects) CollectSourcePictures(o, inSource);
    std::vector<ClipboardFormatPayload> also;
    if (picture) {
        auto make = [picture](std::vector<uint8_t>& out) { return DrawCopiedPicture(*picture, out); };
        auto landed = [&doc](bool made) {
            if (made) return;
            // Said once the reader's request is answered, not inside it.
            auto say = [&doc] {
                if (Prompts* prompts = doc.GetPrompts()) prompts->Warn(kCopyFailed);
            };
            if (!BackgroundWork::Get().Post(say)) say();
        };
        also.push_back({kPngClipFormat, ClipboardPayload::WhenAsked(std::move(make), std::move(landed))});
    }
    const bool ok = copy.Offer(*doc.clipboard, std::move(objects), asSet, [&doc, inSource](bool made) {
        SayChangedSourceFiles(doc.GetPrompts(), UnreadableSources(inSource));
        if (made || !doc.ownClipboardCopy.HeldBy(*doc.clipboard)) return;
        // Nothing half made stays offered to other programs.
        doc.clipboard->Empty();
        doc.ownClipboardCopy.Forget();
        if (Prompts* prompts = doc.GetPrompts()) prompts->Warn(kCopyFailed);
    }, std::move(also));
    if (!ok) return false;
    doc.ownClipboardCopy = std::move(copy);
    return true;
}

}  // namespace

// --- Copy ---

bool ClipboardCommands::RenderSelectionPng(const CanvasObject& source, const SelectionMask& mask,
                                           CanvasObject& out) {
    if (source.kind != kObjectBitmap || !mask.HasSelection()) return false;

    // Source pixels, pixel (x, y) at canvas (x, y).
    const uint8_t* pixels = nullptr;
    int srcW = 0, srcH = 0;
    int64_t stride = 0;
    bool premultiplied = false;
    BitmapPtr decoded;
    DocumentEditSession* session = doc_.paintSession;
    if (session && session->IsActive() && session->PaintedObjectId() == source.id) {
        DocumentEditSession::WorkingSurface surface;
        if (!session->GetWorkingSurface(surface)) return false;
        if (surface.width <= 0 || surface.height <= 0 || surface.stride < int64_t(surface.width) * 4 ||
            !surface.pixels)
            return false;
        pixels = surface.pixels;
        srcW = surface.width;
        srcH = surface.height;
        stride = surface.stride;
        premultiplied = surface.premultiplied;
    } else {
        if (source.parts.empty() || source.parts.front().encoded.empty()) return false;
        // The picture already decoded, else a decode that reads bytes still in
        // the project file piece by piece and keeps none of them.
        const EncodedBytes& encoded = source.parts.front().encoded;
        decoded = encoded.WaitPicture();
        if (!decoded) decoded = encoded.Decode(nullptr);
        if (!decoded || decoded->Width() <= 0 || decoded->Height() <= 0) return false;
        // Only an object lying unscaled at the canvas origin maps its pixels
        // one to one onto the selection.
        if (source.rotation != 0 || source.x != 0 || source.y != 0) return false;
        if (!(source.width >= 0 && source.width < 2147483648.0f && source.height >= 0 &&
              source.height < 2147483648.0f))
            return false;
        if (int64_t(source.width) != decoded->Width() || int64_t(source.height) != decoded->Height()) return false;
        pixels = decoded->Data();
        srcW = decoded->Width();
        srcH = decoded->Height();
        stride = decoded->Stride();
    }

    int left = 0, top = 0, bw = 0, bh = 0;
    if (!mask.GetBounds(left, top, bw, bh)) return false;
    const int x0 = std::max(left, 0), y0 = std::max(top, 0);
    const int x1 = int(std::min<int64_t>(int64_t(left) + bw, srcW));
    const int y1 = int(std::min<int64_t>(int64_t(top) + bh, srcH));
    if (x1 <= x0 || y1 <= y0) return false;
    const int W = x1 - x0, H = y1 - y0;

    std::vector<uint8_t> coverage(size_t(W) * size_t(H));
    mask.ReadRect(x0, y0, W, H, coverage.data());

    // Straight alpha out: colour un-premultiplied when the source is
    // premultiplied, alpha weighted by the coverage.
    BitmapPtr region = Bitmap::Create(W, H);
    if (!region) return false;
    // Rows are shared out over the cores: a selection may span a camera's
    // whole picture, and this runs while the user waits for the copy.
    int minX = W, minY = H, maxX = -1, maxY = -1;
    const uint8_t* const coverageData = coverage.data();
    std::tie(minX, minY, maxX, maxY) = ParallelReduce(
        0, H, Split::Dynamic(16, int64_t(W) * H > 65536), std::tuple{minX, minY, maxX, maxY},
        [&](int i, auto& part) {
        auto& [minX, minY, maxX, maxY] = part;
        const uint8_t* src = pixels + (int64_t(y0) + i) * stride + int64_t(x0) * 4;
        const uint8_t* cov = coverageData + size_t(i) * size_t(W);
        uint8_t* dst = region->Row(i);
        int rowMin = W, rowMax = -1;
        for (int j = 0; j < W; ++j) {
            const uint32_t A = src[j * 4 + 3];
            const uint32_t alpha = (cov[j] * A + 127) / 255;
            if (alpha == 0) continue;
            for (int k = 0; k < 3; ++k) {
                const uint32_t v = src[j * 4 + k];
                dst[j * 4 + k] = premultiplied ? uint8_t(std::min<uint32_t>((v * 255 + A / 2) / A, 255)) : uint8_t(v);
            }
            dst[j * 4 + 3] = uint8_t(alpha);
            rowMin = std::min(rowMin, j);
            rowMax = j;
        }
        if (rowMax < 0) return;
        minX = std::min(minX, rowMin);
        maxX = std::max(maxX, rowMax);
        minY = std::min(minY, i);
        maxY = std::max(maxY, i);
    }, JoinMinMax<2>());
    if (maxX < 0) return false;

    const int cw = maxX - minX + 1, ch = maxY - minY + 1;
    BitmapPtr cropped = region;
    if (cw != W || ch != H) {
        cropped = Bitmap::Create(cw, ch);
        if (!cropped) return false;
        for (int i = 0; i < ch; ++i)
            std::memcpy(cropped->Row(i), region->Row(minY + i) + size_t(minX) * 4, size_t(cw) * 4);
    }
    // The PNG is made on a worker (the clipboard's payload waits for it):
    // a large selection takes seconds to encode.
    EncodedBytes png = EncodedBytes::Later(std::move(cropped), SaveImageToPngBytes, "Copying…");
    if (png.empty()) return false;

    CanvasObject object;
    object.kind = kObjectBitmap;
    object.name = source.name;
    object.x = std::round(float(x0 + minX));
    object.y = std::round(float(y0 + minY));
    object.width = WholeSize(float(cw));
    object.height = WholeSize(float(ch));
    object.rotation = 0;
    object.opacity = source.opacity;
    object.blendMode = source.blendMode;
    object.clipToLayerBelow = source.clipToLayerBelow;
    object.photoBash = source.photoBash;
    object.visible = true;
    ImagePart part;
    part.id = "image_1";
    part.name = object.name;
    part.source = object.name;
    part.encoded = std::move(png);
    part.pixelWidth = float(cw);
    part.pixelHeight = float(ch);
    part.displayWidth = float(cw);
    part.displayHeight = float(ch);
    object.parts.push_back(std::move(part));
    out = std::move(object);
    return true;
}

bool ClipboardCommands::CopySelectionToClipboard() {
    if (!doc_.clipboard) return false;
    CanvasDocument& scene = doc_.SceneInUse();
    if (scene.selectedIds.empty()) return false;

    const DocumentEditSession* paintSession = doc_.paintSession;
    const bool maskSession = paintSession && paintSession->IsActive() && paintSession->EditsMask();
    if (scene.selectedIds.size() == 1 && scene.selectionMask && scene.selectionMask->HasSelection() &&
        !maskSession) {
        const CanvasObject* source = scene.FindObject(scene.primarySelectedId);
        CanvasObject pixels;
        if (source && source->kind == kObjectBitmap && RenderSelectionPng(*source, *scene.selectionMask, pixels)) {
            std::shared_ptr<CopiedPicture> picture = CopiedPictureOf(std::vector<CanvasObject>{pixels});
            if (OfferToClipboard(doc_, {std::move(pixels)}, false, std::move(picture))) return true;
        }
    }

    // Whole objects are copied from the model: what is painted goes into it first.
    if (!doc_.CommitPaintSession()) return false;
    std::vector<CanvasObject> copies;
    for (const std::string& id : scene.selectedIds)
        if (const CanvasObject* o = scene.FindObject(id)) copies.push_back(*o);
    if (copies.empty()) return false;
    const bool asSet = copies.size() > 1;
    return OfferToClipboard(doc_, std::move(copies), asSet, CopiedPictureOf(scene, scene.selectedIds));
}

bool ClipboardCommands::CanCopySelection() const { return !doc_.SceneInUse().selectedIds.empty(); }

// --- Paste ---

// The active layer of the scene in use can take pasted objects.
bool ClipboardCommands::PasteTargetOpen() const {
    const CanvasDocument& scene = doc_.SceneInUse();
    if (scene.activeLayerId.empty()) return false;
    for (const Layer& l : scene.layers)
        if (l.id == scene.activeLayerId) return !l.locked;
    return false;
}

bool ClipboardCommands::CanPasteFromClipboard() const {
    const IClipboard* clipboard = doc_.clipboard;
    if (!PasteTargetOpen() || !clipboard) return false;
    for (const char* format : {kCanvasObjectSetClipFormat, kCanvasObjectClipFormat, kUriListClipFormat})
        if (clipboard->HasFormat(format)) return true;
    // A picture that cannot be pasted still enables Paste, to say why.
    return ClipboardOffersPicture(*clipboard);
}

// A paste of another program's content: the next of kPasteFormats to try,
// the first refusal of a picture file met so far, and what came of it once
// known.
struct DocumentJobs::OfferedPaste {
    size_t next = 0;
    std::string refusal;
    bool moveTool = false;
    enum Outcome { Pending, Pasted, NotPasted } outcome = Pending;
};

bool ClipboardCommands::PasteFromClipboard(bool moveTool) {
    if (!CanPasteFromClipboard()) return false;

    // What this editor copied and the clipboard still holds comes from
    // memory, as it would be read from the clipboard's bytes.
    OwnClipboardCopy& ownClipboardCopy = doc_.ownClipboardCopy;
    DocumentJobs& jobs = DocumentJobs::Of(doc_);
    if (ownClipboardCopy.HeldBy(*doc_.clipboard)) {
        if (!ownClipboardCopy.Ready()) {
            jobs.PasteWhenReady(ownClipboardCopy, moveTool);
            return true;
        }
        ClipboardPaste content;
        if (ownClipboardCopy.Records(content.objects, content.asSet)) return jobs.LandPaste(content, moveTool);
    }
    ownClipboardCopy.Forget();
    return jobs.PasteFromOtherProgram(moveTool);
}

// --- The paste's jobs and its landing (DocumentJobs) ---

void DocumentJobs::PasteWhenReady(const OwnClipboardCopy& ownClipboardCopy, bool moveTool) {
    // The copy is still being written on a worker: the paste lands
    // when it is. Whatever could act on the scene meanwhile (a
    // command, a key, a press on the canvas, Save) first completes
    // the jobs under the selection prefix, so the paste lands in
    // the order it was asked for.
    const OwnClipboardCopy copy = ownClipboardCopy;
    static uint64_t pastes = 0;
    BackgroundWork::Get().Submit(
        JobKey{JobKind::Paste, nullptr, {}, ++pastes}, [copy](const CancelFlag&) { copy.WaitReady(); },
        [this, copy, moveTool](JobOutcome outcome) {
            ClipboardPaste content;
            // Ours is pasted even when another program has put
            // something else on the clipboard since Paste was asked for.
            if (outcome == JobOutcome::Current && copy.Records(content.objects, content.asSet)) LandPaste(content, moveTool);
        },
        "Pasting…");
}

bool DocumentJobs::PasteFromOtherProgram(bool moveTool) {
    auto paste = std::make_shared<OfferedPaste>();
    paste->moveTool = moveTool;
    // Where only the program holding the content can say what it offers, the
    // question goes with the bytes to a worker: one that has hung keeps the
    // paste waiting, never the interface.
    if (std::shared_ptr<ClipboardTransfer> transfer = doc_.clipboard->BeginTransfer())
        PasteTransferred(paste, std::move(transfer));
    else
        PasteOffered(paste);
    return paste->outcome != OfferedPaste::NotPasted;
}

void DocumentJobs::PasteTransferred(const std::shared_ptr<OfferedPaste>& paste,
                                    std::shared_ptr<ClipboardTransfer> transfer) {
    auto read = std::make_shared<ClipboardPaste>();
    auto readOk = std::make_shared<bool>(false);
    static uint64_t transfers = 0;
    BackgroundWork::Get().Submit(
        JobKey{JobKind::Paste, nullptr, "transfer", ++transfers},
        [transfer = std::move(transfer), read, readOk](const CancelFlag& cancel) mutable {
            if (!cancel.Cancelled()) *readOk = ReadTransferredPaste(*transfer, &cancel, *read);
            // The transfer's connection is let go here rather than on the interface thread.
            transfer.reset();
        },
        [this, paste, read, readOk](JobOutcome outcome) {
            if (outcome != JobOutcome::Current) {
                paste->outcome = OfferedPaste::NotPasted;
                return;
            }
            if (*readOk) {
                paste->outcome = LandPaste(*read, paste->moveTool) ? OfferedPaste::Pasted : OfferedPaste::NotPasted;
                return;
            }
            // A picture the clipboard holds decoded, as the formats read on
            // the interface thread fall through to.
            if (PasteDecodedPicture(*paste)) return;
            paste->outcome = OfferedPaste::NotPasted;
            if (!read->refusal.empty())
                if (Prompts* prompts = GetPrompts()) prompts->Warn(read->refusal);
        },
        "Pasting…");
}

void DocumentJobs::PasteOffered(const std::shared_ptr<OfferedPaste>& paste) {
    IClipboard* clipboard = doc_.clipboard;
    constexpr size_t kFormats = std::size(kPasteFormats);
    for (; paste->next < kFormats; ++paste->next) {
        const std::string format = kPasteFormats[paste->next];
        // The bytes are fetched here, on the interface thread; their parse
        // or decode, tens to hundreds of milliseconds for a camera's
        // picture, runs on a worker.
        ClipboardBytes bytes;
        std::string empty;
        if (!ReadClipboardShared(*clipboard, format, bytes, &empty)) {
            if (paste->refusal.empty()) paste->refusal = empty;
            continue;
        }
        ++paste->next;
        auto read = std::make_shared<ClipboardPaste>();
        auto readOk = std::make_shared<bool>(false);
        static uint64_t reads = 0;
        BackgroundWork::Get().Submit(
            JobKey{JobKind::Paste, nullptr, "offered", ++reads},
            [format, bytes = std::move(bytes), read, readOk](const CancelFlag& cancel) mutable {
                if (!cancel.Cancelled()) *readOk = ReadPasteFormat(format, bytes.data, bytes.size, *read);
                // The clipboard's buffer is let go here rather than on the interface thread.
                bytes = {};
            },
            [this, paste, read, readOk](JobOutcome outcome) {
                if (outcome != JobOutcome::Current) {
                    paste->outcome = OfferedPaste::NotPasted;
                    return;
                }
                if (*readOk) {
                    paste->outcome = LandPaste(*read, paste->moveTool) ? OfferedPaste::Pasted : OfferedPaste::NotPasted;
                    return;
                }
                if (paste->refusal.empty()) paste->refusal = read->refusal;
                // The next format the clipboard offers, as a paste always
                // fell through to it.
                PasteOffered(paste);
            },
            "Pasting…");
        return;
    }

    // Nothing pastable in those formats: a picture the clipboard holds decoded,
    // else say why nothing was pasted.
    if (PasteDecodedPicture(*paste)) return;
    paste->outcome = OfferedPaste::NotPasted;
    const std::string why = PasteRefusal(*clipboard, paste->refusal);
    if (!why.empty())
        if (Prompts* prompts = GetPrompts()) prompts->Warn(why);
}

bool DocumentJobs::PasteDecodedPicture(OfferedPaste& paste) {
    ClipboardPaste content;
    if (!ReadClipboardBitmapAsPng(*doc_.clipboard, content.picture, content.width, content.height)) return false;
    paste.outcome = LandPaste(content, paste.moveTool) ? OfferedPaste::Pasted : OfferedPaste::NotPasted;
    return true;
}

bool DocumentJobs::LandPaste(ClipboardPaste& content, bool moveTool) {
    // A paste that waited for its content lands where the scene can still
    // take it (a command meanwhile may have locked the layer).
    if (!ClipboardCommands(doc_).PasteTargetOpen()) return false;
    // Files copied in a file manager are imported as File > Import Image
    // imports them (read on a worker, each its own undo step).
    if (!content.files.empty()) {
        ImportInOrder(content.files);
        return true;
    }
    // The views catch up once, with the Move tool: a painting tool would
    // otherwise open a paint session on the pasted object only to close it.
    CQuillfenEditorDoc::ViewUpdateHold hold(doc_);
    const bool pasted = !content.objects.empty()
                            ? ClipboardCommands(doc_).PasteObjects(std::move(content.objects), content.asSet)
                            : doc_.InsertFlattenedBitmap(std::move(content.picture), content.width, content.height,
                                                         kClipboardImageName, std::move(content.decoded));
    if (pasted && moveTool) doc_.SetActiveTool(kToolMove);
    return pasted;
}

bool ClipboardCommands::PasteObjects(std::vector<CanvasObject> set, bool asSet) {
    if (set.empty()) return false;
    CanvasDocument& scene = doc_.SceneInUse();
    const bool inPoseEditor = &scene == &doc_.poseScene;
    if (asSet) {
        Layer* layer = scene.activeLayerId.empty() ? nullptr : scene.FindLayer(scene.activeLayerId);
        if (!layer || layer->locked) return false;
        const std::string layerId = layer->id;
        return doc_.RecordEdit(kUndoObjectsAdded, [&](UndoStep& step) {
            scene.ClearSelection();

            std::vector<std::string> given;
            for (CanvasObject& o : set) {
                o.id = FreshObjectId(scene, given);
                given.push_back(o.id);
                o.name = doc_.MakeCopyName(o.name);
                if (inPoseEditor) PreparePastedObject(o, scene);
                // A pasted object has a fresh id, so no joint link names its
                // bones and renaming them leaves no link behind.
                BoneList::NormalizeIds(o.bones);
                o.x = std::round(o.x);
                o.y = std::round(o.y);
                o.width = WholeSize(o.width);
                o.height = WholeSize(o.height);
            }

            float minX = set[0].x, minY = set[0].y;
            float maxX = set[0].x + set[0].width, maxY = set[0].y + set[0].height;
            for (const CanvasObject& o : set) {
                minX = std::min(minX, o.x);
                minY = std::min(minY, o.y);
                maxX = std::max(maxX, o.x + o.width);
                maxY = std::max(maxY, o.y + o.height);
            }
            if (minX < 0 || minY < 0 || maxX > scene.width || maxY > scene.height) {
                const float dx = (scene.width - (maxX - minX)) * 0.5f - minX;
                const float dy = (scene.height - (maxY - minY)) * 0.5f - minY;
                for (CanvasObject& o : set) {
                    o.x += dx;
                    o.y += dy;
                }
            }

            for (CanvasObject& o : set) {
                if (inPoseEditor) {
                    o.opacity = 1.0f;
                    o.blendMode = 0;
                    o.clipToLayerBelow = false;
                }
                o.InvalidateCaches();
                // On top of the layer, in paste order: a stored z from the
                // source scene would scatter the pasted objects through the layer.
                if (Layer* target = scene.FindLayer(layerId)) o.z = TopZ(*target) + 1;
                Layer key;
                key.id = layerId;
                if (!scene.AddObjectToLayer(key, o)) continue;
                if (const CanvasObject* added = scene.FindObject(o.id)) step.objectEntries.push_back({layerId, *added});
                scene.AddToSelection(o.id);
            }
            return !step.objectEntries.empty();
        });
    }

    {
        CanvasObject object = std::move(set.front());
        object.id = doc_.MakeUniqueObjectId();
        object.name = doc_.MakeCopyName(object.name);
        if (inPoseEditor) PreparePastedObject(object, scene);
        BoneList::NormalizeIds(object.bones);
        if (object.x < 0 || object.y < 0 || object.x + object.width > scene.width ||
            object.y + object.height > scene.height) {
            object.x = std::round((scene.width - object.width) * 0.5f);
            object.y = std::round((scene.height - object.height) * 0.5f);
            object.width = WholeSize(object.width);
            object.height = WholeSize(object.height);
        }
        if (inPoseEditor) {
            object.opacity = 1.0f;
            object.blendMode = 0;
            object.clipToLayerBelow = false;
        }
        object.InvalidateCaches();
        return doc_.InsertObject(std::move(object));
    }
}

// --- Command handlers ---

void ClipboardCommands::OnEditCopy() { CopySelectionToClipboard(); }

void ClipboardCommands::OnEditCut() {
    DeleteCommands deleting(doc_);
    if (!deleting.GetSelectionState()) return;
    if (CopySelectionToClipboard()) deleting.DeleteSelectedObjects();
}

void ClipboardCommands::OnEditPaste() { PasteFromClipboard(true); }
