#include "document/ProjectFile.h"

#include "document/EffectPayload.h"
#include "platform/BackgroundWork.h"
#include "platform/Files.h"
#include "platform/PngEncode.h"
#include "scene/BoneList.h"
#include "scene/ObjectRender.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <unordered_map>

namespace {

// A save that meets image bytes left in a file that no longer gives them
// (changed in place by someone else since, or unreadable): they are gone, and
// the save is refused rather than store a hole.
class SourceChangedError : public std::runtime_error {
public:
    SourceChangedError(const std::string& file, const std::string& part)
        : std::runtime_error("The image" + (part.empty() ? std::string() : " \"" + part + "\"") + " kept in " +
                             (file.empty() ? std::string("the project's file") : file) +
                             " can no longer be read from it: the file was changed by another program after it was "
                             "opened, or cannot be read. The project was not saved.") {}
};

// Smallest stored size of each record, used to refuse a count that cannot
// fit in the bytes that remain before any room is reserved.
constexpr size_t kMinImagePartBytes = 40;
constexpr size_t kMinBoneBytes = 69;
constexpr size_t kMinLinkBytes = 6;
constexpr size_t kMinLinkEndBytes = 6;
constexpr size_t kMinPosablePartBytes = 40;
constexpr size_t kMinPartPoseBytes = 41;
constexpr size_t kMinObjectBytes = 105;
constexpr size_t kMinLayerBytes = 12;
// Room reserved up front is capped; longer lists grow as their records parse.
constexpr uint32_t kMaxReserve = 1024;

template <class T>
void ReserveFor(std::vector<T>& v, uint32_t count) {
    v.reserve(std::min(count, kMaxReserve));
}

// Placements round to the nearest integer, halves away from zero.
float ReadPosition(ArchiveReader& ar) { return std::round(ar.ReadFiniteF32(0)); }
// Sizes round the same way and are at least 1; a value that is not a number becomes 1.
float ReadSize(ArchiveReader& ar) { return std::max(std::round(ar.ReadFiniteF32(1)), 1.0f); }

// Every edit places objects and parts on whole pixels, and a stored box is
// rounded as above. Posing is the exception: it places a posable object's
// box to fractions of a pixel (so that a pose and its reset come back to the
// very same box), and that box is kept as stored, or the reopened object
// would be drawn shifted by the fraction from what was shown and exported.
template <class Record> void RoundPlacement(Record& r) {
    r.x = std::round(r.x);
    r.y = std::round(r.y);
    r.width = std::max(std::round(r.width), 1.0f);
    r.height = std::max(std::round(r.height), 1.0f);
}

int32_t ReadZeroOrOne(ArchiveReader& ar) { return ar.ReadI32() != 0 ? 1 : 0; }

// True when following parents can neither loop nor reach a bone ambiguously:
// ids are unique and every parent chain ends.
bool BoneListIsSound(const std::vector<Bone>& bones) {
    std::unordered_map<std::string, const Bone*> byId;
    byId.reserve(bones.size());
    for (const Bone& b : bones)
        if (!byId.emplace(b.id, &b).second) return false;
    for (const Bone& b : bones) {
        const Bone* cur = &b;
        for (size_t steps = 0; cur->hasParent; ++steps) {
            if (steps >= bones.size()) return false;
            auto it = byId.find(cur->parentId);
            if (it == byId.end()) break;
            cur = it->second;
        }
    }
    return true;
}

}  // namespace

// --- Image parts ---

namespace {

void WriteEncodedBytes(ArchiveWriter& ar, const EncodedBytes& encoded, const std::string& partName,
                       PlacedBytesList* placed) {
    if (!encoded.Readable()) {
        // The file the bytes were left in was changed by someone else. The
        // picture, when it is still at hand, is stored instead (as PNG: the
        // pixels are kept, the old file's bytes are not to be had);
        // otherwise the save is refused rather than storing a hole.
        if (BitmapPtr picture = encoded.Picture()) {
            std::vector<uint8_t> png;
            if (!EncodePngTo(*picture, [&](const void* d, size_t n) {
                    const auto* b = static_cast<const uint8_t*>(d);
                    png.insert(png.end(), b, b + n);
                    return true;
                }))
                throw std::bad_alloc();
            ar.WriteCount(png.size());
            const uint64_t at = ar.Size();
            ar.WriteBytes(png.data(), png.size());
            if (placed) placed->push_back({encoded, at, png.size()});
            return;
        }
        throw SourceChangedError(encoded.SourceName(), partName);
    }
    // Bytes still being made are waited for; bytes that could not be made
    // (memory) fail the save rather than store an empty image.
    if (encoded.Failed()) throw std::bad_alloc();
    const size_t size = encoded.size();
    ar.WriteCount(size);
    const uint64_t at = ar.Size();
    // Bytes still in the old file are copied from it piece by piece.
    if (!encoded.StreamTo([&](const void* d, size_t n) {
            ar.WriteBytes(d, n);
            return true;
        })) {
        if (encoded.InSource()) throw SourceChangedError(encoded.SourceName(), partName);
        throw std::bad_alloc();
    }
    if (ar.Size() - at != size) throw SourceChangedError(encoded.SourceName(), partName);
    if (placed && encoded.InSource()) placed->push_back({encoded, at, size});
}

}  // namespace

template <class Part>
static void WriteImagePartFields(ArchiveWriter& ar, const Part& p, PlacedBytesList* placed) {
    ar.WriteString(p.id);
    ar.WriteString(p.name);
    ar.WriteString(p.source);
    WriteEncodedBytes(ar, p.encoded, p.name, placed);
    ar.WriteF32(p.pixelWidth);
    ar.WriteF32(p.pixelHeight);
    ar.WriteF32(p.offsetX);
    ar.WriteF32(p.offsetY);
    ar.WriteF32(p.displayWidth);
    ar.WriteF32(p.displayHeight);
    ar.WriteF32(p.opacity);
    ar.WriteFlag(p.visible);
    ar.WriteI32(p.z);
}

template <class Part>
static Part ReadImagePartFields(ArchiveReader& ar) {
    Part p;
    p.id = ar.ReadString();
    p.name = ar.ReadString();
    p.source = ar.ReadString();
    const uint32_t size = ar.ReadCount(1);
    if (const std::shared_ptr<ArchiveSource>& file = ar.SharedSource(); file && size > 0) {
        // Left in the file until a decode or a save needs them.
        p.encoded = EncodedBytes::InSource(file, ar.Position(), size);
        ar.Skip(size);
    } else {
        p.encoded = ar.ReadByteVector(size);
    }
    p.pixelWidth = ar.ReadFiniteF32(0);
    p.pixelHeight = ar.ReadFiniteF32(0);
    p.offsetX = ar.ReadFiniteF32(0);
    p.offsetY = ar.ReadFiniteF32(0);
    p.displayWidth = ar.ReadFiniteF32(0);
    p.displayHeight = ar.ReadFiniteF32(0);
    p.opacity = ar.ReadFiniteF32(1.0f);
    p.visible = ar.ReadFlag();
    p.z = ar.ReadI32();
    return p;
}

void WriteImagePart(ArchiveWriter& ar, const ImagePart& part, PlacedBytesList* placed) {
    WriteImagePartFields(ar, part, placed);
}
void WriteImagePart(ArchiveWriter& ar, const ImagePartRecord& part, PlacedBytesList* placed) {
    WriteImagePartFields(ar, part, placed);
}
ImagePart ReadImagePart(ArchiveReader& ar) { return ReadImagePartFields<ImagePart>(ar); }
ImagePartRecord ReadImagePartRecord(ArchiveReader& ar) { return ReadImagePartFields<ImagePartRecord>(ar); }

// --- Bones, links, posable scenes, poses ---

void WriteBone(ArchiveWriter& ar, const Bone& b) {
    ar.WriteString(b.id);
    ar.WriteString(b.name);
    ar.WriteFlag(b.hasParent);
    if (b.hasParent) {
        ar.WriteString(b.parentId);
        ar.WriteI32(b.parentEnd);
    }
    ar.WriteF32(b.headX);
    ar.WriteF32(b.headY);
    ar.WriteF32(b.tailX);
    ar.WriteF32(b.tailY);
    ar.WriteFlag(b.stretchable);
    ar.WriteF32(b.width);
    ar.WriteF32(b.headCapLength);
    ar.WriteF32(b.tailCapLength);
    ar.WriteF32(b.headShift);
    ar.WriteF32(b.tailShift);
    ar.WriteI32(b.roundHeadCap);
    ar.WriteI32(b.roundTailCap);
    ar.WriteF32(b.feather);
    ar.WriteFlag(b.wholeImage);
    ar.WriteF32(b.headCapWidth);
    ar.WriteF32(b.tailCapWidth);
    ar.WriteF32(b.headOffset);
    ar.WriteF32(b.tailOffset);
}

Bone ReadBone(ArchiveReader& ar) {
    const Bone d;
    Bone b;
    b.id = ar.ReadString();
    b.name = ar.ReadString();
    b.hasParent = ar.ReadFlag();
    if (b.hasParent) {
        b.parentId = ar.ReadString();
        b.parentEnd = ReadZeroOrOne(ar);
    }
    b.headX = ar.ReadFiniteF32(d.headX);
    b.headY = ar.ReadFiniteF32(d.headY);
    b.tailX = ar.ReadFiniteF32(d.tailX);
    b.tailY = ar.ReadFiniteF32(d.tailY);
    b.stretchable = ar.ReadFlag();
    b.width = ar.ReadFiniteF32(d.width);
    b.headCapLength = ar.ReadFiniteF32(d.headCapLength);
    b.tailCapLength = ar.ReadFiniteF32(d.tailCapLength);
    b.headShift = ar.ReadFiniteF32(d.headShift);
    b.tailShift = ar.ReadFiniteF32(d.tailShift);
    b.roundHeadCap = ReadZeroOrOne(ar);
    b.roundTailCap = ReadZeroOrOne(ar);
    b.feather = ar.ReadFiniteF32(d.feather);
    b.wholeImage = ar.ReadFlag();
    b.headCapWidth = ar.ReadFiniteF32(d.headCapWidth);
    b.tailCapWidth = ar.ReadFiniteF32(d.tailCapWidth);
    b.headOffset = ar.ReadFiniteF32(d.headOffset);
    b.tailOffset = ar.ReadFiniteF32(d.tailOffset);
    return b;
}

static void WriteBones(ArchiveWriter& ar, const std::vector<Bone>& bones) {
    ar.WriteCount(bones.size());
    for (const Bone& b : bones) WriteBone(ar, b);
}

static std::vector<Bone> ReadBones(ArchiveReader& ar) {
    const uint32_t count = ar.ReadCount(kMinBoneBytes);
    std::vector<Bone> bones;
    ReserveFor(bones, count);
    for (uint32_t i = 0; i < count; ++i) bones.push_back(ReadBone(ar));
    return bones;
}

void WriteJointLink(ArchiveWriter& ar, const JointLink& link) {
    ar.WriteString(link.id);
    ar.WriteString(link.name);
    ar.WriteCount(link.ends.size());
    for (const JointLinkEnd& e : link.ends) {
        ar.WriteString(e.objectId);
        ar.WriteString(e.boneId);
        ar.WriteI32(e.end);
    }
}

JointLink ReadJointLink(ArchiveReader& ar) {
    JointLink link;
    link.id = ar.ReadString();
    link.name = ar.ReadString();
    const uint32_t count = ar.ReadCount(kMinLinkEndBytes);
    ReserveFor(link.ends, count);
    for (uint32_t i = 0; i < count; ++i) {
        JointLinkEnd e;
        e.objectId = ar.ReadString();
        e.boneId = ar.ReadString();
        e.end = ReadZeroOrOne(ar);
        link.ends.push_back(std::move(e));
    }
    return link;
}

// Objects and posable parts open with the same fields: id, name, placement,
// flags and z.
template <class Record> void WriteRecordHead(ArchiveWriter& ar, const Record& r) {
    ar.WriteString(r.id);
    ar.WriteString(r.name);
    ar.WriteF32(r.x);
    ar.WriteF32(r.y);
    ar.WriteF32(r.width);
    ar.WriteF32(r.height);
    ar.WriteF32(r.rotation);
    ar.WriteF32(r.opacity);
    ar.WriteFlag(r.visible);
    ar.WriteFlag(r.locked);
    ar.WriteI32(r.z);
}

template <class Record> void ReadRecordHead(ArchiveReader& ar, Record& r) {
    r.id = ar.ReadString();
    r.name = ar.ReadString();
    // As stored (0 for a value that is not a number), sizes at least 1 (1 for
    // a value that is not a number); the reader rounds what it must.
    r.x = ar.ReadFiniteF32(0);
    r.y = ar.ReadFiniteF32(0);
    r.width = std::max(ar.ReadFiniteF32(1), 1.0f);
    r.height = std::max(ar.ReadFiniteF32(1), 1.0f);
    r.rotation = ar.ReadFiniteF32(0);
    r.opacity = ar.ReadFiniteF32(1.0f);
    r.visible = ar.ReadFlag();
    r.locked = ar.ReadFlag();
    r.z = ar.ReadI32();
}

void WritePosablePart(ArchiveWriter& ar, const PosablePart& p, PlacedBytesList* placed) {
    WriteRecordHead(ar, p);
    ar.WriteCount(p.parts.size());
    for (const ImagePartRecord& r : p.parts) WriteImagePart(ar, r, placed);
    WriteBones(ar, p.bones);
}

PosablePart ReadPosablePart(ArchiveReader& ar, BoneList::BoneIdRenames* renames) {
    PosablePart p;
    ReadRecordHead(ar, p);
    RoundPlacement(p);
    const uint32_t count = ar.ReadCount(kMinImagePartBytes);
    ReserveFor(p.parts, count);
    for (uint32_t i = 0; i < count; ++i) p.parts.push_back(ReadImagePartRecord(ar));
    p.bones = ReadBones(ar);
    // A part's bones are kept as stored, unless duplicate ids or a parent
    // cycle would let the rig walk them forever; such a list is repaired.
    if (!BoneListIsSound(p.bones)) BoneList::NormalizeIds(p.bones, renames);
    return p;
}

void WritePosableScene(ArchiveWriter& ar, const PosableScene& s, PlacedBytesList* placed) {
    ar.WriteF32(s.width);
    ar.WriteF32(s.height);
    ar.WriteU32(s.colour);
    ar.WriteCount(s.parts.size());
    for (const PosablePart& p : s.parts) WritePosablePart(ar, p, placed);
    ar.WriteCount(s.links.size());
    for (const JointLink& l : s.links) WriteJointLink(ar, l);
    ar.WriteFlag(s.usePartialIK);
}

PosableScene ReadPosableScene(ArchiveReader& ar) {
    PosableScene s;
    s.width = ar.ReadFiniteF32(1024);
    s.height = ar.ReadFiniteF32(1024);
    s.colour = ar.ReadU32();
    uint32_t count = ar.ReadCount(kMinPosablePartBytes);
    ReserveFor(s.parts, count);
    // The links are stored after the parts, so the bone renames of repaired
    // parts are kept until the links are read and then applied to them.
    std::vector<std::pair<std::string, BoneList::BoneIdRenames>> renames;
    for (uint32_t i = 0; i < count; ++i) {
        BoneList::BoneIdRenames r;
        s.parts.push_back(ReadPosablePart(ar, &r));
        if (!r.Empty()) renames.emplace_back(s.parts.back().id, std::move(r));
    }
    count = ar.ReadCount(kMinLinkBytes);
    ReserveFor(s.links, count);
    for (uint32_t i = 0; i < count; ++i) s.links.push_back(ReadJointLink(ar));
    for (const auto& [partId, r] : renames) BoneList::RemapLinkEnds(s.links, partId, r);
    s.usePartialIK = ar.ReadFlag();
    return s;
}

void WritePartPoses(ArchiveWriter& ar, const std::vector<PartPose>& poses) {
    ar.WriteCount(poses.size());
    for (const PartPose& p : poses) {
        ar.WriteString(p.objectId);
        for (float v : {p.x, p.y, p.width, p.height, p.rotation, p.opacity, p.headX, p.headY, p.tailX, p.tailY})
            ar.WriteF32(v);
    }
}

std::vector<PartPose> ReadPartPoses(ArchiveReader& ar) {
    const uint32_t count = ar.ReadCount(kMinPartPoseBytes);
    std::vector<PartPose> poses;
    ReserveFor(poses, count);
    for (uint32_t i = 0; i < count; ++i) {
        PartPose p;
        p.objectId = ar.ReadString();
        p.x = ReadPosition(ar);
        p.y = ReadPosition(ar);
        p.width = ReadSize(ar);
        p.height = ReadSize(ar);
        p.rotation = ar.ReadFiniteF32(0);
        p.opacity = ar.ReadFiniteF32(1.0f);
        p.headX = ar.ReadFiniteF32(0);
        p.headY = ar.ReadFiniteF32(0);
        p.tailX = ar.ReadFiniteF32(0);
        p.tailY = ar.ReadFiniteF32(0);
        poses.push_back(std::move(p));
    }
    return poses;
}

// --- Objects and layers ---

void WriteCanvasObject(ArchiveWriter& ar, const CanvasObject& o, PlacedBytesList* placed) {
    WriteRecordHead(ar, o);
    ar.WriteCount(o.parts.size());
    for (const ImagePart& p : o.parts) WriteImagePart(ar, p, placed);
    WriteBones(ar, o.bones);
    ar.WriteFlag(o.hasPosableScene);
    if (o.hasPosableScene) WritePosableScene(ar, o.posableScene, placed);
    ar.WriteFlag(o.hasPose);
    if (o.hasPose) WritePartPoses(ar, o.partPoses);
    const Quad& q = o.warp;
    for (float v : {q.x0, q.y0, q.x1, q.y1, q.x2, q.y2, q.x3, q.y3}) ar.WriteF32(v);
    ar.WriteU8(o.blendMode);
    ar.WriteU8(o.clipToLayerBelow ? 1 : 0);
    ar.WriteF32(o.photoBash.bgRadius);
    ar.WriteF32(o.photoBash.fgRadius);
    ar.WriteF32(o.photoBash.mix);
    ar.WriteU8(o.kind);
    if (o.kind == kObjectLightCone) {
        const LightConeParams& l = o.lightCone;
        ar.WriteF32(l.height);
        ar.WriteF32(l.targetX);
        ar.WriteF32(l.targetY);
        ar.WriteF32(l.coneAngle);
        ar.WriteF32(l.amount);
        ar.WriteF32(l.ambient);
        ar.WriteF32(l.falloff);
        ar.WriteU32(l.tint);
        ar.WriteF32(l.lightX);
        ar.WriteF32(l.lightY);
    }
    if (o.HasUsableMask()) {
        ar.WriteFlag(true);
        ar.WriteI32(o.maskWidth);
        ar.WriteI32(o.maskHeight);
        ar.WriteCount(o.maskPixels.size());
        ar.WriteBytes(o.maskPixels.data(), o.maskPixels.size());
    } else {
        ar.WriteFlag(false);
        ar.WriteI32(0);
        ar.WriteI32(0);
        ar.WriteU32(0);
    }
    WriteEffectStack(ar, o.effects);
}

CanvasObject ReadCanvasObject(ArchiveReader& ar, uint32_t version) {
    CanvasObject o;
    ReadRecordHead(ar, o);

    const uint32_t partCount = ar.ReadCount(kMinImagePartBytes);
    ReserveFor(o.parts, partCount);
    for (uint32_t i = 0; i < partCount; ++i) o.parts.push_back(ReadImagePart(ar));
    o.bones = ReadBones(ar);
    BoneList::NormalizeIds(o.bones);

    o.hasPosableScene = ar.ReadFlag();
    if (o.hasPosableScene) o.posableScene = ReadPosableScene(ar);
    o.hasPose = ar.ReadFlag();
    if (o.hasPose) o.partPoses = ReadPartPoses(ar);

    const Quad identity;
    Quad& q = o.warp;
    q.x0 = ar.ReadFiniteF32(identity.x0);
    q.y0 = ar.ReadFiniteF32(identity.y0);
    q.x1 = ar.ReadFiniteF32(identity.x1);
    q.y1 = ar.ReadFiniteF32(identity.y1);
    q.x2 = ar.ReadFiniteF32(identity.x2);
    q.y2 = ar.ReadFiniteF32(identity.y2);
    q.x3 = ar.ReadFiniteF32(identity.x3);
    q.y3 = ar.ReadFiniteF32(identity.y3);

    const uint8_t blend = ar.ReadU8();
    o.blendMode = blend < 46 ? blend : 0;
    if (version >= 14) o.clipToLayerBelow = ar.ReadU8() == 1;

    const PhotoBashParams pb;
    o.photoBash.bgRadius = ar.ReadFiniteF32(pb.bgRadius);
    o.photoBash.fgRadius = ar.ReadFiniteF32(pb.fgRadius);
    o.photoBash.mix = ar.ReadFiniteF32(pb.mix);

    const uint8_t kind = ar.ReadU8();
    if (kind != kObjectPosable) RoundPlacement(o);
    if (kind == kObjectPosable) {
        o.kind = kObjectPosable;
    } else if (kind == kObjectLightCone) {
        o.kind = kObjectLightCone;
        const LightConeParams d;
        LightConeParams& l = o.lightCone;
        l.height = ar.ReadFiniteF32(d.height);
        l.targetX = ar.ReadFiniteF32(d.targetX);
        l.targetY = ar.ReadFiniteF32(d.targetY);
        l.coneAngle = ar.ReadFiniteF32(d.coneAngle);
        l.amount = ar.ReadFiniteF32(d.amount);
        l.ambient = ar.ReadFiniteF32(d.ambient);
        l.falloff = ar.ReadFiniteF32(d.falloff);
        l.tint = ar.ReadU32();
        l.lightX = ar.ReadFiniteF32(d.lightX);
        l.lightY = ar.ReadFiniteF32(d.lightY);
    } else {
        o.kind = kObjectBitmap;
    }

    const bool hasMask = ar.ReadFlag();
    const int32_t mw = ar.ReadI32();
    const int32_t mh = ar.ReadI32();
    std::vector<uint8_t> mask = ar.ReadByteVector(ar.ReadCount(1));
    if (hasMask && mw >= 1 && mh >= 1 && BitmapSizeAllowed(mw, mh) && uint64_t(mask.size()) == uint64_t(mw) * uint64_t(mh)) {
        o.maskEnabled = true;
        o.maskWidth = mw;
        o.maskHeight = mh;
        o.maskPixels = std::move(mask);
    }

    o.effects = ReadEffectStack(ar);
    return o;
}

void WriteCanvasLayer(ArchiveWriter& ar, const Layer& layer, PlacedBytesList* placed) {
    ar.WriteString(layer.id);
    ar.WriteString(layer.name);
    ar.WriteFlag(layer.visible);
    ar.WriteFlag(layer.locked);
    ar.WriteI32(layer.order);
    ar.WriteCount(layer.objects.size());
    for (const CanvasObject& o : layer.objects) WriteCanvasObject(ar, o, placed);
}

Layer ReadCanvasLayer(ArchiveReader& ar, uint32_t version) {
    Layer layer;
    layer.id = ar.ReadString();
    layer.name = ar.ReadString();
    layer.visible = ar.ReadFlag();
    layer.locked = ar.ReadFlag();
    layer.order = ar.ReadI32();
    const uint32_t count = ar.ReadCount(kMinObjectBytes);
    ReserveFor(layer.objects, count);
    for (uint32_t i = 0; i < count; ++i) layer.objects.push_back(ReadCanvasObject(ar, version));
    return layer;
}

// --- Whole files ---

namespace {

// `placed` (when given) gets where each image still in the old file went.
void WriteProject(ArchiveWriter& ar, const CanvasDocument& scene, PlacedBytesList* placed = nullptr) {
    ar.WriteMagic("QVK1");
    ar.WriteU32(kProjectFileVersion);
    ar.WriteF32(scene.width);
    ar.WriteF32(scene.height);
    ar.WriteU32(scene.canvasColour);
    ar.WriteString(scene.activeLayerId);
    ar.WriteString(scene.primarySelectedId);
    ar.WriteCount(scene.layers.size());
    for (const Layer& l : scene.layers) WriteCanvasLayer(ar, l, placed);
}

}  // namespace

std::vector<uint8_t> WriteProjectBytes(const CanvasDocument& scene) {
    ArchiveWriter ar;
    WriteProject(ar, scene);
    return ar.TakeBytes();
}

namespace {

// A canvas side: at least 1 (a value that is not a number becomes 1) and at
// most the largest bitmap side, so that canvas-sized buffers stay allocatable.
float CanvasSide(float stored) {
    if (std::isnan(stored)) return 1;
    return std::clamp(stored, 1.0f, float(kMaxBitmapSide));
}

struct ParsedProject {
    float width = 0, height = 0;
    uint32_t colour = 0;
    std::string activeLayerId, primaryId;
    std::vector<Layer> layers;
};

ParsedProject ParseProject(ArchiveReader& ar) {
    if (!ar.ReadMagic("QVK1")) throw ArchiveError("not a project file");
    const uint32_t version = ar.ReadU32();
    if (version != kProjectFileOldestVersion && version != kProjectFileVersion)
        throw ArchiveError("unsupported project version");
    ParsedProject p;
    p.width = ar.ReadF32();
    p.height = ar.ReadF32();
    p.colour = ar.ReadU32();
    p.activeLayerId = ar.ReadString();
    p.primaryId = ar.ReadString();
    const uint32_t count = ar.ReadCount(kMinLayerBytes);
    ReserveFor(p.layers, count);
    for (uint32_t i = 0; i < count; ++i) p.layers.push_back(ReadCanvasLayer(ar, version));
    return p;
}

void ApplyProject(ParsedProject&& p, CanvasDocument& scene) {
    scene.Reset();
    scene.width = CanvasSide(p.width);
    scene.height = CanvasSide(p.height);
    scene.ReleaseSelection();
    scene.canvasColour = p.colour;
    scene.layers = std::move(p.layers);
    if (scene.layers.empty()) scene.Reset();

    const bool activeFound = std::any_of(scene.layers.begin(), scene.layers.end(),
                                         [&](const Layer& l) { return l.id == p.activeLayerId; });
    scene.activeLayerId = activeFound ? p.activeLayerId : scene.layers.front().id;

    if (scene.FindObject(p.primaryId)) {
        scene.ClearSelection();
        scene.primarySelectedId = p.primaryId;
        scene.selectedIds = {p.primaryId};
    } else {
        scene.ClearSelection();
    }
}

}  // namespace

namespace {

bool ReadProjectFrom(ArchiveReader& ar, CanvasDocument& scene, std::string* error) {
    ParsedProject parsed;
    try {
        parsed = ParseProject(ar);
    } catch (const std::exception&) {
        // Malformed data (ArchiveError), a source that failed, or a project
        // too large for memory: either way the file is refused and the scene
        // stays as it was.
        if (error) *error = kUnexpectedFileFormat;
        return false;
    }
    ApplyProject(std::move(parsed), scene);
    return true;
}

}  // namespace

bool ReadProjectBytes(const uint8_t* data, size_t size, CanvasDocument& scene, std::string* error) {
    ArchiveReader ar(data, size);
    return ReadProjectFrom(ar, scene, error);
}

bool ReadProject(ArchiveSource& source, uint64_t size, CanvasDocument& scene, std::string* error) {
    ArchiveReader ar(source, size);
    return ReadProjectFrom(ar, scene, error);
}

bool ReadProject(std::shared_ptr<ArchiveSource> source, uint64_t size, CanvasDocument& scene, std::string* error) {
    ArchiveReader ar(std::move(source), size);
    return ReadProjectFrom(ar, scene, error);
}

ProjectLoadResult LoadProjectFile(const std::string& path, CanvasDocument& scene, std::string* error) {
    // Read as the records ask for it: a file that is no project is refused on
    // its first bytes, however large it is, and a project never needs room
    // for a second copy of itself.
    auto held = std::make_shared<ReadOnlyFile>();
    ReadOnlyFile& file = *held;
    std::string why;
    switch (file.Open(path)) {
    case kReadOk: break;
    case kReadEmpty:
        // An empty file is a file, just not a project.
        if (error) *error = kUnexpectedFileFormat;
        return ProjectLoadResult::kBadFormat;
    case kReadCannotOpen: why = "Cannot open the file " + path + "."; break;
    case kReadNotAFile: why = path + " is not a regular file."; break;
    case kReadTooLarge:
    case kReadFailed: why = "Cannot read the file " + path + "."; break;
    }
    if (!why.empty()) {
        if (error) *error = why;
        return ProjectLoadResult::kCannotOpen;
    }
    // The file stays open while the scene's images are left in it.
    const uint64_t size = file.Size();
    return ReadProject(std::move(held), size, scene, error) ? ProjectLoadResult::kLoaded
                                                            : ProjectLoadResult::kBadFormat;
}

void ReadProjectToOpen(ProjectToOpen& open, const CancelFlag* cancel) {
    open.result = LoadProjectFile(open.path, open.scene, &open.error);
    // The images are checked here, before the scene is shown: the ones
    // decoded stay with it, so the first frame decodes nothing again.
    if (open.result == ProjectLoadResult::kLoaded && !(cancel && cancel->Cancelled()))
        open.unshowable = UnshowableObjectsWarning(open.scene, true);
}

bool SaveProjectFile(const std::string& path, const CanvasDocument& scene, std::string* error) {
    // The records stream into the file as they are written: the pictures are
    // never copied into a second, whole-file buffer. A record the format
    // cannot hold is found before the new file replaces the old one.
    // Image bytes still in the file the project was read from are copied
    // from it; once the new file is in place they are read from that one.
    std::string why;
    PlacedBytesList placed;
    std::shared_ptr<ReadOnlyFile> written;
    const bool saved = WriteFileAtomicWith(
        path,
        [&](const FileSink& sink) {
            try {
                ArchiveWriter ar(sink);
                WriteProject(ar, scene, &placed);
                return ar.Flush();
            } catch (const std::bad_alloc&) {
                why = "Not enough memory to save the project.";
            } catch (const ArchiveError&) {
                why = "The project holds more than its file format can store (an image or mask of 4 GiB or more).";
            } catch (const SourceChangedError& e) {
                why = e.what();
            }
            return false;
        },
        error, &written);
    if (!saved && !why.empty() && error) *error = why;
    // Without the new file open (it could not be opened again), the bytes stay
    // in the old one, which is still open and whole.
    if (saved && written)
        for (const PlacedBytes& p : placed) p.bytes.Relocate(written, p.offset, p.size);
    return saved;
}
