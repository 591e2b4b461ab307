#pragma once
// Pieces of the pixel-selection commands: the tests their update rules share,
// and the steps of Split Bitmap, which divides the painted bitmap into the
// pixels under the selection and the rest.
#include "platform/Bitmap.h"

#include <cstdint>
#include <string>
#include <vector>

class CanvasDocument;
struct CanvasObject;

// The scene has a selection mask that selects something.
bool HasPixelSelection(const CanvasDocument& scene);
// The object named by the scene's primary selected id, or null.
const CanvasObject* FindPrimaryObject(const CanvasDocument& scene);
// The first object with the id walking the layers bottom first; null for an
// empty id.
CanvasObject* FirstObjectWithId(CanvasDocument& scene, const std::string& id);
const CanvasObject* FirstObjectWithId(const CanvasDocument& scene, const std::string& id);

// A straight-alpha bitmap of the session's size holding the pixels weighted
// by the coverage (inside) or by its complement (outside). Source pixels are
// B, G, R, A, premultiplied unless told otherwise; a colour is divided back
// by its alpha with rounding, the weighted alpha is (m * a + 127) / 255 and a
// pixel whose weighted alpha rounds to 0 becomes transparent black. Null when
// the bitmap cannot be made.
BitmapPtr ExtractSelectionBitmap(int width, int height, const uint8_t* pixels, int64_t rowPitch,
                                 const uint8_t* coverage, bool inside, bool premultiplied = true);

// The same picture cut to a rectangle of the surface (x, y, w, h inside it):
// what ExtractSelectionBitmap gives there, without making the rest.
BitmapPtr ExtractSelectionRect(int width, int height, const uint8_t* pixels, int64_t rowPitch,
                               const uint8_t* coverage, bool inside, bool premultiplied, int x, int y, int w,
                               int h);

// The smallest rectangles holding the pixels that ExtractSelectionBitmap
// would leave with non-zero alpha inside and outside the selection, found
// without making either picture (found... false when there is none).
struct SelectionSplitBounds {
    bool foundInside = false, foundOutside = false;
    int ix = 0, iy = 0, iw = 0, ih = 0;
    int ox = 0, oy = 0, ow = 0, oh = 0;
};
SelectionSplitBounds FindSelectionSplitBounds(int width, int height, const uint8_t* pixels, int64_t rowPitch,
                                              const uint8_t* coverage);

// The smallest rectangle holding every pixel with non-zero alpha; false when
// there is none.
bool GetOpaqueBounds(const Bitmap& bitmap, int& x, int& y, int& w, int& h);

// A rectangle of the bitmap, copied pixel for pixel (the bitmap itself when
// the rectangle is all of it); null when the rectangle leaves the bitmap or
// memory is short.
BitmapPtr CropBitmap(const BitmapPtr& bitmap, int x, int y, int w, int h);

class CQuillfenEditorDoc;

// The Selection menu's commands and their update rules: Select All,
// Deselect, Reselect, Inverse and Split Bitmap (its pictures made by a job, see
// DocumentJobs::SplitBitmap). Holds only the document; registered with the
// command table.
class SelectionCommands {
public:
    explicit SelectionCommands(CQuillfenEditorDoc& doc) : doc_(doc) {}

    bool CanDeselectOrInverse() const;
    void OnSelectionDeselect();
    void OnSelectionInverse();
    // Select All: in the scene the other three commands choose.
    bool CanSelectAll() const;
    void OnSelectionSelectAll();
    bool CanReselect() const;
    void OnSelectionReselect();
    bool CanSplitBitmap() const;
    void OnSelectionSplitBitmap();

private:
    CQuillfenEditorDoc& doc_;
};
