/*
 * Gathers the messages that saving, copying and exporting give the user: a save failure, and the
 * source files that pictures were left in but that no longer give them. It also finds those
 * sources among a set of pictures and collects an object's pictures still held in a source, so a
 * caller can gather pictures from several objects, find their unreadable sources and pass them to
 * SayChangedSourceFiles.
 */
#include "document/SaveMessages.h"

#include "platform/Archive.h"
#include "platform/EncodedBytes.h"
#include "platform/Log.h"
#include "platform/Prompts.h"
#include "scene/CanvasObject.h"

#include <algorithm>

// What every save path says when the file could not be written.
void SaySaveFailed(Prompts* prompts, const std::string& path, const std::string& why) {
    // The error is always logged; the warning shows only when a prompts object is given.
    LogError("Cannot save \"" + path + "\": " + why);
    if (prompts) prompts->Warn("Failed to save document.\n\n" + why);
}

void SayChangedSourceFiles(Prompts* prompts, const std::vector<std::shared_ptr<ArchiveSource>>& sources) {
    for (const std::shared_ptr<ArchiveSource>& source : sources) {
        // Once per file, whatever met the change first.
        if (!source || !source->TakeChangeNotice()) continue;
        // A source with an empty name is called "A file" instead of leaving a blank.
        const std::string name = source->Name().empty() ? std::string("A file") : "The file " + source->Name();
        const std::string text = name +
                                 " was changed by another program, or can no longer be read, after pictures of this "
                                 "project were read from it.\n\nThose pictures are no longer taken from the file: "
                                 "wherever their bytes are needed (saving, copying), the pictures the editor holds "
                                 "are written instead, as PNG. Save the project to keep them.";
        LogError(text);
        if (prompts) prompts->Warn(text);
    }
}

std::vector<std::shared_ptr<ArchiveSource>> UnreadableSources(const std::vector<EncodedBytes>& pictures) {
    std::vector<std::shared_ptr<ArchiveSource>> out;
    for (const EncodedBytes& e : pictures)
        if (std::shared_ptr<ArchiveSource> source = e.UnreadableSource();
            source && std::find(out.begin(), out.end(), source) == out.end())
            out.push_back(std::move(source));
    return out;
}

void CollectSourcePictures(const CanvasObject& o, std::vector<EncodedBytes>& out) {
    // Appends to out without clearing it, so one list can gather pictures from many objects, both
    // the plain image parts and those inside each posable part.
    for (const ImagePart& p : o.parts)
        if (p.encoded.InSource()) out.push_back(p.encoded);
    for (const PosablePart& part : o.posableScene.parts)
        for (const ImagePartRecord& r : part.parts)
            if (r.encoded.InSource()) out.push_back(r.encoded);
}
