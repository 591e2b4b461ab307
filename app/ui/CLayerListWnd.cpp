/*
 * Draws the layer list panel and turns its mouse and key input into document changes. View() takes
 * a LayerListView snapshot of the document, scroll offset and size; LayoutLayerList turns it into
 * boxes that DrawContent paints as layer headers, object rows, mask rows and the canvas row, and
 * HitTest gives the row under a point for the input handlers. A press on an object row only arms:
 * the button-up turns it into a click through ClickRow, or, after a move past 4 pixels, into a
 * move to the drop target under the mouse. Thumbnails come from an active edit session painting
 * the object, else are requested with RepaintLater as the callback; ShownState hashes what the
 * picture depends on and gives 0 while it may not be final.
 */
#include "app/ui/CLayerListWnd.h"

#include "app/IconShapes.h"
#include "app/LayerListThumbnails.h"
#include "platform/DeviceScale.h"
#include "document/CQuillfenEditorDoc.h"
#include "document/DeleteCommands.h"
#include "document/PaintSessionProvider.h"
#include "platform/Profile.h"
#include "platform/qt/IconImage.h"
#include "platform/qt/ShellFonts.h"

#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {
// The colour values in this file carry alpha in the top byte, the layout QColor::fromRgba takes.
QColor C(uint32_t argb) { return QColor::fromRgba(argb); }
QRect Q(const RectI& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

// The 14-pixel arrow of the active layer, drawn at the screen's resolution.
QImage ActiveLayerGlyph(qreal ratio) {
    // The glyph is rasterised at 14 logical pixels times the ratio and tagged with the ratio, so
    // it draws 14 logical pixels wide but sharp.
    const int side = DevicePixels(14, ratio);
    QImage glyph = ToQImage(RasterizePolygonMask(BuiltInIcon("arrow"), side, side, 0x5B9DDC));
    glyph.setDevicePixelRatio(SaneRatio(ratio));
    return glyph;
}

// Gives the document's paint session only while it is active and paints this very object; a null
// document or another object gives null.
DocumentEditSession* ActiveSession(CQuillfenEditorDoc* doc, const std::string& objectId) {
    DocumentEditSession* s = doc ? doc->paintSession : nullptr;
    return s && s->IsActive() && s->PaintedObjectId() == objectId ? s : nullptr;
}

// A 5-pixel-radius dot with a thin dark outline, in onColor when on and a fixed grey otherwise.
void Dot(QPainter& p, QPointF c, bool on, uint32_t onColor) {
    p.setPen(QPen(C(0xFF101319), 1));
    p.setBrush(C(on ? onColor : 0xFF404754));
    p.drawEllipse(c, 5, 5);
}

void RoundRect(QPainter& p, const QRectF& r, double radius, const QColor& fill) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, fill);
}

// Folds values into a 64-bit FNV-1a hash.
struct StateHash {
    uint64_t h = 1469598103934665603ull;
    void Bytes(const void* data, size_t n) {
        const auto* b = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
    // Any other type is hashed by its raw bytes, so a pointer adds its address and a double its
    // bit pattern, not the data behind them.
    template <typename T>
    void Add(const T& v) {
        Bytes(&v, sizeof v);
    }
    // The length goes in before the characters, so "ab" then "c" hashes differently from "a" then
    // "bc".
    void Add(const std::string& s) {
        Add(s.size());
        Bytes(s.data(), s.size());
    }
};

QFont ListFont() {
    QFont f = UiFont(11);
    return f;
}

}  // namespace

// Sources are tried in order: the session's reduced picture (only when it edits the mask and the
// canvas size is positive), then its working surface, then the mask buffer; with none of them the
// result is a null image.
QImage SessionMaskImage(const DocumentEditSession& session, const CanvasObject& o, int side, int canvasWidth,
                        int canvasHeight) {
    // The grey of a session that edits the mask as a picture (its surface's
    // red channel), else the mask buffer the mask tools paint into.
    // The grey is read from the session's reduced picture of the object
    // where it keeps one: a session holding its canvas-sized surface back
    // would have to make it whole for a thumbnail.
    DocumentEditSession::WorkingSurface surface;
    DocumentEditSession::MaskBuffer buffer;
    const BitmapPtr reduced =
        session.EditsMask() && canvasWidth > 0 && canvasHeight > 0 ? session.ShownObjectPicture() : nullptr;
    const bool grey = session.EditsMask() && (reduced || (session.GetShownSurface(surface) && surface.pixels));
    if (!grey && !session.GetShownMaskBuffer(buffer)) return {};
    const int cw = reduced ? canvasWidth : grey ? surface.width : buffer.width;
    const int ch = reduced ? canvasHeight : grey ? surface.height : buffer.height;
    // Non-finite geometry gives a null image before any floor, round or cast is done on it.
    if (!std::isfinite(o.x) || !std::isfinite(o.y) || !std::isfinite(o.width) || !std::isfinite(o.height)) return {};
    // The object's box is snapped to whole pixels, at least 1×1; a box wholly outside the source
    // gives a null image.
    const double x0 = std::floor(o.x), y0 = std::floor(o.y);
    const double n = std::max(1.0, std::round(double(o.width))), m = std::max(1.0, std::round(double(o.height)));
    if (x0 >= cw || y0 >= ch || x0 + n <= 0 || y0 + m <= 0) return {};
    // Sampled straight at the size it is shown at: no object-sized copy.
    const double scale = std::min(side / n, side / m);
    const int tw = std::max(1, int(std::lround(n * scale))), th = std::max(1, int(std::lround(m * scale)));
    QImage out(tw, th, QImage::Format_ARGB32);
    for (int ty = 0; ty < th; ++ty) {
        QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(ty));
        // Each thumbnail pixel reads the source pixel under its centre: with n 200 and tw 48, tx 0
        // reads column x0 + 2.
        const double sy = y0 + std::floor((ty + 0.5) * m / th);
        for (int tx = 0; tx < tw; ++tx) {
            const double sx = x0 + std::floor((tx + 0.5) * n / tw);
            // Parts of the box outside the source show as 255.
            int v = 255;
            if (sx >= 0 && sy >= 0 && sx < cw && sy < ch) {
                const int64_t px = int64_t(sx), py = int64_t(sy);
                if (reduced) {
                    // The reduced picture covers the object's box.
                    const int rx = std::min(reduced->Width() - 1, int((sx - x0) * reduced->Width() / n));
                    const int ry = std::min(reduced->Height() - 1, int((sy - y0) * reduced->Height() / m));
                    // Bits 16 to 23 of the 32-bit pixel are taken as the grey.
                    v = int(reduced->Row32(std::max(0, ry))[std::max(0, rx)] >> 16) & 0xFF;
                } else {
                    // Byte 2 of each 4-byte surface pixel is read; the mask buffer holds one byte
                    // per pixel, cw bytes per row.
                    v = grey ? surface.pixels[py * surface.stride + px * 4 + 2] : buffer.bytes[py * int64_t(cw) + px];
                }
            }
            row[tx] = qRgb(v, v, v);
        }
    }
    return out;
}

QImage HiddenMaskImage(const QImage& mask, QSize size) {
    // Made at the size it is shown at: the cached thumbnail can be as large
    // as the object.
    QImage out = mask.scaled(size.expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb c = row[x];
            // A grey of 100 becomes (300 + 1) / 2 = 150, and white's 383 is capped at 255; alpha
            // is kept.
            const int v = std::min(255, (qRed(c) + qGreen(c) + qBlue(c) + 1) / 2);
            row[x] = qRgba(v, v, v, qAlpha(c));
        }
    }
    return out;
}

CLayerListWnd::CLayerListWnd(QWidget* parent) : CDocumentListWnd(parent, 1002, kRepaintTimer) {
    setObjectName("Layer List");
    // Mouse tracking delivers moves with no button held, so mousePoint_ follows the mouse between
    // presses.
    setMouseTracking(true);
}

// False without a document, host or profile; otherwise the stored LayerListCompact setting, 0 by
// default.
bool CLayerListWnd::Compact() const {
    CQuillfenEditorDoc* doc = Document();
    Profile* profile = doc && doc->Host() ? doc->Host()->GetProfile() : nullptr;
    return profile && profile->GetAppDword("Settings", "LayerListCompact", 0) != 0;
}

LayerListView CLayerListWnd::View() const {
    LayerListView v;
    CQuillfenEditorDoc* doc = Document();
    v.scene = doc ? &doc->mainScene : nullptr;
    // expanded points at this window's map, so the view stays valid only while the window lives
    // and the map is unchanged.
    v.expanded = &expanded_;
    v.compact = Compact();
    v.scroll = scroll_;
    v.width = width();
    v.height = height();
    // A mask row is also shown while an active session on this object reports EditsMask or
    // PaintedMask, before the object has a usable mask of its own.
    v.hasMaskRow = [doc](const CanvasObject& o) {
        if (o.HasUsableMask()) return true;
        DocumentEditSession* s = ActiveSession(doc, o.id);
        return s && (s->EditsMask() || s->PaintedMask());
    };
    return v;
}

int CLayerListWnd::ClampScroll(int offset) const { return View().ClampScroll(offset); }

void CLayerListWnd::ClickRow(const LayerListRow& row, bool toggle) {
    CQuillfenEditorDoc* doc = Document();
    // Without a document it only clamps the scroll and repaints.
    if (!doc) {
        ClampAndRepaint();
        return;
    }
    CanvasDocument& scene = doc->mainScene;
    auto layerOf = [&scene](const std::string& id) -> Layer* {
        for (Layer& l : scene.layers)
            if (l.id == id) return &l;
        return nullptr;
    };
    switch (row.kind) {
    case kRowLayerHeader:
        scene.SetActiveLayer(row.layerId);
        doc->UpdateAllViews();
        break;
    case kRowExpander: {
        auto it = expanded_.find(row.layerId);
        // A layer missing from the map counts as expanded, so the first toggle stores false and
        // collapses it.
        expanded_[row.layerId] = !(it == expanded_.end() || it->second);
        break;
    }
    case kRowLayerVisible:
        if (Layer* l = layerOf(row.layerId)) doc->SetLayerVisible(l->id, !l->visible);
        break;
    case kRowLayerLock:
        if (Layer* l = layerOf(row.layerId)) doc->SetLayerLocked(l->id, !l->locked);
        break;
    case kRowObjectVisible:
    case kRowObjectLock:
    case kRowObject:
    case kRowMask: {
        // Object-side rows look the object up again by id and do nothing if it is gone; they
        // repaint with update() and return without clamping the scroll.
        CanvasObject* o = scene.FindObject(row.objectId);
        if (!o) break;
        if (row.kind == kRowObjectVisible) doc->SetObjectVisible(o->id, !o->visible);
        else if (row.kind == kRowObjectLock) doc->SetObjectLocked(o->id, !o->locked);
        else if (row.kind == kRowObject) {
            if (toggle) scene.ToggleSelection(row.objectId);
            else scene.SelectObject(row.objectId);
            doc->UpdateAllViews();
        } else {
            scene.SelectObject(row.objectId);
            scene.selectedMaskObjectId = row.objectId;
            // Choosing a mask row switches the eraser and the two mask tools to the paint brush;
            // any other tool stays.
            if (doc->activeTool == kToolEraser || doc->activeTool == kToolPaintMask || doc->activeTool == kToolEraseMask)
                doc->SetActiveTool(kToolPaintBrush);
            doc->UpdateAllViews();
        }
        update();
        return;
    }
    // The new colour goes through SetCanvasColor and the method returns without a repaint of its
    // own.
    case kRowCanvasDot: doc->SetCanvasColor(ToggleCanvasTransparency(scene.canvasColour)); return;
    case kRowCanvas:
        scene.ClearSelection();
        doc->UpdateAllViews();
        break;
    default: break;
    }
    ClampAndRepaint();
}

void CLayerListWnd::OnLButtonDown(unsigned, QPoint p) {
    setFocus(Qt::MouseFocusReason);
    const LayerListRow row = HitTest(p);
    // A press on the scroll strip starts a thumb drag from the current offset; a press on an
    // object row only arms a click or drag, with the mouse captured so the button-up arrives here.
    if (row.kind == kRowScrollStrip) {
        scrollDragging_ = true;
        scrollDragStartY_ = p.y();
        scrollDragStartOffset_ = scroll_;
        SetCapture();
    } else if (row.kind == kRowObject) {
        rowPressed_ = true;
        rowDragging_ = false;
        pressPoint_ = mousePoint_ = p;
        dragObjectId_ = row.objectId;
        dragLayerId_ = row.layerId;
        SetCapture();
    } else {
        ClickRow(row);
    }
}

void CLayerListWnd::OnMouseMove(unsigned flags, QPoint p) {
    mousePoint_ = p;
    const bool left = flags & MK_LBUTTON;
    if (scrollDragging_ && left) {
        scroll_ = LayerListThumbDragOffset(View(), scrollDragStartY_, scrollDragStartOffset_, p.y());
        update();
    } else if (rowPressed_ && left) {
        const QPoint d = p - pressPoint_;
        // The row becomes a drag once the mouse is more than 4 pixels from the press: a move of
        // (3, 3) gives 18 and starts it, (2, 3) gives 13 and does not.
        if (d.x() * d.x() + d.y() * d.y() > 16) rowDragging_ = true;
        update();
    } else if (rowDragging_) {
        update();
    }
}

void CLayerListWnd::ResetRowDrag() {
    // The flags are cleared before the capture is released, so a capture-changed call this causes
    // finds nothing pending.
    rowPressed_ = rowDragging_ = false;
    dragObjectId_.clear();
    dragLayerId_.clear();
    ReleaseCapture();
    update();
}

void CLayerListWnd::OnLButtonUp(unsigned flags, QPoint p) {
    if (scrollDragging_) {
        scrollDragging_ = false;
        ReleaseCapture();
        return;
    }
    if (rowPressed_ && !rowDragging_) {
        // The armed ids are copied into a row before ResetRowDrag clears them.
        LayerListRow row;
        row.kind = kRowObject;
        row.layerId = dragLayerId_;
        row.objectId = dragObjectId_;
        ResetRowDrag();
        // Ctrl as the click carried it, not as the keyboard is when it is handled.
        ClickRow(row, (flags & MK_CONTROL) != 0);
        return;
    }
    if (rowDragging_) {
        const std::string objectId = dragObjectId_;
        const LayerListDropTarget t = DropTargetAt(View(), p.y());
        ResetRowDrag();
        // Only a valid drop target moves the object; a drop elsewhere just ends the drag.
        if (CQuillfenEditorDoc* doc = Document(); doc && t.valid) doc->MoveObjectToLayer(objectId, t.layerId, t.position);
        ClampAndRepaint();
    }
}

void CLayerListWnd::OnCaptureChanged() {
    // A drag whose capture is taken away ends where the mouse was last seen.
    if (scrollDragging_) {
        scrollDragging_ = false;
        return;
    }
    // Flags 0 make a pending press end as a plain click without Ctrl, and a drag drop at the last
    // seen point.
    if (rowPressed_ || rowDragging_) OnLButtonUp(0, mousePoint_);
}

void CLayerListWnd::OnLButtonDblClk(unsigned, QPoint p) {
    const LayerListRow row = HitTest(p);
    // Header and expander double-clicks toggle expansion the same way a click on the expander
    // does.
    if (row.kind == kRowLayerHeader || row.kind == kRowExpander) {
        auto it = expanded_.find(row.layerId);
        expanded_[row.layerId] = !(it == expanded_.end() || it->second);
        ClampAndRepaint();
    } else if (row.kind == kRowCanvasDot || row.kind == kRowCanvas) {
        CQuillfenEditorDoc* doc = Document();
        if (!doc || !pickColor) return;
        uint32_t c = doc->mainScene.canvasColour;
        // A canvas whose colour bits are all zero opens the dialog on white; the chosen colour is
        // stored opaque.
        if ((c & 0xFFFFFF) == 0) c = 0xFFFFFFFF;
        const uint32_t shown = c;
        // OK on the colour the dialog opened with changes nothing.
        if (pickColor(c) && (c & 0xFFFFFF) != (shown & 0xFFFFFF)) doc->SetCanvasColor(0xFF000000u | (c & 0xFFFFFF));
    }
}

bool CLayerListWnd::OnMouseWheel(unsigned, int delta, QPoint) {
    // High-resolution wheels send parts of a notch: they add up to whole ones.
    const int notches = wheel_.Add(delta);
    // Each whole notch moves 54 pixels, a positive delta toward the top: two notches up lower the
    // offset by 108.
    scroll_ += -notches * 54;
    ClampAndRepaint();
    return true;
}

void CLayerListWnd::keyPressEvent(QKeyEvent* e) {
    // Delete is taken only when something was deleted; otherwise the key goes on to the base
    // class.
    if (e->key() == Qt::Key_Delete) {
        if (CQuillfenEditorDoc* doc = Document(); doc && DeleteCommands(*doc).DeleteSelected()) {
            update();
            return;
        }
    }
    CWndBase::keyPressEvent(e);
}

std::function<void()> CLayerListWnd::RepaintLater() {
    // The QPointer makes a callback that arrives after the window is gone do nothing.
    QPointer<CLayerListWnd> self(this);
    return [self] {
        if (self) self->update();
    };
}

uint64_t CLayerListWnd::ShownState() const {
    CQuillfenEditorDoc* doc = Document();
    // 0 while a thumbnail was missing at the last paint, during either drag, or while a paint
    // session is active, since then the picture can change without the hashed state changing.
    if (drawnIncomplete_ || rowDragging_ || scrollDragging_ || (doc && doc->paintSession && doc->paintSession->IsActive()))
        return 0;
    StateHash s;
    s.Add(doc);
    s.Add(Compact());
    s.Add(scroll_);
    s.Add(width());
    s.Add(height());
    s.Add(devicePixelRatioF());
    s.Add(hoverObjectId);
    for (const auto& [id, open] : expanded_) {
        s.Add(id);
        s.Add(open);
    }
    if (doc) {
        const CanvasDocument& scene = doc->mainScene;
        s.Add(scene.activeLayerId);
        s.Add(scene.selectedMaskObjectId);
        s.Add(scene.canvasColour);
        for (const std::string& id : scene.selectedIds) s.Add(id);
        for (const Layer& l : scene.layers) {
            s.Add(l.id);
            s.Add(l.name);
            s.Add(l.visible);
            s.Add(l.locked);
            s.Add(l.order);
            for (const CanvasObject& o : l.objects) {
                s.Add(o.id);
                s.Add(o.name);
                s.Add(o.z);
                s.Add(o.visible);
                s.Add(o.locked);
                s.Add(o.clipToLayerBelow);
                s.Add(o.HasUsableMask());
                // Thumbnail caches add their addresses, so a newly made thumbnail changes the hash
                // even when the object data is the same.
                s.Add(o.caches.thumb.get());
                s.Add(o.caches.thumbDimmed.get());
                s.Add(o.caches.maskThumb.get());
                s.Add(o.caches.thumbsValid);
                s.Add(o.caches.maskThumbValid);
            }
        }
    }
    // 0 means "cannot tell".
    return s.h == 0 ? 1 : s.h;
}

namespace {

// A layer's header row: its visible and locked dots, the disclosure
// triangle, its name and the active layer's mark.
void DrawLayerHeaderRow(QPainter& p, const LayerListBox& box, const LayerListView& v, const CanvasDocument& scene,
                        double dpr) {
    const int x = box.box.left, y = box.box.top, w = box.box.Width(), h = box.box.Height();
    const Layer& l = *box.layer;
    // Locked takes precedence over hidden for the header's background.
    p.fillRect(QRect(x, y, w, h), C(l.locked ? 0xFF5C373C : l.visible ? 0xFF2A323F : 0xFF34383E));
    Dot(p, QPointF(x + 10, y + 17), l.visible, 0xFF5B9DDC);
    Dot(p, QPointF(x + 28, y + 17), l.locked, 0xFFDC434A);
    QPainterPath tri;
    // The triangle points down when expanded and right when collapsed.
    if (v.IsExpanded(l.id)) {
        tri.moveTo(x + 51, y + 13), tri.lineTo(x + 61, y + 13), tri.lineTo(x + 56, y + 21);
    } else {
        tri.moveTo(x + 53, y + 11), tri.lineTo(x + 61, y + 17), tri.lineTo(x + 53, y + 23);
    }
    tri.closeSubpath();
    p.fillPath(tri, C(0xFF8B95A4));
    const bool active = l.id == scene.activeLayerId;
    p.setPen(C(l.visible ? 0xFFE2E7EE : 0xFF8B95A4));
    // The name box gives up 18 pixels on the right for the active layer's arrow, drawn at x + w −
    // 22.
    const QRect nameBox(x + 70, y + 8, w - 76 - (active ? 18 : 0), 18);
    p.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(QString::fromStdString(l.name), Qt::ElideRight, nameBox.width()));
    if (active) p.drawImage(QPointF(x + w - 22, y + 10), ActiveLayerGlyph(dpr));
}

// The canvas row: the canvas colour's dot and swatch (a checker when
// transparent).
void DrawCanvasRow(QPainter& p, const LayerListBox& box, uint32_t canvasColour) {
    const int x = box.box.left, y = box.box.top, w = box.box.Width(), h = box.box.Height();
    const uint32_t c = canvasColour;
    // Transparent means alpha 0; otherwise the swatch is drawn opaque from the colour bits alone.
    const bool transparent = (c >> 24) == 0;
    RoundRect(p, QRectF(x, y, w, h), 8, C(transparent ? 0xFF34383E : 0xFF2A323F));
    Dot(p, QPointF(x + 10, y + 17), !transparent, 0xFF5B9DDC);
    const QRectF sw(x + 46, y + 7, 20, 20);
    // A transparent canvas shows a 2×2 checker of 10-pixel squares in the 20-pixel swatch.
    if (transparent) {
        p.fillRect(sw, C(0xFF3C424C));
        p.fillRect(QRectF(sw.x(), sw.y(), 10, 10), C(0xFF5A6170));
        p.fillRect(QRectF(sw.x() + 10, sw.y() + 10, 10, 10), C(0xFF5A6170));
    } else {
        RoundRect(p, sw, 3, C(0xFF000000u | c));
    }
    p.setPen(QPen(C(0xB4586273), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(sw, 3, 3);
    p.setPen(C(transparent ? 0xFF8B95A4 : 0xFFE2E7EE));
    p.drawText(QRect(x + 74, y + 8, std::max(1, w - 78), 18), Qt::AlignLeft | Qt::AlignVCenter, "Canvas");
}

}  // namespace

// The mask's thumbnail fitted into the square box B, greyed and faded when
// the row is hidden, with its border.
void CLayerListWnd::DrawMaskThumbnail(QPainter& p, CQuillfenEditorDoc& doc, CanvasObject& o, const QRect& B,
                                      bool visible) {
    const int S = B.width();
    // The box is filled first, so a missing thumbnail leaves a dark square.
    p.fillRect(B, C(0xFF16181C));
    // While a session paints this object's mask, the thumbnail
    // shows the mask being painted.
    QImage img;
    if (DocumentEditSession* s = ActiveSession(&doc, o.id))
        img = SessionMaskImage(*s, o, DevicePixels(S, devicePixelRatioF()),
                               int(std::lround(doc.mainScene.width)), int(std::lround(doc.mainScene.height)));
    // The incomplete flag is raised whenever the cached mask thumbnail is stale or absent, even
    // when a session image is drawn, so ShownState stays 0.
    if (!o.caches.maskThumbValid || !o.caches.maskThumb) drawnIncomplete_ = true;
    // Without a session image the cached or requested thumbnail is used; the request repaints the
    // window when it lands.
    if (img.isNull())
        if (BitmapPtr m = RequestMaskThumbnail(doc.mainScene, o, DevicePixels(S, devicePixelRatioF()), RepaintLater()))
            img = ToQImage(m);
    if (!img.isNull()) {
        // The image is fitted and centred: a 96×48 image in S = 48 gets f = 0.5 and is drawn
        // 48×24, 12 pixels from the top.
        const double f = std::min(double(S) / std::max(1, img.height()), double(S) / std::max(1, img.width()));
        const QRectF fit(B.x() + (S - img.width() * f) / 2, B.y() + (S - img.height() * f) / 2,
                         img.width() * f, img.height() * f);
        if (!visible) {
            // A hidden row's mask: each channel half the sum of the
            // three (a grey brightened by half), at 0.6 of its alpha.
            img = HiddenMaskImage(img, QSize(int(std::ceil(fit.width() * devicePixelRatioF())),
                                             int(std::ceil(fit.height() * devicePixelRatioF()))));
            p.setOpacity(0.6);
        }
        p.drawImage(fit, img);
        // Opacity is restored whether or not it was lowered, so what follows draws at full
        // strength.
        p.setOpacity(1);
    }
    p.setPen(QPen(C(0xFF586273), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(B).adjusted(0.5, 0.5, -0.5, -0.5));
}

// An object's mask row: the mask's thumbnail (the mask being painted while a
// session paints it), lit when the mask is the one selected.
void CLayerListWnd::DrawMaskRow(QPainter& p, const LayerListBox& box, CQuillfenEditorDoc& doc, bool compact) {
    const int x = box.box.left, y = box.box.top, w = box.box.Width(), h = box.box.Height();
    CanvasObject& o = const_cast<CanvasObject&>(*box.object);
    const Layer& l = *box.layer;
    const bool visible = l.visible && o.visible;
    // An empty selected mask id lights no row, not even one for an object with an empty id.
    const bool lit = !doc.mainScene.selectedMaskObjectId.empty() && doc.mainScene.selectedMaskObjectId == o.id;
    // The fill starts 62 pixels in, leaving the row's left part unpainted.
    p.fillRect(QRect(x + 62, y, std::max(0, w - 62), h), C(lit ? 0xFF446A9E : 0xFF22262E));
    if (lit) {
        p.setPen(QPen(C(0xFFDC3C3C), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(x + 63, y + 1, std::max(0, w - 64), std::max(0, h - 2)));
    }
    // The mask square is 26 pixels in compact rows and 48 otherwise, centred vertically.
    const int S = compact ? 26 : 48;
    DrawMaskThumbnail(p, doc, o, QRect(x + 70, y + (h - S) / 2, S, S), visible);
    p.setPen(C(visible ? 0xFFE2E7EE : 0xFF8B95A4));
    p.drawText(QRect(x + 80 + S, y + (h - 16) / 2, std::max(1, w - 80 - S - 8), 18),
               Qt::AlignLeft | Qt::AlignVCenter, "Mask");
}

void CLayerListWnd::Draw(QPainter& p) { DrawContent(p); }

void CLayerListWnd::DrawContent(QPainter& p) {
    // Reset at the start so the flag reflects only this paint.
    drawnIncomplete_ = false;
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), C(0xFF161A21));
    p.setFont(ListFont());
    CQuillfenEditorDoc* doc = Document();
    if (!doc) {
        p.setFont(UiFont(13));
        p.setPen(C(0xFF8B95A4));
        p.drawText(QRect(14, 14, 180, 24), Qt::AlignLeft | Qt::AlignTop, "No document");
        return;
    }
    const LayerListView v = View();
    const CanvasDocument& scene = doc->mainScene;
    const bool compact = v.compact;
    for (const LayerListBox& box : LayoutLayerList(v)) {
        const int x = box.box.left, y = box.box.top, w = box.box.Width(), h = box.box.Height();
        // Boxes wholly above or below the window are skipped.
        if (box.box.bottom < 0 || y > height()) continue;
        if (box.kind == LayerListBox::Header) {
            DrawLayerHeaderRow(p, box, v, scene, devicePixelRatioF());
        } else if (box.kind == LayerListBox::Object) {
            // The const is cast away because the thumbnail caches on the object are written while
            // drawing.
            CanvasObject& o = const_cast<CanvasObject&>(*box.object);
            const Layer& l = *box.layer;
            const bool selected =
                std::find(scene.selectedIds.begin(), scene.selectedIds.end(), o.id) != scene.selectedIds.end();
            const bool visible = l.visible && o.visible, locked = l.locked || o.locked;
            // Locked, then hidden, then selected decide the row's background.
            p.fillRect(QRect(x + 42, y, std::max(0, w - 42), h),
                       C(locked ? 0xFF5C373C : !visible ? 0xFF34383E : selected ? 0xFF446A9E : 0xFF222833));
            if (!selected && !hoverObjectId.empty() && hoverObjectId == o.id) {
                p.setPen(QPen(C(0xDC5693CF), 1.5));
                p.setBrush(Qt::NoBrush);
                p.drawRect(QRectF(x + 43, y + 1, std::max(0, w - 44), std::max(0, h - 2)));
            }
            Dot(p, QPointF(x + 10, y + h / 2.0), o.visible, 0xFF5B9DDC);
            Dot(p, QPointF(x + 28, y + h / 2.0), o.locked, 0xFFDC434A);
            if (o.clipToLayerBelow) {
                const double X = x + 56, cy = y + h / 2.0;
                QPen pen(C(0xFFE2E7EE), 1.2);
                pen.setCapStyle(Qt::RoundCap);
                p.setPen(pen);
                p.drawLine(QPointF(X - 3.5, cy - 5), QPointF(X, cy - 5));
                p.drawLine(QPointF(X, cy - 5), QPointF(X, cy + 5));
                p.drawLine(QPointF(X, cy + 5), QPointF(X - 2.5, cy + 2.5));
                p.drawLine(QPointF(X, cy + 5), QPointF(X + 2.5, cy + 2.5));
            }
            const int S = compact ? 48 : 90;
            const int L = x + 50 + (o.clipToLayerBelow ? 14 : 0);
            // The 48- or 90-pixel square is centred in a height of 56 or 106: (106 − 90) / 2 = 8
            // from the top.
            const QRect square(L, y + ((compact ? 56 : 106) - S) / 2, S, S);
            p.fillRect(square, C(0xFF12161D));
            ThumbnailSessionSource src;
            // A session that paints this object's picture, not its mask, feeds the thumbnail
            // directly: its reduced picture if it has one, else a non-premultiplied working
            // surface.
            if (DocumentEditSession* s = ActiveSession(doc, o.id); s && !s->EditsMask()) {
                DocumentEditSession::WorkingSurface ws;
                // The session marks the thumbnail stale as the painting changes.
                // Kept current from what changed: a camera-sized surface is
                // never read whole here (nor made, where the session holds
                // it back).
                src.picture = s->ShownObjectPicture();
                if (!src.picture && s->GetShownSurface(ws) && !ws.premultiplied)
                    src = {ws.pixels, ws.width, ws.height, ws.stride, nullptr};
            }
            // Thumbnails are made at 90 logical pixels in both modes; without a session source
            // they are requested and the window repaints when they land.
            if (src.pixels || src.picture) UpdateObjectThumbnails(o, src, DevicePixels(90, devicePixelRatioF()));
            else RequestObjectThumbnails(doc->mainScene, o, DevicePixels(90, devicePixelRatioF()), RepaintLater());
            if (!o.caches.thumbsValid || !o.caches.thumb) drawnIncomplete_ = true;
            BitmapPtr thumb = visible ? o.caches.thumb : o.caches.thumbDimmed;
            // The last pair seen per object is kept so a row whose cache was just dropped shows
            // the previous thumbnail instead of an empty square; the map is emptied wholesale past
            // 4096 entries.
            if (thumb) {
                if (lastThumbs_.size() > 4096) lastThumbs_.clear();
                lastThumbs_[o.id] = {o.caches.thumb, o.caches.thumbDimmed};
            } else if (auto last = lastThumbs_.find(o.id); last != lastThumbs_.end()) {
                thumb = visible ? last->second.first : last->second.second;
            }
            const QImage img = ToQImage(thumb);
            // Smooth scaling is used only when the image's width differs from the square's width
            // in device pixels.
            p.setRenderHint(QPainter::SmoothPixmapTransform, img.width() != int(square.width() * devicePixelRatioF()));
            if (!img.isNull()) p.drawImage(square, img);
            p.setRenderHint(QPainter::SmoothPixmapTransform, false);
            p.setPen(QPen(C(0xFF586273), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRectF(square).adjusted(0.5, 0.5, -0.5, -0.5));
            if (compact) {
                const int nx = L + S + 10;
                const QRect nameBox(nx, y + (h - 16) / 2, std::max(1, x + w - nx - 8), 18);
                p.setPen(C(visible ? 0xFFE2E7EE : 0xFF8B95A4));
                p.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
                           p.fontMetrics().elidedText(QString::fromStdString(o.name), Qt::ElideRight, nameBox.width()));
            }
        } else if (box.kind == LayerListBox::Mask) {
            DrawMaskRow(p, box, *doc, compact);
        } else {
            DrawCanvasRow(p, box, scene.canvasColour);
        }
    }
    // Drag feedback and the scroll bar are drawn after the rows so they lie on top.
    DrawDragFeedback(p, v);
    const LayerListScrollBar bar = LayerListScrollBarRects(v);
    if (bar.shown) {
        RoundRect(p, Q(bar.track), 4, C(0xFF232934));
        RoundRect(p, Q(bar.thumb), 5, C(0xFF637184));
    }
}

void CLayerListWnd::DrawDragFeedback(QPainter& p, const LayerListView& v) {
    if (!rowDragging_ || dragObjectId_.empty()) return;
    CQuillfenEditorDoc* doc = Document();
    CanvasObject* o = doc ? doc->mainScene.FindObject(dragObjectId_) : nullptr;
    if (!o) return;
    const int W = width(), my = mousePoint_.y();
    const LayerListDropTarget t = DropTargetAt(v, my);
    // The drop line, with a dot at each end, marks where the object would land, and is drawn only
    // for a valid target.
    if (t.valid) {
        const int y = GetDropLineY(v, t);
        p.setPen(QPen(C(0xFF5B9DDC), 2));
        p.drawLine(10, y, W - 26, y);
        p.setPen(Qt::NoPen);
        p.setBrush(C(0xFF5B9DDC));
        p.drawEllipse(QRectF(6, y - 4, 8, 8));
        p.drawEllipse(QRectF(W - 30, y - 4, 8, 8));
    }
    // The card is centred on the mouse's y, 56 high and at least 120 wide.
    const QRectF card(12, my - 28, std::max(120, W - 44), 56);
    QPainterPath path;
    path.addRoundedRect(card, 8, 8);
    p.fillPath(path, C(0xCD374455));
    p.setPen(QPen(QColor(117, 178, 235, 0xE6), 1));
    p.drawPath(path);
    const QRectF thumbBox(20, my - 21, 42, 42);
    RoundRect(p, thumbBox, 5, C(0xFF12161D));
    // The thumbnail is requested here too, since the dragged object's own row may be scrolled out
    // of view and not drawn.
    RequestObjectThumbnails(doc->mainScene, *o, DevicePixels(90, devicePixelRatioF()), RepaintLater());
    const QImage img = ToQImage(o->caches.thumb);
    if (!img.isNull()) p.drawImage(thumbBox, img);
    p.setPen(QPen(C(0xFF6F7C8F), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(thumbBox, 5, 5);
    p.setPen(C(0xFFE2E7EE));
    p.drawText(QRectF(72, my - 9, card.width() - 70, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromStdString(o->name));
}
