#pragma once
// The shell the right pane's document lists share (the layer list and the
// bone list): where a list finds the active document, a scroll offset kept
// within what its rows allow, a repaint timer that follows changes made
// elsewhere (painting only when what the rows show changed), and a
// double-buffered paint of the rows.
#include "platform/qt/WindowBase.h"

#include <cstdint>
#include <functional>

class CQuillfenEditorDoc;
class QPainter;

class CDocumentListWnd : public CWndBase {
    Q_OBJECT
public:
    CDocumentListWnd(QWidget* parent, int controlId, int repaintTimer);
    ~CDocumentListWnd() override;

    // Where the list finds the active document (null: none).
    std::function<CQuillfenEditorDoc*()> documentSource;
    CQuillfenEditorDoc* Document() const { return documentSource ? documentSource() : nullptr; }

    // Repaints every list now: a change made elsewhere (a rename in a
    // property field) shows at once, not at the next timer tick.
    static void RepaintAll();

    int ScrollOffset() const { return scroll_; }
    void SetScrollOffset(int offset);
    void OnTimer(int id) override;

protected:
    // The offset the rows allow nearest to offset.
    virtual int ClampScroll(int offset) const = 0;
    virtual void Draw(QPainter& p) = 0;
    // A value that changes whenever what the rows show may have changed; 0
    // when the list cannot tell, and then every tick paints it again.
    virtual uint64_t ShownState() const { return 0; }
    void ClampAndRepaint();
    void OnPaint(QPaintEvent* e) override;
    void OnSize(QResizeEvent* e) override;

    int scroll_ = 0;

private:
    int repaintTimer_;
    // ShownState as of the last paint.
    uint64_t paintedState_ = 0;
};
