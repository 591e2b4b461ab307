#pragma once
// The right pane's list of the main scene: a header per layer, a row per
// object with its thumbnail, a "Mask" sub-row for masked objects and a
// canvas row. It reads the document at every paint; clicks, drags and keys
// change the document through its operations, each one undo step.
#include "app/LayerListLayout.h"
#include "platform/qt/CDocumentListWnd.h"

#include <functional>
#include <map>
#include <string>

struct CanvasObject;
class CQuillfenEditorDoc;
class DocumentEditSession;
class QImage;
class QPainter;
class QSize;

// A hidden row's mask thumbnail at the size it is drawn: red, green and blue
// each half the sum of the three (a grey brightened by half, at most white);
// alpha as it was (the row draws it at 0.6).
QImage HiddenMaskImage(const QImage& mask, QSize size);
// The mask an open paint session holds for the object, over the object's
// rectangle in canvas pixels and fitted into side x side device pixels;
// null when the session holds none or the rectangle lies off the canvas.
// canvasWidth, canvasHeight: the canvas's size in pixels, where known (a
// mask edited as a grey picture is then read from the session's reduced
// picture of the object, not from its canvas-sized surface).
QImage SessionMaskImage(const DocumentEditSession& session, const CanvasObject& o, int side, int canvasWidth = 0,
                        int canvasHeight = 0);

class CLayerListWnd : public CDocumentListWnd {
    Q_OBJECT
public:
    static constexpr int kRepaintTimer = 1001;

    explicit CLayerListWnd(QWidget* parent = nullptr);
    // Opens the colour dialog on a colour (0xAARRGGBB); true and the chosen
    // colour when accepted. Without one, a double-click on the canvas row does nothing.
    std::function<bool(uint32_t& argb)> pickColor;

    LayerListView View() const;
    bool Compact() const;

    LayerListRow HitTest(QPoint p) const { return LayerListHitTest(View(), p.x(), p.y()); }
    // toggle: Ctrl was held, an object row joins or leaves the selection.
    void ClickRow(const LayerListRow& row, bool toggle = false);
    bool RowDragging() const { return rowDragging_; }

    std::string hoverObjectId;

    void OnLButtonDown(unsigned flags, QPoint p) override;
    void OnLButtonUp(unsigned flags, QPoint p) override;
    void OnLButtonDblClk(unsigned flags, QPoint p) override;
    void OnMouseMove(unsigned flags, QPoint p) override;
    bool OnMouseWheel(unsigned flags, int delta, QPoint p) override;
    void OnCaptureChanged() override;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    int ClampScroll(int offset) const override;
    void Draw(QPainter& p) override;
    uint64_t ShownState() const override;

private:
    void ResetRowDrag();
    // The whole client area: the canvas row, the layers and their objects'
    // rows, the scroll bar and the drag's feedback.
    void DrawContent(QPainter& p);
    void DrawMaskRow(QPainter& p, const LayerListBox& box, CQuillfenEditorDoc& doc, bool compact);
    void DrawMaskThumbnail(QPainter& p, CQuillfenEditorDoc& doc, CanvasObject& o, const QRect& box, bool visible);
    void DrawDragFeedback(QPainter& p, const LayerListView& v);
    // Repaints the list when a thumbnail made in the background lands.
    std::function<void()> RepaintLater();

    std::map<std::string, bool> expanded_;
    bool scrollDragging_ = false;
    int scrollDragStartY_ = 0, scrollDragStartOffset_ = 0;
    bool rowPressed_ = false, rowDragging_ = false;
    QPoint pressPoint_, mousePoint_;
    std::string dragObjectId_, dragLayerId_;
    WheelNotches wheel_;
    // The last paint left a row without its picture (a thumbnail still to be
    // made) or drew a painting in progress: the next tick paints again.
    bool drawnIncomplete_ = false;
    // The thumbnails (plain and dimmed) each object's row showed last: an
    // undo or an edit drops an object's thumbnails and the new ones are made
    // on a worker, and until they land the row keeps these.
    std::map<std::string, std::pair<BitmapPtr, BitmapPtr>> lastThumbs_;
};
