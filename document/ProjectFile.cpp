#include "document/ProjectFile.h"

#include "document/EffectPayload.h"
#include "document/ProjectFields.h"
#include "platform/BackgroundWork.h"
#include "platform/Checksum.h"
#include "platform/Files.h"
#include "platform/PngEncode.h"
#include "scene/BlendModes.h"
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
    SourceChangedError(const std::string& file, const std::string& part, std::shared_ptr<ArchiveSource> source)
        : std::runtime_error("The image" + (part.empty() ? std::string() : " \"" + part + "\"") + " kept in " +
                             (file.empty() ? std::string("the project's file") : file) +
                             " can no longer be read from it: the file was changed by another program after it was "
                             "opened, or cannot be read. The project was not saved."),
          source(std::move(source)) {}
    std::shared_ptr<ArchiveSource> source;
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

// --- The records' plain fields, in the order they are stored ---
// A float row without a fallback reads a value that is not finite as the
// member's initializer.
using namespace stored;

// An image part's names (its bytes follow them) and its placement after the bytes.
template <class Part>
constexpr Field<Part> kImagePartNames[] = {Text<&Part::id>(), Text<&Part::name>(), Text<&Part::source>()};
template <class Part>
constexpr Field<Part> kImagePartPlacement[] = {
    F32<&Part::pixelWidth>(0),
    F32<&Part::pixelHeight>(0),
    F32<&Part::offsetX>(0),
    F32<&Part::offsetY>(0),
    F32<&Part::displayWidth>(0),
    F32<&Part::displayHeight>(0),
    F32<&Part::opacity>(1.0f),
    Flag<&Part::visible>(),
    I32<&Part::z>(),
};

// A bone's shape, after its names and its optional parent.
constexpr Field<Bone> kBoneShape[] = {
    F32<&Bone::headX>(),
    F32<&Bone::headY>(),
    F32<&Bone::tailX>(),
    F32<&Bone::tailY>(),
    Flag<&Bone::stretchable>(),
    F32<&Bone::width>(),
    F32<&Bone::headCapLength>(),
    F32<&Bone::tailCapLength>(),
    F32<&Bone::headShift>(),
    F32<&Bone::tailShift>(),
    ZeroOrOne<&Bone::roundHeadCap>(),
    ZeroOrOne<&Bone::roundTailCap>(),
    F32<&Bone::feather>(),
    Flag<&Bone::wholeImage>(),
    F32<&Bone::headCapWidth>(),
    F32<&Bone::tailCapWidth>(),
    F32<&Bone::headOffset>(),
    F32<&Bone::tailOffset>(),
};

constexpr Field<JointLink> kJointLinkNames[] = {Text<&JointLink::id>(), Text<&JointLink::name>()};
constexpr Field<JointLinkEnd> kJointLinkEnd[] = {
    Text<&JointLinkEnd::objectId>(), Text<&JointLinkEnd::boneId>(), ZeroOrOne<&JointLinkEnd::end>()};

// Objects and posable parts open with the same fields: id, name, placement,
// flags and z. The placement is read as stored (0 for a value that is not a
// number), sizes at least 1 (1 for a value that is not a number); the record's
// reader rounds what it must.
template <class Record>
constexpr Field<Record> kRecordHead[] = {
    Text<&Record::id>(),
    Text<&Record::name>(),
    F32<&Record::x>(0),
    F32<&Record::y>(0),
    F32<&Record::width>(1, Rule::AtLeastOne),
    F32<&Record::height>(1, Rule::AtLeastOne),
    F32<&Record::rotation>(0),
    F32<&Record::opacity>(1.0f),
    Flag<&Record::visible>(),
    Flag<&Record::locked>(),
    I32<&Record::z>(),
};

// The Pose Editor's canvas, before its parts.
constexpr Field<PosableScene> kPosableSceneCanvas[] = {
    F32<&PosableScene::width>(), F32<&PosableScene::height>(), U32<&PosableScene::colour>()};

// A part's posed placement, after the object id it poses: positions round to
// the nearest integer (halves away from zero), sizes the same and at least 1.
constexpr Field<PartPose> kPartPose[] = {
    F32<&PartPose::x>(0, Rule::Round),
    F32<&PartPose::y>(0, Rule::Round),
    F32<&PartPose::width>(1, Rule::RoundAtLeastOne),
    F32<&PartPose::height>(1, Rule::RoundAtLeastOne),
    F32<&PartPose::rotation>(0),
    F32<&PartPose::opacity>(1.0f),
    F32<&PartPose::headX>(0),
    F32<&PartPose::headY>(0),
    F32<&PartPose::tailX>(0),
    F32<&PartPose::tailY>(0),
};

// An object's warp corners (a value that is not a number reads as the identity's).
constexpr Field<Quad> kWarp[] = {
    F32<&Quad::x0>(), F32<&Quad::y0>(), F32<&Quad::x1>(), F32<&Quad::y1>(),
    F32<&Quad::x2>(), F32<&Quad::y2>(), F32<&Quad::x3>(), F32<&Quad::y3>(),
};
// After the warp: the blend mode and the clip byte, which version 13 lacks.
constexpr Field<CanvasObject> kObjectBlend[] = {
    Choice<&CanvasObject::blendMode>(kBlendModeCount),
    StrictFlag<&CanvasObject::clipToLayerBelow>().Since(14),
};
constexpr Field<PhotoBashParams> kPhotoBash[] = {
    F32<&PhotoBashParams::bgRadius>(), F32<&PhotoBashParams::fgRadius>(), F32<&PhotoBashParams::mix>()};
// A light cone's parameters, stored only for an object of that kind.
constexpr Field<LightConeParams> kLightCone[] = {
    F32<&LightConeParams::height>(),
    F32<&LightConeParams::targetX>(),
    F32<&LightConeParams::targetY>(),
    F32<&LightConeParams::coneAngle>(),
    F32<&LightConeParams::amount>(),
    F32<&LightConeParams::ambient>(),
    F32<&LightConeParams::falloff>(),
    U32<&LightConeParams::tint>(),
    F32<&LightConeParams::lightX>(),
    F32<&LightConeParams::lightY>(),
};

// A layer's fields, before its objects.
constexpr Field<Layer> kLayerHead[] = {
    Text<&Layer::id>(), Text<&Layer::name>(), Flag<&Layer::visible>(), Flag<&Layer::locked>(), I32<&Layer::order>()};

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

// The file the bytes were left in no longer gives them. The picture, when
// it is still at hand, is stored instead (as PNG: lossless, the pixels are
// kept, the file's bytes are not to be had); otherwise the write is refused
// rather than storing a hole.
void WritePictureInstead(ArchiveWriter& ar, const EncodedBytes& encoded, const std::string& partName,
                         PlacedBytesList* placed) {
    std::shared_ptr<ArchiveSource> source = encoded.UnreadableSource();
    const BitmapPtr picture = encoded.WaitPicture();
    if (!picture) throw SourceChangedError(encoded.SourceName(), partName, std::move(source));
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
    if (placed) placed->push_back({encoded, at, png.size(), Crc32(0, png.data(), png.size()), std::move(source)});
}

void WriteEncodedBytes(ArchiveWriter& ar, const EncodedBytes& encoded, const std::string& partName,
                       PlacedBytesList* placed) {
    if (!encoded.Readable()) {
        WritePictureInstead(ar, encoded, partName, placed);
        return;
    }
    // Bytes still being made are waited for; bytes that could not be made
    // (memory) fail the save rather than store an empty image.
    if (encoded.WaitFailed()) throw std::bad_alloc();
    const size_t size = encoded.WaitSize();
    ar.WriteCount(size);
    const uint64_t at = ar.Size();
    // Bytes still in the old file are copied from it piece by piece, and
    // checked once all were read: bytes found changed leave what was written
    // of them to be thrown away, and the records are written again with the
    // picture in their place.
    uint32_t crc = 0;
    if (!encoded.StreamTo(
            [&](const void* d, size_t n) {
                ar.WriteBytes(d, n);
                return true;
            },
            &crc)) {
        if (!encoded.Readable()) throw SourceChangedWhileWriting();
        if (encoded.InSource()) throw SourceChangedError(encoded.SourceName(), partName, nullptr);
        throw std::bad_alloc();
    }
    if (ar.Size() - at != size) throw SourceChangedError(encoded.SourceName(), partName, nullptr);
    if (placed) placed->push_back({encoded, at, size, crc, nullptr});
}

}  // namespace

template <class Part>
static void WriteImagePartFields(ArchiveWriter& ar, const Part& p, PlacedBytesList* placed) {
    WriteFields(ar, kImagePartNames<Part>, p);
    WriteEncodedBytes(ar, p.encoded, p.name, placed);
    WriteFields(ar, kImagePartPlacement<Part>, p);
}

template <class Part>
static Part ReadImagePartFields(ArchiveReader& ar) {
    Part p;
    ReadFields(ar, kImagePartNames<Part>, p);
    const uint32_t size = ar.ReadCount(1);
    if (const std::shared_ptr<ArchiveSource>& file = ar.SharedSource(); file && size > 0) {
        // Left in the file until a decode or a save needs them.
        p.encoded = EncodedBytes::InSource(file, ar.Position(), size);
        ar.Skip(size);
    } else {
        p.encoded = ar.ReadByteVector(size);
    }
    ReadFields(ar, kImagePartPlacement<Part>, p);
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
    WriteFields(ar, kBoneShape, b);
}

Bone ReadBone(ArchiveReader& ar) {
    Bone b;
    b.id = ar.ReadString();
    b.name = ar.ReadString();
    b.hasParent = ar.ReadFlag();
    if (b.hasParent) {
        b.parentId = ar.ReadString();
        b.parentEnd = ReadZeroOrOne(ar);
    }
    ReadFields(ar, kBoneShape, b);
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
    WriteFields(ar, kJointLinkNames, link);
    ar.WriteCount(link.ends.size());
    for (const JointLinkEnd& e : link.ends) WriteFields(ar, kJointLinkEnd, e);
}

JointLink ReadJointLink(ArchiveReader& ar) {
    JointLink link;
    ReadFields(ar, kJointLinkNames, link);
    const uint32_t count = ar.ReadCount(kMinLinkEndBytes);
    ReserveFor(link.ends, count);
    for (uint32_t i = 0; i < count; ++i) {
        JointLinkEnd e;
        ReadFields(ar, kJointLinkEnd, e);
        link.ends.push_back(std::move(e));
    }
    return link;
}

void WritePosablePart(ArchiveWriter& ar, const PosablePart& p, PlacedBytesList* placed) {
    WriteFields(ar, kRecordHead<PosablePart>, p);
    ar.WriteCount(p.parts.size());
    for (const ImagePartRecord& r : p.parts) WriteImagePart(ar, r, placed);
    WriteBones(ar, p.bones);
}

PosablePart ReadPosablePart(ArchiveReader& ar, BoneList::BoneIdRenames* renames) {
    PosablePart p;
    ReadFields(ar, kRecordHead<PosablePart>, p);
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
    WriteFields(ar, kPosableSceneCanvas, s);
    ar.WriteCount(s.parts.size());
    for (const PosablePart& p : s.parts) WritePosablePart(ar, p, placed);
    ar.WriteCount(s.links.size());
    for (const JointLink& l : s.links) WriteJointLink(ar, l);
    ar.WriteFlag(s.usePartialIK);
}

PosableScene ReadPosableScene(ArchiveReader& ar) {
    PosableScene s;
    ReadFields(ar, kPosableSceneCanvas, s);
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
        WriteFields(ar, kPartPose, p);
    }
}

std::vector<PartPose> ReadPartPoses(ArchiveReader& ar) {
    const uint32_t count = ar.ReadCount(kMinPartPoseBytes);
    std::vector<PartPose> poses;
    ReserveFor(poses, count);
    for (uint32_t i = 0; i < count; ++i) {
        PartPose p;
        p.objectId = ar.ReadString();
        ReadFields(ar, kPartPose, p);
        poses.push_back(std::move(p));
    }
    return poses;
}

// --- Objects and layers ---

void WriteCanvasObject(ArchiveWriter& ar, const CanvasObject& o, PlacedBytesList* placed) {
    WriteFields(ar, kRecordHead<CanvasObject>, o);
    ar.WriteCount(o.parts.size());
    for (const ImagePart& p : o.parts) WriteImagePart(ar, p, placed);
    WriteBones(ar, o.bones);
    ar.WriteFlag(o.hasPosableScene);
    if (o.hasPosableScene) WritePosableScene(ar, o.posableScene, placed);
    ar.WriteFlag(o.hasPose);
    if (o.hasPose) WritePartPoses(ar, o.partPoses);
    WriteFields(ar, kWarp, o.warp);
    WriteFields(ar, kObjectBlend, o);
    WriteFields(ar, kPhotoBash, o.photoBash);
    ar.WriteU8(o.kind);
    if (o.kind == kObjectLightCone) WriteFields(ar, kLightCone, o.lightCone);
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
    ReadFields(ar, kRecordHead<CanvasObject>, o);

    const uint32_t partCount = ar.ReadCount(kMinImagePartBytes);
    ReserveFor(o.parts, partCount);
    for (uint32_t i = 0; i < partCount; ++i) o.parts.push_back(ReadImagePart(ar));
    o.bones = ReadBones(ar);
    BoneList::NormalizeIds(o.bones);

    o.hasPosableScene = ar.ReadFlag();
    if (o.hasPosableScene) o.posableScene = ReadPosableScene(ar);
    o.hasPose = ar.ReadFlag();
    if (o.hasPose) o.partPoses = ReadPartPoses(ar);

    ReadFields(ar, kWarp, o.warp);
    ReadFields(ar, kObjectBlend, o, version);
    ReadFields(ar, kPhotoBash, o.photoBash);

    const uint8_t kind = ar.ReadU8();
    if (kind != kObjectPosable) RoundPlacement(o);
    if (kind == kObjectPosable) {
        o.kind = kObjectPosable;
    } else if (kind == kObjectLightCone) {
        o.kind = kObjectLightCone;
        ReadFields(ar, kLightCone, o.lightCone);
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
    WriteFields(ar, kLayerHead, layer);
    ar.WriteCount(layer.objects.size());
    for (const CanvasObject& o : layer.objects) WriteCanvasObject(ar, o, placed);
}

Layer ReadCanvasLayer(ArchiveReader& ar, uint32_t version) {
    Layer layer;
    ReadFields(ar, kLayerHead, layer);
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

bool SaveProjectFile(const std::string& path, const CanvasDocument& scene, std::string* error, SavedInFile* held) {
    // The records stream into the file as they are written: the pictures are
    // never copied into a second, whole-file buffer. A record the format
    // cannot hold is found before the new file replaces the old one.
    // Image bytes still in the file the project was read from are copied
    // from it; once the new file is in place they are read from that one.
    // Bytes found changed as they were copied leave the file unwritten, and
    // it is written again with their pictures in their place.
    std::string why;
    PlacedBytesList placed;
    std::shared_ptr<ReadOnlyFile> written;
    std::vector<std::shared_ptr<ArchiveSource>> changed;
    const auto noteChanged = [&](std::shared_ptr<ArchiveSource> source) {
        if (source && std::find(changed.begin(), changed.end(), source) == changed.end())
            changed.push_back(std::move(source));
    };
    bool saved = false;
    // Each write again has one more image that counts as unreadable, so the
    // writes come to an end; the bound stands for sources that never stop
    // changing under the save.
    constexpr int kWrites = 64;
    bool again = true;
    for (int writes = 0; again && writes < kWrites; ++writes) {
        again = false;
        why.clear();
        placed.clear();
        saved = WriteFileAtomicWith(
            path,
            [&](const FileSink& sink) {
                try {
                    ArchiveWriter ar(sink);
                    WriteProject(ar, scene, &placed);
                    return ar.Flush();
                } catch (const std::bad_alloc&) {
                    why = "Not enough memory to save the project.";
                } catch (const ArchiveError&) {
                    why = "The project holds more than its file format can store (an image or mask of 4 GiB or "
                          "more).";
                } catch (const SourceChangedWhileWriting&) {
                    again = true;
                } catch (const SourceChangedError& e) {
                    // The refusal says what became of the file.
                    why = e.what();
                    if (e.source) e.source->TakeChangeNotice();
                }
                return false;
            },
            error, &written);
    }
    if (again)
        why = "The files the project's images are kept in kept changing while it was saved. The project was not saved.";
    if (!saved && !why.empty() && error) *error = why;
    for (const PlacedBytes& p : placed) noteChanged(p.changedSource);
    // Without the new file open (it could not be opened again), the bytes stay
    // in the old one, which is still open and whole.
    if (saved && written)
        for (PlacedBytes& p : placed) {
            if (p.bytes.InSource()) p.bytes.Relocate(written, p.offset, p.size, p.crc);
            else if (held) held->held.push_back(p);
        }
    if (held && saved && written && !held->held.empty()) held->file = written;
    if (held) held->changedSources = std::move(changed);
    return saved;
}

void LeaveSavedBytesInFile(SavedInFile& saved) {
    // The pictures' bytes lie in the file as well: the copies in memory go (a
    // camera's PNG is half its picture again), once no job can be reading
    // them; otherwise a later save lets them go.
    if (BackgroundWork::Get().PendingCount() == 0)
        for (PlacedBytes& p : saved.held) p.bytes.LeaveInSource(saved.file, p.offset, p.size, p.crc);
    saved.file.reset();
    saved.held.clear();
}
