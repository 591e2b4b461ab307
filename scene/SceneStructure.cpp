// Building and rearranging a scene: identifiers, layers, objects, stacking
// order and the set of selected objects.
#include "scene/CanvasDocument.h"
#include "scene/IdNumbers.h"
#include "scene/ObjectGeometry.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

// Tries "stem_1", "stem_2" and so on up to "stem_99999" and returns the first one not in used. For
// example, used {layer_1, layer_2} gives "layer_3". If every number is taken, it returns the bare
// stem.
std::string FirstFreeId(const char* stem, const std::unordered_set<std::string>& used) {
    // "stem_n", the number written in place: a new object's landing runs
    // on a cold cache after its decode, where formatting code costs more
    // than the search.
    std::string id = std::string(stem) + '_';
    // Marks where the digits start. Each replace overwrites everything from there to the end, so
    // "stem_10" followed by a shorter number leaves no stale digit behind.
    const size_t at = id.size();
    // Eight bytes hold the at most five digits of 99999. to_chars writes no terminator, so the
    // length comes from end.ptr.
    char digits[8];
    for (int n = 1; n <= 99999; ++n) {
        const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, n);
        id.replace(at, std::string::npos, digits, size_t(end.ptr - digits));
        if (!used.count(id)) return id;
    }
    return stem;
}

namespace {

// Sorts by descending z, stable so that equal z keep their current order.
template <class T> void SortDescendingZ(std::vector<T>& items) {
    // Used as the "less" of the sort: a goes before b when its z is higher, so the front of the
    // vector is the top of the stack.
    const auto above = [](const T& a, const T& b) { return a.z > b.z; };
    // In order already (one item, an undo putting back the order it had):
    // the stable sort would move every item out and back for nothing.
    if (std::is_sorted(items.begin(), items.end(), above)) return;
    std::stable_sort(items.begin(), items.end(), above);
}

// Numbers the items count-1 .. 0 from the front.
template <class T> void RenumberDescendingZ(std::vector<T>& items) {
    // After SortDescendingZ this turns any z values into dense ranks. For example, z {7, 7, 2}
    // becomes {2, 1, 0}, so ties and gaps disappear.
    const int32_t n = int32_t(items.size());
    for (int32_t i = 0; i < n; ++i) items[size_t(i)].z = n - 1 - i;
}

}  // namespace

// ---------------------------------------------------------------- Layer

void Layer::NormalizeZ() {
    SortDescendingZ(objects);
    RenumberDescendingZ(objects);
}

int32_t Layer::HighestZ() const {
    // Starts at -1 so an empty layer gives -1, and HighestZ() + 1 puts a first object at z 0.
    int32_t z = -1;
    for (const CanvasObject& o : objects) z = std::max(z, o.z);
    return z;
}

void CanvasObject::NormalizePartZ() {
    SortDescendingZ(parts);
    RenumberDescendingZ(parts);
}

int32_t Layer::IndexOfObject(const std::string& id) const {
    const auto it = std::find_if(objects.begin(), objects.end(), [&](const CanvasObject& o) { return o.id == id; });
    if (it == objects.end()) return -1;
    // Rank in a stable descending-z order, without reordering the layer.
    int32_t rank = 0;
    for (auto o = objects.begin(); o != objects.end(); ++o) {
        if (o->z > it->z || (o->z == it->z && o < it)) ++rank;
    }
    return rank;
}

// ---------------------------------------------------------------- Identifiers

std::string CanvasDocument::MakeLayerId() const {
    std::unordered_set<std::string> used;
    for (const Layer& l : layers) used.insert(l.id);
    return FirstFreeId("layer", used);
}

std::string CanvasDocument::MakeObjectId() const {
    std::unordered_set<std::string> used;
    // Object ids are kept unique across every layer. Layer ids are checked only against layers,
    // and image part ids only within one object.
    for (const Layer& l : layers)
        for (const CanvasObject& o : l.objects) used.insert(o.id);
    return FirstFreeId("object", used);
}

std::string CanvasObject::MakeImagePartId() const {
    std::unordered_set<std::string> used;
    for (const ImagePart& p : parts) used.insert(p.id);
    return FirstFreeId("image", used);
}

// ---------------------------------------------------------------- Layers

Layer& CanvasDocument::AddLayer() {
    Layer layer;
    layer.id = MakeLayerId();
    // Numbers the display name by counting the layers other than "backdrop", plus one. Layers
    // {backdrop, layer_1} give "Layer 2".
    int n = 1;
    for (const Layer& l : layers)
        if (l.id != "backdrop") ++n;
    layer.name = "Layer " + std::to_string(n);
    // One past the last layer's order, or 0 for the first layer. The new layer becomes the active
    // one.
    layer.order = layers.empty() ? 0 : layers.back().order + 1;
    layers.push_back(std::move(layer));
    activeLayerId = layers.back().id;
    return layers.back();
}

// The fixed id cannot collide because it is used only when there are no layers. The active layer
// is not set here; GetActiveLayer does that.
Layer& CanvasDocument::EnsureFirstLayer() {
    if (layers.empty()) {
        Layer first;
        first.id = "layer_1";
        first.name = "Layer 1";
        first.order = 0;
        layers.push_back(std::move(first));
    }
    return layers.front();
}

Layer& CanvasDocument::GetActiveLayer() {
    // An empty or stale activeLayerId falls back to the first layer (created if missing) and is
    // repaired to point at it.
    if (!activeLayerId.empty())
        if (Layer* l = FindLayer(activeLayerId)) return *l;
    Layer& first = EnsureFirstLayer();
    activeLayerId = first.id;
    return first;
}

void CanvasDocument::SetActiveLayer(const std::string& id) {
    // An unknown id is ignored and the current active layer stays.
    if (FindLayer(id)) activeLayerId = id;
}

bool CanvasDocument::SetLayerVisible(const std::string& id, bool visible) {
    Layer* l = FindLayer(id);
    // Returns false for an unknown layer or an unchanged value. Object caches are invalidated only
    // when visibility really changes; locking at 142 leaves them alone.
    if (!l || l->visible == visible) return false;
    l->visible = visible;
    for (CanvasObject& o : l->objects) o.InvalidateCaches();
    return true;
}

bool CanvasDocument::SetLayerLocked(const std::string& id, bool locked) {
    Layer* l = FindLayer(id);
    if (!l || l->locked == locked) return false;
    l->locked = locked;
    return true;
}

Layer* CanvasDocument::FindLayer(const std::string& id) {
    for (Layer& l : layers)
        if (l.id == id) return &l;
    return nullptr;
}

// ---------------------------------------------------------------- Objects

CanvasObject* CanvasDocument::FindObject(const std::string& id) {
    for (Layer& l : layers)
        for (CanvasObject& o : l.objects)
            if (o.id == id) return &o;
    return nullptr;
}

const CanvasObject* CanvasDocument::FindObject(const std::string& id) const {
    // The const overload reuses the non-const search, which only reads.
    return const_cast<CanvasDocument*>(this)->FindObject(id);
}

Layer* CanvasDocument::FindLayerOfObject(const std::string& id) {
    for (Layer& l : layers)
        for (const CanvasObject& o : l.objects)
            if (o.id == id) return &l;
    return nullptr;
}

bool CanvasDocument::AddObjectToLayer(const Layer& layer, CanvasObject object) {
    // Rejects an id already used anywhere in the document. The layer is found again by id, so the
    // caller's reference only needs to carry the right id. NormalizeZ then turns the new z into a
    // rank.
    if (FindObject(object.id)) return false;
    Layer* target = FindLayer(layer.id);
    if (!target) return false;
    target->objects.push_back(std::move(object));
    target->NormalizeZ();
    return true;
}

bool CanvasDocument::AddEmptyObject(std::string* newId) {
    CanvasObject o;
    o.id = MakeObjectId();
    o.name = "Untitled";
    o.kind = kObjectBitmap;
    o.width = WholeObjectSide(width);
    o.height = WholeObjectSide(height);
    Layer& layer = GetActiveLayer();
    // A locked layer takes no new object: it could be neither moved nor deleted.
    if (layer.locked) return false;
    // One above the highest z, so the new object sorts to the front. The checks on the lock and
    // the duplicate id come before anything is inserted.
    o.z = layer.HighestZ() + 1;
    const std::string id = o.id;
    if (!AddObjectToLayer(layer, std::move(o))) return false;
    // The new object replaces the whole selection, including any mask object.
    SelectObject(id);
    if (newId) *newId = id;
    return true;
}

bool CanvasDocument::DeleteObject(const std::string& id) {
    for (Layer& l : layers) {
        const auto it = std::find_if(l.objects.begin(), l.objects.end(), [&](const CanvasObject& o) { return o.id == id; });
        if (it == l.objects.end()) continue;
        // Only the first match is removed. The layer is renumbered, and the id leaves both the
        // selection and the mask-object slot.
        l.objects.erase(it);
        l.NormalizeZ();
        RemoveFromSelection(id);
        if (selectedMaskObjectId == id) selectedMaskObjectId.clear();
        return true;
    }
    return false;
}

bool CanvasDocument::MoveObjectToLayer(const std::string& id, const std::string& layerId, int32_t index) {
    Layer* source = FindLayerOfObject(id);
    Layer* target = FindLayer(layerId);
    if (!source || !target) return false;
    const int32_t oldIndex = source->IndexOfObject(id);
    if (oldIndex < 0) return false;

    const auto it =
        std::find_if(source->objects.begin(), source->objects.end(), [&](const CanvasObject& o) { return o.id == id; });
    CanvasObject moved = std::move(*it);
    source->objects.erase(it);

    // index is a rank from the front, meaning "go before the object now at that rank". In a
    // four-object layer, moving rank 1 to index 3 leaves three objects after removal, so insertAt
    // becomes 2 and it lands just above the former rank-3 object. The clamp at 235 keeps negative
    // or oversized indices in range.
    int64_t insertAt = index;
    if (source == target) {
        // Removing the object shifted everything below it up by one.
        if (oldIndex < index) insertAt = int64_t(index) - 1;
    } else {
        // The layer it left is renumbered. The target is sorted first so the insert position
        // matches rank order, then renumbered into dense z.
        source->NormalizeZ();
    }
    SortDescendingZ(target->objects);
    insertAt = std::clamp<int64_t>(insertAt, 0, int64_t(target->objects.size()));
    target->objects.insert(target->objects.begin() + insertAt, std::move(moved));
    RenumberDescendingZ(target->objects);

    SelectObject(id);
    return true;
}

bool CanvasDocument::AddImagePart(const std::string& objectId, const ImagePart& part) {
    CanvasObject* o = FindObject(objectId);
    // Fails on an unknown object or a part id already present. An empty id is replaced with a
    // generated one below.
    if (!o) return false;
    for (const ImagePart& p : o->parts)
        if (p.id == part.id) return false;

    ImagePart copy = part;
    if (copy.id.empty()) copy.id = o->MakeImagePartId();
    if (copy.name.empty()) copy.name = copy.source;
    // The negated comparisons also catch NaN. Such a size falls back to the part's pixel size at
    // offset 0.
    if (!(copy.displayWidth > 0) || !(copy.displayHeight > 0)) {
        copy.offsetX = copy.offsetY = 0;
        copy.displayWidth = copy.pixelWidth;
        copy.displayHeight = copy.pixelHeight;
    }
    if (!(copy.opacity <= 1)) copy.opacity = 1;  // also a NaN
    if (copy.opacity < 0) copy.opacity = 0;
    int32_t top = -1;
    for (const ImagePart& p : o->parts) top = std::max(top, p.z);
    // The new part goes on top of the object's parts. Caches are invalidated because the rendered
    // object changed.
    copy.z = top + 1;
    o->parts.push_back(std::move(copy));
    o->NormalizePartZ();
    o->InvalidateCaches();
    return true;
}

// ---------------------------------------------------------------- Selection set

bool CanvasDocument::IsSelected(const std::string& id) const {
    return std::find(selectedIds.begin(), selectedIds.end(), id) != selectedIds.end();
}

bool CanvasDocument::SelectObject(const std::string& id) {
    // Always clears the previous selection and the mask object. An unknown id leaves nothing
    // selected and returns false.
    selectedIds.clear();
    selectedMaskObjectId.clear();
    if (!FindObject(id)) {
        primarySelectedId.clear();
        return false;
    }
    primarySelectedId = id;
    selectedIds.push_back(id);
    return true;
}

void CanvasDocument::AddToSelection(const std::string& id) {
    // Unknown or already selected ids are ignored; otherwise the added id becomes the primary.
    if (!FindObject(id) || IsSelected(id)) return;
    selectedIds.push_back(id);
    primarySelectedId = id;
}

void CanvasDocument::RemoveFromSelection(const std::string& id) {
    const auto it = std::find(selectedIds.begin(), selectedIds.end(), id);
    if (it == selectedIds.end()) return;
    selectedIds.erase(it);
    // When the primary is removed, the most recently added remaining id takes over.
    if (primarySelectedId == id) {
        if (selectedIds.empty())
            primarySelectedId.clear();
        else
            primarySelectedId = selectedIds.back();
    }
}

void CanvasDocument::ToggleSelection(const std::string& id) {
    if (IsSelected(id))
        RemoveFromSelection(id);
    else
        AddToSelection(id);
}

void CanvasDocument::ClearSelection() {
    primarySelectedId.clear();
    selectedIds.clear();
    selectedMaskObjectId.clear();
}
