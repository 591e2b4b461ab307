/*
 * Gives the Test Bones dialog a canvas that owns a runtime copy of the pose scene and its joint
 * links, built by BuildRuntimeDocument, and drives a RuntimeRig over that copy. A left-button
 * press picks the nearest joint of a one-bone part in view pixels. Each move maps the pointer back
 * to scene units, moves that joint and then satisfies the links. Painting renders the rig into a
 * device-pixel back buffer and shows it as an image scaled by the device ratio. SetRig has to run
 * before any drag, since it points the rig at the canvas's scene and links and captures the rest
 * pose.
 */
#include "posable/ui/CTestBonesDlg.h"

#include "platform/DeviceScale.h"
#include "platform/MathConstants.h"
#include "posable/PoseEditorGeometry.h"
#include "posable/RuntimeScene.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <cmath>

CArticulationPreviewCanvasWnd::CArticulationPreviewCanvasWnd(QWidget* parent) : CWndMessages(parent) {
    setObjectName("ArticulationPreviewCanvas");
    // OnPaint covers the widget with the back buffer, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CArticulationPreviewCanvasWnd::SetRig(const CanvasDocument& poseScene, const std::vector<JointLink>& userLinks) {
    // The rig keeps pointers to scene_ and links_, which belong to this canvas. CaptureRest runs
    // after the rebuild so the rest pose is the fresh one, and any grab from an earlier scene is
    // dropped because its part id may be gone.
    BuildRuntimeDocument(poseScene, userLinks, scene_, links_, false);
    rig_.doc = &scene_;
    rig_.links = &links_;
    rig_.CaptureRest();
    dragging_ = false;
    grabbedId_.clear();
    grabbedEnd_ = 1;
    // The bounds are taken once, from the rest pose. Later FitView calls reuse them, so the view
    // does not jump while parts move during a drag.
    bounds_ = GetContentBounds();
    FitView();
    update();
}

// Each part of a visible layer that is itself visible adds its four corners, turned by its
// rotation in degrees about its centre. For example, a 10×4 part at (0,0) turned 90° has its
// centre at (5,2) and gives {3,−3,4,10}.
RectF CArticulationPreviewCanvasWnd::GetContentBounds() const {
    bool any = false;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (const Layer& layer : scene_.layers) {
        if (!layer.visible) continue;
        for (const CanvasObject& o : layer.objects) {
            if (!o.visible) continue;
            const double cx = o.x + o.width / 2.0, cy = o.y + o.height / 2.0;
            const double r = o.rotation * kPi / 180.0, c = std::cos(r), s = std::sin(r);
            for (int i = 0; i < 4; ++i) {
                const double dx = (i & 1 ? 0.5 : -0.5) * o.width, dy = (i & 2 ? 0.5 : -0.5) * o.height;
                const float px = float(cx + dx * c - dy * s), py = float(cy + dx * s + dy * c);
                // The first corner seeds all four extents through `any`, so no sentinel values are
                // needed.
                x0 = any ? std::min(x0, px) : px;
                y0 = any ? std::min(y0, py) : py;
                x1 = any ? std::max(x1, px) : px;
                y1 = any ? std::max(y1, py) : py;
                any = true;
            }
        }
    }
    // With no visible parts, a unit box keeps FitView's arithmetic finite.
    if (!any) return {0, 0, 1, 1};
    return {x0, y0, x1 - x0, y1 - y0};
}

// The view leaves a 24-pixel margin on each side, keeps zoom at least 0.05 and centres the box.
// For example, a 700×589 view and bounds {0,0,100,200} give zoom min(652/100, 541/200) = 2.705 and
// offset ((700−270.5)/2, (589−541)/2) = (214.75, 24).
void CArticulationPreviewCanvasWnd::FitView() {
    const float cw = float(width()), ch = float(height());
    const float w = std::max(bounds_.width, 1.0f), h = std::max(bounds_.height, 1.0f);
    zoom_ = std::max(std::min(std::max(cw - 48, 1.0f) / w, std::max(ch - 48, 1.0f) / h), 0.05f);
    offset_ = {(cw - zoom_ * w) / 2 - zoom_ * bounds_.x, (ch - zoom_ * h) / 2 - zoom_ * bounds_.y};
}

bool CArticulationPreviewCanvasWnd::HitTestJoint(PointF p, std::string& partId, int& end) const {
    partId.clear();
    end = 1;
    // 196 is 14 squared: distances are compared squared and in view pixels.
    float best = 196;
    std::vector<const CanvasObject*> parts;
    for (const Layer& layer : scene_.layers)
        for (const CanvasObject& o : layer.objects)
            if (o.visible && o.bones.size() == 1) parts.push_back(&o);
    // Higher z is tested first, and the stable sort keeps layer order among equal z. A head at the
    // same distance as the best so far still takes over; a tail needs to be strictly nearer.
    std::stable_sort(parts.begin(), parts.end(), [](const CanvasObject* a, const CanvasObject* b) { return a->z > b->z; });
    auto view = [&](PointF q) { return PointF{zoom_ * q.x + offset_.x, zoom_ * q.y + offset_.y}; };
    for (const CanvasObject* o : parts) {
        const Bone& b = o->bones.front();
        const PointF h = view(NormalizedToCanvas(*o, b.headX, b.headY));
        const PointF t = view(NormalizedToCanvas(*o, b.tailX, b.tailY));
        const float dh = (h.x - p.x) * (h.x - p.x) + (h.y - p.y) * (h.y - p.y);
        const float dt = (t.x - p.x) * (t.x - p.x) + (t.y - p.y) * (t.y - p.y);
        if (dh <= best) {
            partId = o->id;
            end = 0;
            best = dh;
        }
        if (dt < best) {
            partId = o->id;
            end = 1;
            best = dt;
        }
    }
    return !partId.empty();
}

bool CArticulationPreviewCanvasWnd::Press(PointF p) {
    std::string id;
    int end = 1;
    if (!HitTestJoint(p, id, end)) return false;
    dragging_ = true;
    grabbedId_ = id;
    grabbedEnd_ = end;
    return true;
}

void CArticulationPreviewCanvasWnd::DragTo(PointF p) {
    if (!dragging_) return;
    const CanvasObject* part = scene_.FindObject(grabbedId_);
    if (!part || part->bones.size() != 1) return;
    // This inverts the view mapping back to scene units. The part is looked up again on each move
    // so a joint is never moved on a part that is gone or no longer has exactly one bone.
    const PointF target{(p.x - offset_.x) / zoom_, (p.y - offset_.y) / zoom_};
    rig_.MoveJoint(JointLinkEnd{grabbedId_, part->bones.front().id, grabbedEnd_}, target);
    // The links are satisfied after the move so the joints linked to the grabbed one follow it.
    rig_.SatisfyLinks();
    FitView();
    update();
}

void CArticulationPreviewCanvasWnd::Release() {
    dragging_ = false;
    grabbedId_.clear();
}

float CArticulationPreviewCanvasWnd::DeviceRatio() const { return float(SaneRatio(devicePixelRatioF())); }

void CArticulationPreviewCanvasWnd::RenderToBackBuffer() {
    // Device pixels, so the parts' pixels meet physical ones; the view mapping
    // and the joint sizes are scaled onto them.
    const float r = DeviceRatio();
    const int w = std::max(DevicePixels(width(), r), 1), h = std::max(DevicePixels(height(), r), 1);
    // The buffer is reallocated only when its size changes or it has no pixels. If Create fails,
    // this frame is not drawn.
    if (backBuffer_.width != w || backBuffer_.height != h || !backBuffer_.pixels)
        if (!backBuffer_.Create(w, h)) return;
    // Zoom and offset are scaled by the ratio so the view mapping lands on device pixels. For
    // example, ratio 2 and zoom 1.5 give 3 device pixels per scene unit.
    RuntimeRig::Draw(RasterTarget::Of(backBuffer_), scene_, &rig_, zoom_ * r, {offset_.x * r, offset_.y * r},
                     RectF{0, 0, float(w), float(h)}, r);
}

void CArticulationPreviewCanvasWnd::OnPaint(QPaintEvent*) {
    RenderToBackBuffer();
    if (!backBuffer_.pixels) return;
    // The image reads the buffer's memory in place. The device ratio set below makes Qt draw it at
    // the widget's size in view pixels.
    QImage image(backBuffer_.pixels, backBuffer_.width, backBuffer_.height, backBuffer_.Pitch(),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(DeviceRatio());
    QPainter p(this);
    p.drawImage(0, 0, image);
}

void CArticulationPreviewCanvasWnd::OnSize(QResizeEvent* e) {
    CWndMessages::OnSize(e);
    FitView();
}

void CArticulationPreviewCanvasWnd::mousePressEvent(QMouseEvent* e) {
    // Only the left button starts a drag, and only when the press lands within reach of a joint.
    if (e->button() == Qt::LeftButton) Press({float(e->position().x()), float(e->position().y())});
}

void CArticulationPreviewCanvasWnd::mouseMoveEvent(QMouseEvent* e) {
    if (e->buttons() & Qt::LeftButton) DragTo({float(e->position().x()), float(e->position().y())});
}

// A release of any button ends the drag.
void CArticulationPreviewCanvasWnd::mouseReleaseEvent(QMouseEvent*) { Release(); }

CTestBonesDlg::CTestBonesDlg(const CanvasDocument& poseScene, const std::vector<JointLink>& poseLinks,
                             QWidget* parent)
    : QDialog(parent) {
    setWindowTitle("Articulation Preview");
    // The OK button sits 8 pixels from the right edge and 10 from the bottom. The canvas fills the
    // space above it with 8-pixel margins, so OK must be placed before the canvas reads its top.
    setFixedSize(716, 639);
    ok_ = new QPushButton("OK", this);
    ok_->setDefault(true);
    ok_->setGeometry(width() - 83, height() - 34, 75, 24);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    canvas_ = new CArticulationPreviewCanvasWnd(this);
    canvas_->setGeometry(8, 8, width() - 16, std::max(ok_->geometry().top() - 16, 1));
    // The rig is set up after the canvas has its final geometry, so its first fit uses the real
    // size.
    canvas_->SetRig(poseScene, poseLinks);
}

void CTestBonesDlg::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    // This guards against a resize that comes before the constructor has made the canvas.
    if (canvas_) {
        canvas_->setGeometry(8, 8, std::max(width() - 16, 1), std::max(ok_->geometry().top() - 16, 1));
        canvas_->FitView();
    }
}

void TestBonesDialogProvider::RunTestBonesDialog(const CanvasDocument& poseScene, const std::vector<JointLink>& links) {
    // The dialog lives on the stack and nothing is read back from it; exec blocks until it closes.
    CTestBonesDlg dlg(poseScene, links, QApplication::activeWindow());
    dlg.exec();
}
