#pragma once
// What another program's clipboard content offers, and what is known of it
// where the answer must come at once. On X11 only the program holding the
// content can say what it offers, and one that has hung never does: the
// question is put on a worker, and checks such as whether Paste is enabled
// answer from what came back.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ClipboardOffer {
    // The clipboard's format names offered ("PNG", the program's own formats).
    std::vector<std::string> formats;
    // Every picture type (MIME type) offered, pastable or not.
    std::vector<std::string> imageTypes;

    bool Has(const std::string& format) const;
};

// The offer of the clipboard's current content, asked for once per content.
// Interface thread only: the answer is handed to Land there.
class ClipboardOfferCache {
public:
    // Starts reading the offer of the content numbered so; its answer comes to Land.
    using Ask = std::function<void(uint64_t content)>;

    // The clipboard now holds other content: what was known is forgotten.
    void Changed();
    // The offer when known; null while it is being read, and when its
    // holder did not say (nothing is then ruled out). The first call for a
    // content asks for it.
    const ClipboardOffer* Known(const Ask& ask);
    // The answer for a content; ok false when the holder did not say. False
    // (and nothing kept) when the clipboard has changed since it was asked.
    bool Land(uint64_t content, bool ok, ClipboardOffer offer);
    // The number of the content the clipboard holds now.
    uint64_t Content() const { return content_; }

private:
    uint64_t content_ = 1;
    bool asked_ = false, known_ = false;
    ClipboardOffer offer_;
};
