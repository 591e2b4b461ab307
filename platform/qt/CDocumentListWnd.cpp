#include "platform/qt/CDocumentListWnd.h"

#include "platform/qt/CMemDC2.h"

#include <QPaintEvent>

#include <algorithm>
#include <vector>

namespace {
// The lists alive, all on the interface thread.
std::vector<CDocumentListWnd*>& Lists() {
    static std::vector<CDocumentListWnd*> lists;
    return lists;
}
}  // namespace

CDocumentListWnd::CDocumentListWnd(QWidget* parent, int controlId, int repaintTimer)
    : CWndBase(parent, controlId), repaintTimer_(repaintTimer) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    Lists().push_back(this);
}

CDocumentListWnd::~CDocumentListWnd() {
    KillTimer(repaintTimer_);
    Lists().erase(std::remove(Lists().begin(), Lists().end(), this), Lists().end());
}

void CDocumentListWnd::RepaintAll() {
    for (CDocumentListWnd* list : Lists()) list->update();
}

void CDocumentListWnd::SetScrollOffset(int offset) {
    scroll_ = ClampScroll(offset);
    update();
}

void CDocumentListWnd::ClampAndRepaint() { SetScrollOffset(scroll_); }

void CDocumentListWnd::OnTimer(int id) {
    if (id != repaintTimer_) {
        CWndBase::OnTimer(id);
        return;
    }
    // The tick follows changes made elsewhere; rows that show what they
    // showed at the last paint are not painted again, so an idle editor
    // draws nothing.
    const uint64_t state = ShownState();
    if (state == 0 || state != paintedState_ || ClampScroll(scroll_) != scroll_) ClampAndRepaint();
}

void CDocumentListWnd::OnSize(QResizeEvent* e) {
    CWndBase::OnSize(e);
    ClampAndRepaint();
}

void CDocumentListWnd::OnPaint(QPaintEvent* e) {
    CMemDC2 dc(this, e->rect());
    Draw(dc.Painter());
    paintedState_ = ShownState();
}
