// Feeds arbitrary bytes to the streaming project reader, the one File > Open
// and qvk-tool use, as a file of that size it reads piece by piece and in
// which it leaves the image bytes (read again when written out). A
// refused input must leave the scene untouched; the in-memory reader must
// give the same verdict and the same scene; an accepted one must hold only
// bone lists whose parent chains end, and must save and read back to the
// same bytes.
#include "document/ProjectFile.h"
#include "platform/Archive.h"

#include <cstring>

#include <cstdlib>
#include <memory>
#include <unordered_map>

namespace {

bool ParentChainsEnd(const std::vector<Bone>& bones) {
    std::unordered_map<std::string, const Bone*> byId;
    for (const Bone& b : bones) byId.emplace(b.id, &b);
    if (byId.size() != bones.size()) return false;  // duplicate ids make chains ambiguous
    for (const Bone& b : bones) {
        const Bone* cur = &b;
        for (size_t steps = 0; cur->hasParent; ++steps) {
            if (steps > bones.size()) return false;
            auto it = byId.find(cur->parentId);
            if (it == byId.end()) break;
            cur = it->second;
        }
    }
    return true;
}

void CheckBones(const CanvasDocument& scene) {
    for (const Layer& l : scene.layers)
        for (const CanvasObject& o : l.objects) {
            if (!ParentChainsEnd(o.bones)) std::abort();
            for (const PosablePart& p : o.posableScene.parts)
                if (!ParentChainsEnd(p.bones)) std::abort();
        }
}

// The fuzzer's bytes as a file: reads past the end fail, as on disk.
class BytesSource : public ArchiveSource {
public:
    BytesSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool ReadAt(uint64_t offset, void* out, size_t size) override {
        if (offset > size_ || size > size_ - offset) return false;
        if (size) std::memcpy(out, data_ + offset, size);
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CanvasDocument scene;
    const std::vector<uint8_t> before = WriteProjectBytes(scene);
    // The scene refers to the source for its image bytes; both end here.
    const bool streamed = ReadProject(std::make_shared<BytesSource>(data, size), size, scene);
    CanvasDocument inMemory;
    const bool read = ReadProjectBytes(data, size, inMemory);
    if (streamed != read) std::abort();
    if (!streamed) {
        if (WriteProjectBytes(scene) != before) std::abort();
        return 0;
    }
    if (WriteProjectBytes(inMemory) != WriteProjectBytes(scene)) std::abort();
    CheckBones(scene);
    // What was read is well formed: writing and reading it again is stable.
    const std::vector<uint8_t> saved = WriteProjectBytes(scene);
    CanvasDocument again;
    if (!ReadProjectBytes(saved, again)) std::abort();
    if (WriteProjectBytes(again) != saved) std::abort();
    return 0;
}
