/*
 * Splits each visible posed object of a canvas document into one bitmap part per bone, building a
 * runtime scene. CutBonePart composes the object, masks it with the bone's mask and trims the
 * result to its coloured pixels. BuildRuntimeDocument places each cut at its rectangle's position
 * rotated about the object's centre, and re-expresses the bone's ends as fractions of the cut. It
 * restates joints between a bone and its parent, and the user's links, in terms of part ids.
 * BuildRuntimeLinks then merges the records that share any end into numbered links. Visible
 * objects without bones are copied unchanged into the same single target layer as the parts.
 */
#include "posable/RuntimeScene.h"

#include "platform/Codecs.h"
#include "platform/MathConstants.h"
#include "platform/WorkParallel.h"
#include "posable/BoneShape.h"
#include "scene/ObjectRender.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace {


// std::round sends halves away from zero before narrowing to float: 2.5 gives 3 and -2.5 gives -3.
float RoundHalfAway(double v) { return float(std::round(v)); }

// Copies the cut bitmap's pixels of rectangle r into a new tight bitmap.
BitmapPtr CloneRect(const Bitmap& src, const PixelRect& r) {
    BitmapPtr out = Bitmap::Create(r.width, r.height);
    // A bitmap that could not be created comes back as null, and callers treat null as failure.
    if (!out) return nullptr;
    for (int j = 0; j < r.height; ++j)
        std::copy_n(src.Row(r.y + j) + size_t(r.x) * 4, size_t(r.width) * 4, out->Row(j));
    return out;
}

}  // namespace

std::string RuntimePartId(const std::string& objectId, const std::string& boneId) {
    // For example, object "obj7" and bone "arm" give "obj7__arm".
    return objectId + "__" + boneId;
}

std::string RuntimePartSourceId(const std::string& partId) {
    // The first "__" is taken, so "a__b__arm" gives "a"; an id with no separator comes back whole.
    const size_t at = partId.find("__");
    return at == std::string::npos ? partId : partId.substr(0, at);
}

std::string MakeBoneKey(const std::string& objectId, const std::string& boneId) { return objectId + "|" + boneId; }

std::string MakeJointKey(const JointLinkEnd& end) {
    // The end number is appended, so the two ends of one bone get different keys, such as
    // "obj|arm|0" and "obj|arm|1".
    return end.objectId + "|" + end.boneId + "|" + std::to_string(end.end);
}

// Finds the smallest rectangle holding every pixel whose alpha is nonzero, or an empty rectangle
// when there is none.
PixelRect AlphaBounds(const Bitmap& bitmap) {
    const int W = bitmap.Width(), H = bitmap.Height();
    // The start values are inverted so the first coloured pixel pulls them in; maxX stays -1 only
    // if no row has colour.
    int minX = W, minY = H, maxX = -1, maxY = -1;
    // Each row is read from both ends only as far as its first coloured
    // pixel; a camera-size part is scanned across the cores.
    std::tie(minX, minY, maxX, maxY) = ParallelReduce(
        0, H, Split::Dynamic(16, int64_t(W) * H > 65536), std::tuple{minX, minY, maxX, maxY},
        [&](int j, auto& part) {
        // These names shadow the outer ones and refer to one worker's partial bounds, which
        // JoinMinMax merges afterwards.
        auto& [minX, minY, maxX, maxY] = part;
        const uint8_t* row = bitmap.Row(j);
        int first = 0;
        while (first < W && row[4 * first + 3] == 0) ++first;
        // A fully clear row adds nothing to the bounds.
        if (first == W) return;
        int last = W - 1;
        while (row[4 * last + 3] == 0) --last;
        minX = std::min(minX, first);
        maxX = std::max(maxX, last);
        minY = std::min(minY, j);
        maxY = std::max(maxY, j);
    }, JoinMinMax<2>());
    if (maxX < 0) return {};
    // For example, colour in columns 3..5 of rows 2..4 gives {3, 2, 3, 3}.
    return {minX, minY, maxX - minX + 1, maxY - minY + 1};
}

bool EncodeBitmapPng(const Bitmap& bitmap, std::vector<uint8_t>& out) {
    std::vector<uint8_t> bytes;
    // Failed encoding, empty output and output of 4 GiB or more are all refused, so a stored size
    // always fits 32 bits; out is left untouched on failure.
    if (!EncodePng(bitmap, bytes) || bytes.empty() || uint64_t(bytes.size()) >= (uint64_t(1) << 32)) return false;
    out = std::move(bytes);
    return true;
}

namespace {

// The cut trimmed to its coloured pixels, placed at (x, y) plus the trim;
// false when nothing is coloured.
bool TrimmedCut(const BitmapPtr& cut, int x, int y, BitmapPtr& bitmap, PixelRect& rect) {
    const PixelRect t = AlphaBounds(*cut);
    // With no coloured pixel, bitmap and rect are not written.
    if (t.width < 1 || t.height < 1) return false;
    // A part that fills its whole rectangle (an opaque picture) is the cut itself.
    BitmapPtr trimmed = t.x == 0 && t.y == 0 && t.width == cut->Width() && t.height == cut->Height()
                            ? cut
                            : CloneRect(*cut, t);
    if (!trimmed) return false;
    bitmap = std::move(trimmed);
    // The trim is shifted into the caller's coordinates: a mask at (100, 50) trimmed at (3, 2)
    // gives a part at (103, 52).
    rect = {x + t.x, y + t.y, t.width, t.height};
    return true;
}

}  // namespace

// Fails when the object cannot be composed, the mask cannot be built, the cut cannot be allocated,
// or nothing in the cut is coloured.
bool CutBonePart(CanvasObject& object, const Bone& bone, BitmapPtr& bitmap, PixelRect& rect) {
    BitmapPtr composed = object.ComposeBitmap();
    if (!composed) return false;
    // The whole-image shortcut applies only to an object with exactly one bone.
    const bool whole = object.bones.size() == 1 && bone.wholeImage;
    // A bone over the whole picture cuts the picture itself when that is the
    // cut byte for byte (its size, every clear pixel all zero): shared, not
    // copied through a mask of 255s, so the interface thread makes no
    // camera-size copy of memory it already holds.
    if (whole && composed->Width() == WholeImageMaskSide(object.width) &&
        composed->Height() == WholeImageMaskSide(object.height) && !HasHiddenColour(*composed))
        return TrimmedCut(composed, 0, 0, bitmap, rect);
    ByteMaskRect mask;
    if (!BuildBoneMask(object.width, object.height, bone, whole, mask)) return false;
    BitmapPtr cut = Bitmap::Create(mask.width, mask.height);
    if (!cut) return false;
    const int SW = composed->Width(), SH = composed->Height();
    // Each task writes only its own row of cut, so the rows run in parallel without sharing.
    ParallelFor(0, mask.height, Split::Dynamic(16, int64_t(mask.width) * mask.height > 65536), [&](int j) {
        const int sy = mask.y + j;
        if (sy < 0 || sy >= SH) return;
        const uint8_t* m = mask.bytes.data() + size_t(j) * size_t(mask.width);
        const uint8_t* src = composed->Row(sy);
        uint8_t* dst = cut->Row(j);
        for (int i = 0; i < mask.width; ++i) {
            const int sx = mask.x + i;
            // Pixels outside the mask or outside the composed picture are left as Create made
            // them.
            if (m[i] == 0 || sx < 0 || sx >= SW) continue;
            const uint8_t* s = src + size_t(sx) * 4;
            if (s[3] == 0) continue;
            dst[4 * i + 0] = s[0];
            dst[4 * i + 1] = s[1];
            dst[4 * i + 2] = s[2];
            // Colour bytes are copied as they are and only alpha is scaled by the mask, with
            // rounding: alpha 200 under mask 128 gives (25600 + 127) / 255 = 100.
            dst[4 * i + 3] = uint8_t((uint32_t(s[3]) * m[i] + 127) / 255);
        }
    });
    return TrimmedCut(cut, mask.x, mask.y, bitmap, rect);
}

// Merges records that name a common end, by union-find over record indices, into links of distinct
// ends.
std::vector<JointLink> BuildRuntimeLinks(const std::vector<JointLink>& records) {
    const size_t n = records.size();
    std::vector<size_t> parent(n);
    for (size_t i = 0; i < n; ++i) parent[i] = i;
    // Iterative find with path compression: the depth never grows with the data.
    auto find = [&](size_t i) {
        size_t root = i;
        while (parent[root] != root) root = parent[root];
        while (parent[i] != root) {
            const size_t next = parent[i];
            parent[i] = root;
            i = next;
        }
        return root;
    };
    std::unordered_map<std::string, size_t> firstSeen;
    for (size_t i = 0; i < n; ++i) {
        std::unordered_set<std::string> inRecord;
        for (const JointLinkEnd& e : records[i].ends) {
            std::string key = MakeJointKey(e);
            // An end named twice in one record counts once.
            if (!inRecord.insert(key).second) continue;
            // The first record to name a key stays its owner; a later record naming it is joined
            // with the owner's group.
            auto [it, fresh] = firstSeen.emplace(std::move(key), i);
            if (fresh) continue;
            const size_t ri = find(i), rj = find(it->second);
            // The owner's root is hung under the current record's root.
            if (ri != rj) parent[rj] = ri;
        }
    }
    // Groups by root, each end once, in the order first met.
    std::map<size_t, std::vector<JointLinkEnd>> groups;
    std::map<size_t, std::unordered_set<std::string>> groupKeys;
    for (size_t i = 0; i < n; ++i) {
        const size_t root = find(i);
        std::vector<JointLinkEnd>& ends = groups[root];
        std::unordered_set<std::string>& keys = groupKeys[root];
        for (const JointLinkEnd& e : records[i].ends)
            if (keys.insert(MakeJointKey(e)).second) ends.push_back(e);
    }
    std::vector<JointLink> links;
    int number = 0;
    for (auto& [root, ends] : groups) {
        // Groups left with fewer than two distinct ends are dropped, and numbering counts only the
        // kept ones; ids and names are generated, so any id or name a record carried is not kept.
        if (ends.size() < 2) continue;
        ++number;
        JointLink link;
        link.id = "runtime_link_" + std::to_string(number);
        link.name = "Runtime Link " + std::to_string(number);
        link.ends = std::move(ends);
        links.push_back(std::move(link));
    }
    return links;
}

void BuildRuntimeDocument(const CanvasDocument& source, const std::vector<JointLink>& userLinks,
                          CanvasDocument& runtime, std::vector<JointLink>& runtimeLinks, bool encodeParts) {
    runtime.Reset();
    // std::max returns its first argument when that is NaN, so the isfinite checks that follow
    // catch NaN as well as infinity.
    runtime.width = std::max(source.width, 1.0f);
    runtime.height = std::max(source.height, 1.0f);
    if (!std::isfinite(runtime.width)) runtime.width = 1;
    if (!std::isfinite(runtime.height)) runtime.height = 1;
    runtime.ReleaseSelection();
    runtime.canvasColour = source.canvasColour;
    // Objects are cleared from every layer, and the new scene goes into one target layer only.
    for (Layer& l : runtime.layers) l.objects.clear();
    Layer* target = runtime.FindLayer("layer_1");
    if (!target) target = &runtime.AddLayer();
    const std::string targetId = target->id;

    std::vector<CanvasObject> out;
    std::unordered_map<std::string, std::string> partOfBone;  // bone key -> runtime part id
    std::vector<JointLink> records;

    for (const Layer& layer : source.layers) {
        if (!layer.visible) continue;
        for (const CanvasObject& src : layer.objects) {
            if (!src.visible) continue;
            if (src.bones.empty()) {
                // A visible object without bones is copied unchanged.
                out.push_back(src);
                continue;
            }
            // A copy shares the decoded images and composed render, and lets
            // the read-only source stay untouched.
            CanvasObject object = src;
            const double w = object.width, h = object.height;
            // Rotation is stored in degrees and converted to radians here.
            const double th = object.rotation * kPi / 180.0;
            const double c = std::cos(th), s = std::sin(th);
            // Centre of the object, which every part is rotated about.
            const double mx = object.x + w / 2, my = object.y + h / 2;
            for (size_t i = 0; i < object.bones.size(); ++i) {
                const Bone& bone = object.bones[i];
                BitmapPtr cut;
                PixelRect r;
                // A bone whose cut fails or is empty gets no part, so partOfBone lacks it and
                // every joint through it is dropped below.
                if (!CutBonePart(object, bone, cut, r)) continue;
                std::vector<uint8_t> png;
                // With encodeParts the bone is skipped if encoding fails; without it png stays
                // empty.
                if (encodeParts && !EncodeBitmapPng(*cut, png)) continue;

                CanvasObject part;
                part.id = RuntimePartId(object.id, bone.id);
                part.name = object.name + " / " + bone.name;
                // Offset of the cut's centre from the object's centre, in unrotated object pixels.
                const double dx = r.x + r.width / 2.0 - w / 2, dy = r.y + r.height / 2.0 - h / 2;
                // The offset rotated about the object's centre: with w = h = 100 and r = {60, 0,
                // 40, 20}, dx = 30 and dy = -40, and at 90 degrees this gives px = mx + 40 and py
                // = my + 30.
                const double px = mx + dx * c - dy * s, py = my + dx * s + dy * c;
                part.x = RoundHalfAway(px - r.width / 2.0);
                part.y = RoundHalfAway(py - r.height / 2.0);
                part.width = std::max(RoundHalfAway(r.width), 1.0f);
                part.height = std::max(RoundHalfAway(r.height), 1.0f);
                part.rotation = object.rotation;
                part.opacity = object.opacity;
                part.visible = object.visible;
                part.locked = false;
                // Parts of one object stack in bone order just above the object's own depth: z 3
                // with bone 2 gives 3002, clamped into int32 range.
                const int64_t z = int64_t(object.z) * 1000 + int64_t(i);
                part.z = int32_t(std::clamp<int64_t>(z, INT32_MIN, INT32_MAX));

                ImagePart image;
                image.id = "runtime_layer_0";
                image.name = part.name;
                image.source = bone.name;
                image.encoded = std::move(png);
                image.pixelWidth = image.displayWidth = float(r.width);
                image.pixelHeight = image.displayHeight = float(r.height);
                // The cut is already decoded: drawing never decodes it again.
                image.decoded = cut;
                image.decodeTried = true;
                part.parts.push_back(std::move(image));

                Bone b = bone;
                // The parent relation is cleared because joints are carried by the link records
                // built below.
                b.hasParent = false;
                b.parentId.clear();
                b.parentEnd = 1;
                // Guards the divisions below against a zero-sized cut.
                const double rw = std::max(double(r.width), 1.0), rh = std::max(double(r.height), 1.0);
                // A fraction of the object's width becomes a fraction of the cut's: w = 100, headX
                // = 0.7, r.x = 60 and rw = 40 give (70 - 60) / 40 = 0.25.
                b.headX = float((w * bone.headX - r.x) / rw);
                b.headY = float((h * bone.headY - r.y) / rh);
                b.tailX = float((w * bone.tailX - r.x) / rw);
                b.tailY = float((h * bone.tailY - r.y) / rh);
                part.bones.push_back(std::move(b));

                partOfBone[MakeBoneKey(object.id, bone.id)] = part.id;
                out.push_back(std::move(part));
            }
            // The bones' own joints: children hanging on the same end of a
            // parent share one record.
            std::map<std::string, JointLink> internal;
            for (const Bone& bone : object.bones) {
                if (!bone.hasParent) continue;
                auto parentPart = partOfBone.find(MakeBoneKey(object.id, bone.parentId));
                auto childPart = partOfBone.find(MakeBoneKey(object.id, bone.id));
                // The joint is skipped unless both the parent and the child bone produced parts.
                if (parentPart == partOfBone.end() || childPart == partOfBone.end()) continue;
                const JointLinkEnd parentEnd{object.id, bone.parentId, bone.parentEnd};
                JointLink& rec = internal[MakeJointKey(parentEnd)];
                // The first child to reach this parent end adds the parent's end once; every child
                // joins at its head, end 0.
                if (rec.ends.empty()) rec.ends.push_back({parentPart->second, bone.parentId, bone.parentEnd});
                rec.ends.push_back({childPart->second, bone.id, 0});
            }
            for (auto& [key, rec] : internal) records.push_back(std::move(rec));
        }
    }

    // User links are restated on part ids; ends whose bone got no part are dropped, and a link
    // left with fewer than two ends is dropped too.
    for (const JointLink& link : userLinks) {
        JointLink rec;
        rec.id = link.id;
        rec.name = link.name;
        for (const JointLinkEnd& e : link.ends) {
            auto it = partOfBone.find(MakeBoneKey(e.objectId, e.boneId));
            if (it != partOfBone.end()) rec.ends.push_back({it->second, e.boneId, e.end});
        }
        if (rec.ends.size() >= 2) records.push_back(std::move(rec));
    }

    if (Layer* layer = runtime.FindLayer(targetId)) layer->objects = std::move(out);
    // Internal and user records merge here, so a user link touching an internal joint fuses with
    // it.
    runtimeLinks = BuildRuntimeLinks(records);
}
