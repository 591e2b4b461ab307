#pragma once
// What saving, copying and exporting tell the user about the files they
// write and the files pictures were left in.
#include <memory>
#include <string>
#include <vector>

class ArchiveSource;
class EncodedBytes;
class Prompts;
struct CanvasObject;

// What every save path says when the file could not be written.
void SaySaveFailed(Prompts* prompts, const std::string& path, const std::string& why);
// Tells the user of each source that pictures were left in and that was
// found changed by another program (or unreadable): once per file over the
// program's run, whichever command met it (ArchiveSource::TakeChangeNotice).
void SayChangedSourceFiles(Prompts* prompts, const std::vector<std::shared_ptr<ArchiveSource>>& sources);
// The sources of these pictures' bytes that no longer give them, each once.
std::vector<std::shared_ptr<ArchiveSource>> UnreadableSources(const std::vector<EncodedBytes>& pictures);
// Adds the object's pictures whose bytes are still in a source to out.
void CollectSourcePictures(const CanvasObject& object, std::vector<EncodedBytes>& out);
