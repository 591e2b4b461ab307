/*
 * Turns toolbar button descriptors into entries and decides which entries show, where each goes in
 * one row, and which one a point hits. MakeToolbarEntry copies a descriptor's state and fills its
 * tooltip texts through ResolveButtonTexts. LayoutToolbar calls ToolbarShownEntries, places the
 * shown entries left to right and clears the rect of every other one. ToolbarHitTest reads those
 * rects, so it is only as current as the last layout.
 */
#include "platform/ToolbarButtons.h"

#include "platform/MulDiv.h"

#include <algorithm>

namespace {
// Returns an empty string when s holds only blanks.
std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}
std::string WithoutCr(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return s;
}
}  // namespace

CToolbarButtonDesc CToolbarButtonDesc::Command(int id, const std::string& icon, const std::string& text,
                                               const std::string& tooltip) {
    CToolbarButtonDesc d;
    d.face.commandId = id;
    d.face.imageName = icon;
    d.face.text = text;
    d.face.tooltip = tooltip;
    return d;
}

CToolbarButtonDesc CToolbarButtonDesc::MakeSeparator(int width) {
    CToolbarButtonDesc d;
    d.kind = Separator;
    d.separatorWidth = width;
    return d;
}

CToolbarButtonDesc CToolbarButtonDesc::MakeLabel(const std::string& text, int minimumWidth) {
    CToolbarButtonDesc d;
    d.kind = Label;
    d.labelText = text;
    d.labelMinimumWidth = minimumWidth;
    return d;
}

ToolbarButtonEntry MakeToolbarEntry(const CToolbarButtonDesc& d, const std::function<std::string(int)>& commandString) {
    ToolbarButtonEntry e;
    e.desc = d;
    // Separators and labels keep the entry's defaults: enabled, unchecked, expanded.
    if (d.kind == CToolbarButtonDesc::Button) {
        e.enabled = d.face.enabled;
        e.checked = d.face.checked;
    } else if (d.kind == CToolbarButtonDesc::Group) {
        e.enabled = d.group.enabled;
        e.expanded = d.initiallyExpanded;
    }
    if (e.IsButton()) ResolveButtonTexts(e, commandString);
    return e;
}

void ResolveButtonTexts(ToolbarButtonEntry& e, const std::function<std::string(int)>& commandString) {
    const CToolbarButtonDesc& d = e.desc;
    const bool group = d.kind == CToolbarButtonDesc::Group;
    const int id = e.CommandId();
    std::string title = group ? d.group.text : d.face.text;
    std::string text = group ? d.group.tooltip : d.face.tooltip;
    const std::string fallback = group ? std::string() : d.face.caption;
    // The command's string is fetched only when a text is missing and the id is not 0. For "Open a
    // file\nOpen" the title gets "Open" and the text gets "Open a file"; without a line feed both
    // get the whole string.
    if ((title.empty() || text.empty()) && id != 0 && commandString) {
        const std::string s = commandString(id);
        if (!s.empty()) {
            const size_t n = s.find('\n');
            const std::string prompt = n == std::string::npos ? s : s.substr(0, n);
            const std::string tip = n == std::string::npos ? s : s.substr(n + 1);
            if (title.empty()) title = tip;
            if (text.empty()) text = prompt;
        }
    }
    // Groups have no caption, so their fallback is empty.
    if (title.empty()) title = fallback;
    title = WithoutCr(title);
    std::replace(title.begin(), title.end(), '\n', ' ');
    e.tipTitle = Trim(title);
    e.tipText = Trim(WithoutCr(text));
}

std::vector<bool> ToolbarShownEntries(const std::vector<ToolbarButtonEntry>& entries) {
    std::vector<bool> hidden(entries.size(), false);
    for (size_t i = 0; i < entries.size(); ++i) {
        const ToolbarButtonEntry& e = entries[i];
        if (e.desc.kind != CToolbarButtonDesc::Group || e.expanded) continue;
        const auto& ids = e.desc.group.hiddenCommandIds;
        if (ids.empty()) {
            // A negative groupCount hides nothing, and the count stops at the end of the row: a
            // group at index 2 of 5 with groupCount 5 hides only 3 and 4.
            const size_t n = std::min(size_t(std::max(0, e.desc.group.groupCount)), entries.size() - i - 1);
            for (size_t k = 1; k <= n; ++k) hidden[i + k] = true;
        } else {
            // Matching is by command id across the whole row, before or after the group, and only
            // plain buttons with a nonzero id are hidden.
            for (size_t k = 0; k < entries.size(); ++k)
                if (entries[k].desc.kind == CToolbarButtonDesc::Button && entries[k].desc.face.commandId != 0 &&
                    std::find(ids.begin(), ids.end(), entries[k].desc.face.commandId) != ids.end())
                    hidden[k] = true;
        }
    }
    std::vector<bool> shown(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const CToolbarButtonDesc& d = entries[i].desc;
        // A separator has no visible flag of its own, so only a collapsed group hides it.
        bool own = d.kind == CToolbarButtonDesc::Separator ? true
                   : d.kind == CToolbarButtonDesc::Label   ? d.labelVisible
                   : d.kind == CToolbarButtonDesc::Group   ? d.group.visible
                                                           : d.face.visible;
        shown[i] = own && !hidden[i];
    }
    return shown;
}

void LayoutToolbar(std::vector<ToolbarButtonEntry>& entries, int W, int H, int dpi,
                   const std::function<int(const ToolbarButtonEntry&, int)>& iconWidth,
                   const std::function<int(const std::string&)>& textWidth) {
    // Scales a 96-dpi size: at 144 dpi, s(16) is 24.
    auto s = [dpi](int v) { return MulDiv(v, dpi, 96); };
    // At 96 dpi with H = 40, h = max(16, 38) - 8 = 30 and top = 5; h is never below s(16).
    const int h = std::max(s(16), std::max(s(16), H - s(2)) - 2 * s(4));
    const int top = (H - h) / 2;
    int x = s(8);
    const int limit = W - s(8);
    const std::vector<bool> shown = ToolbarShownEntries(entries);
    for (size_t i = 0; i < entries.size(); ++i) {
        ToolbarButtonEntry& e = entries[i];
        e.rect = {};
        if (!shown[i]) continue;
        const CToolbarButtonDesc& d = e.desc;
        int w = 0;
        // Separators are not checked against limit and leave no gap after them; a width below 1
        // leaves a zero-width rect.
        if (d.kind == CToolbarButtonDesc::Separator) {
            w = s(d.separatorWidth);
            e.rect = {x, top, x, top + h};
            if (w >= 1) x += w;
            e.rect.right = x;
            continue;
        }
        if (d.kind == CToolbarButtonDesc::Label) {
            w = std::max(s(d.labelMinimumWidth), 2 * s(6));
            if (!d.labelText.empty() && textWidth) w = std::max(w, 2 * s(6) + textWidth(d.labelText));
        } else {
            w = s(28);
            // The icon height's floor of 12 is not scaled.
            const int iw = iconWidth ? iconWidth(e, std::max(12, h - s(6))) : 0;
            if (iw > 0) w = std::max(w, iw + 2 * s(8));
            const int mode = d.kind == CToolbarButtonDesc::Group ? d.group.displayMode : d.face.displayMode;
            const int minW = d.kind == CToolbarButtonDesc::Group ? d.group.minimumWidth : d.face.minimumWidth;
            if (mode == 1 && minW > 0) w = std::max(w, s(minW));
            // The caption is added to the icon width found so far, plus s(6).
            if (d.kind == CToolbarButtonDesc::Button && mode == 2 && !d.face.caption.empty() && textWidth)
                w = std::max(w, textWidth(d.face.caption) + w + s(6));
            if (d.kind == CToolbarButtonDesc::Group) w += s(14);
        }
        // An entry that does not fit is skipped without moving x, so a later, narrower entry can
        // still be placed.
        if (x + w > limit) continue;
        e.rect = {x, top, x + w, top + h};
        x += w + s(2);
    }
}

int ToolbarHitTest(const std::vector<ToolbarButtonEntry>& entries, int x, int y) {
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].IsButton() && !entries[i].rect.IsEmpty() && entries[i].rect.Contains(x, y)) return int(i);
    return -1;
}
