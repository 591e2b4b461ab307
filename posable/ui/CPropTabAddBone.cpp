/*
 * Builds the Add Bone tab's "Delete last" button and keeps it and the "Bones: N" text in step with
 * the active document. Refresh reads the tab state, enables the button only when that state allows
 * a delete, and repaints; a click deletes the last bone, then refreshes.
 */
#include "posable/ui/CPropTabAddBone.h"

#include "posable/BoneTabModel.h"
#include "properties/ui/CPropButtons.h"

#include <QPainter>

namespace {
constexpr int kDeleteLastId = 401;
}

CPropTabAddBone::CPropTabAddBone(QWidget* parent) : CPropTabPage(parent, 4108) {
    deleteLast_ = new CPropTextButton(this);
    deleteLast_->Create(this, kDeleteLastId, "Delete last", QRect(12, 34, 86, 22));
    deleteLast_->setEnabled(false);
}

void CPropTabAddBone::Refresh() {
    CQuillfenEditorDoc* doc = GetActiveDocument();
    // With no active document a default-constructed state is shown instead.
    const AddBoneTabState s = doc ? ReadAddBoneTab(*doc) : AddBoneTabState{};
    text_ = QString("Bones: %1").arg(s.boneCount);
    deleteLast_->setEnabled(s.canDeleteLast);
    update();
}

bool CPropTabAddBone::OnCommand(int id, int code, CWndBase* sender) {
    if (id == kDeleteLastId && code == kPropClick) {
        if (CQuillfenEditorDoc* doc = GetActiveDocument()) DeleteLastBone(*doc);
        Refresh();
        return true;
    }
    return CPropTabPage::OnCommand(id, code, sender);
}

void CPropTabAddBone::OnSize(QResizeEvent* e) {
    CPropTabPage::OnSize(e);
    // The button goes back to its fixed place after the base page lays itself out.
    deleteLast_->setGeometry(12, 34, 86, 22);
}

void CPropTabAddBone::PaintExtra(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (!text_.isEmpty()) DrawPropText(p, text_, 12, 10, 0xFFD7DCE2, CreateUiFont(12));
}
