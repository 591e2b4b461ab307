/*
 * Shared helpers for the painting views: the paint colour converted for the paint engine,
 * accepting file drags, collecting a drop's local files, and a drop import that gives the view the
 * focus once files arrive.
 */
#include "canvas_view/ui/PaintingViews.h"

#include "canvas_view/DropImport.h"
#include "document/CQuillfenEditorDoc.h"
#include "document/DocumentHost.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <QWidget>

uint32_t PaintColourWord(const CQuillfenEditorDoc* doc) {
    // The default colour is used when there is no document, no host, or the host reports no
    // colour.
    uint32_t argb = 0xFF1E74AA;
    if (DocumentHost* host = doc ? doc->Host() : nullptr) {
        uint32_t c = 0;
        if (host->GetPaintColour(c)) argb = 0xFF000000u | c;
    }
    // Reorders the 0xAARRGGBB value so R is in the low byte. For example, 0xFF1E74AA becomes
    // 0xFFAA741E.
    const uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    return r | (g << 8) | (b << 16) | 0xFF000000u;
}

void AcceptFileDrag(QDragEnterEvent& e) {
    if (e.mimeData()->hasUrls()) e.acceptProposedAction();
}

std::vector<std::string> TakeDroppedFiles(QDropEvent& e) {
    e.acceptProposedAction();
    std::vector<std::string> paths;
    for (const QUrl& url : e.mimeData()->urls())
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    return paths;
}

int ImportDropAt(CQuillfenEditorDoc& doc, QWidget& view, const std::vector<std::string>& paths, float x, float y) {
    // The callback can run after the view is gone. The QPointer then reads null, and the focus
    // step is skipped.
    QPointer<QWidget> target(&view);
    return ImportDroppedFilesAndReport(doc, paths, x, y, [target](int imported) {
        if (imported > 0 && target) target->setFocus(Qt::OtherFocusReason);
    });
}
