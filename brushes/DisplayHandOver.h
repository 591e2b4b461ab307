#pragma once
// Who may write the buffer a paint session shows (SessionDisplay), as each
// thread sees it, and the steps that pass it between them.
//
// The display starts as a zeroed buffer of its own. Its preparation (on the
// stroke lane, before the session shows it) fills it, or, for an upright
// object drawn pixel for pixel over the whole canvas without a mask, shows
// that object's picture itself (pictures are never written) and keeps the
// fresh buffer aside. From then on the buffer passes hands once: the lane
// hands it over, filled from the picture, with the first landing whose
// patches write the display; or the interface thread, which must write
// first, waits for the lane and takes it itself. Until then nothing can
// write the picture.
//
// Each thread keeps its own view: the interface thread's (Shown, also read
// by the lane while it prepares the display) and the lane's (Lane, changed
// by the interface thread only while the lane is idle). Keep, the interface
// thread's too, says whether the buffer may be let go of. A step that finds
// a state it does not accept changes nothing (a debug build stops there);
// SessionDisplay asks first where it has nothing to do.
#include <atomic>
#include <cassert>
#include <cstdint>
#include <optional>

class DisplayHandOver {
public:
    // The interface thread's view of the display.
    enum class Shown : uint8_t {
        None,         // no display: before Create, after Release, or memory was short
        Own,          // a buffer of its own, shown and written on the interface thread only
        Picture,      // the picture shown as itself, the buffer waiting to be handed over
        Behind,       // the picture still shown, held back behind the layer: no reader gets its pixels
        BehindAsked,  // behind, and the lane was asked (once) to make the display full
        GivenAway,    // a commit made the buffer's pixels the object's picture: nothing writes them
    };
    // The stroke lane's view, as work that writes the display starts.
    enum class Lane : uint8_t {
        Handed,    // nothing to hand over: the buffer is the interface thread's
        Showing,   // the picture is shown: the first writing work hands the buffer over, filled from it
        MayHold,   // showing, drawn reduced by the view: the first writing work holds the display back
        HeldBack,  // a patch was held back: a full display is composed from the layer when asked for
    };
    // Whether the buffer of its own may be let go of while the view draws
    // the display reduced (the interface thread's).
    enum class Keep : uint8_t {
        Undecided,  // the lane was not asked for the reduced copy
        MayLetGo,   // the lane keeps the reduced copy: the buffer may go while the lane is idle
        Kept,       // let go of once, or read full (a reader may hold its pixels): it stays
        Lent,       // written over by a live preview: it holds pixels the layer does not
    };

    // The steps, each with the views it moves: from a state of such a view
    // not written beside it the step is not taken. Views not named stay.
    enum class Verb : uint8_t {
        // Shown: Own, Lane: Handed, Keep: Undecided, from anything.
        Create,
        // Shown: None, Lane: Handed, Keep: Undecided, from anything.
        Release,
        // The preparation shows the picture as itself. Shown: Own -> Picture;
        // Lane: Handed -> Showing.
        ShowAsItself,
        // The lane keeps the reduced copy the view draws. Lane: Showing ->
        // MayHold, the others stay (a buffer handed over has nothing to hold).
        HoldBack,
        // The interface thread asks for that copy. Keep: Undecided ->
        // MayLetGo, the others stay (a buffer kept or lent never goes).
        MayLetGo,
        // Before the lane's work writes the display: Lane: Showing -> Handed
        // (the buffer filled from the picture goes with the landing), MayHold
        // -> HeldBack (the landing holds the display back instead), the
        // others stay.
        HandOverOrHold,
        // The buffer alone, never held back. Lane: Showing, MayHold -> Handed,
        // Handed stays; not from HeldBack (the picture is behind the layer).
        HandOver,
        // The lane makes the full display a reader asked for. Lane: Showing,
        // MayHold -> Handed (filled from the picture), HeldBack -> Handed
        // (composed from the layer), Handed stays.
        MakeFull,
        // A landing held the display back. Shown: Picture -> Behind; behind
        // stays so. Not where the buffer is here: it would miss the patch.
        FallBehind,
        // A reader asks for the full pixels. Keep: -> Kept, unless lent.
        ReadFull,
        // The lane is asked to make the display full. Shown: Behind -> BehindAsked.
        AskFull,
        // A buffer arrives here. Shown: Picture, Behind, BehindAsked -> Own.
        TakeHandOver,
        // The interface thread takes the buffer while the lane is idle.
        // Lane: -> Handed.
        TakeHere,
        // The buffer goes; the display is behind from then on. Shown: Own ->
        // Behind; Lane: Handed -> HeldBack; Keep: MayLetGo -> Kept.
        LetGo,
        // Keep: -> Lent.
        Lend,
        // Shown: Own -> GivenAway.
        GiveAway,
        // A fresh zeroed buffer after a commit that did not go through.
        // Shown: GivenAway -> Own; Lane: -> Handed; Keep: Lent stays, else
        // -> Undecided.
        TakeBack,
        // The same where memory is short. Shown: GivenAway -> None.
        TakeBackNoMemory,
    };
    static constexpr int kVerbs = int(Verb::TakeBackNoMemory) + 1;

    // Each view's next state after `verb`; nothing where the view does not
    // accept the state it is in.
    static constexpr std::optional<Shown> Next(Shown s, Verb v);
    static constexpr std::optional<Lane> Next(Lane s, Verb v);
    static constexpr std::optional<Keep> Next(Keep s, Verb v);

    DisplayHandOver() = default;
    DisplayHandOver(const DisplayHandOver& o) : shown_(o.Display()), lane_(o.lane_), keep_(o.keep_) {}
    DisplayHandOver& operator=(const DisplayHandOver& o) {
        shown_.store(o.Display());
        lane_ = o.lane_;
        keep_ = o.keep_;
        return *this;
    }

    // Whether every view `verb` moves accepts the state it is in.
    bool Accepts(Verb v) const;
    // The same where a step not accepted is a fault (a debug build stops).
    bool Expect(Verb v) const {
        const bool accepted = Accepts(v);
        assert(accepted && "a display hand-over step from a state it does not accept");
        return accepted;
    }
    // Takes the step in every view it moves; false, changing nothing, where
    // one of them does not accept it (a debug build stops there).
    bool Step(Verb v);

    Shown Display() const { return shown_.load(); }
    Lane OnLane() const { return lane_; }
    Keep Keeping() const { return keep_; }
    // Shows the picture as itself (the interface thread's view).
    bool ShowsPicture() const {
        const Shown s = shown_.load();
        return s == Shown::Picture || s == Shown::Behind || s == Shown::BehindAsked;
    }
    bool Behind() const {
        const Shown s = shown_.load(std::memory_order_relaxed);
        return s == Shown::Behind || s == Shown::BehindAsked;
    }

private:
    // Whether `verb` can move or refuse a view: a step touches no other
    // view, so the lane's steps never read what the interface thread writes.
    template <class State>
    static constexpr bool Moves(Verb v, State last);
    static constexpr bool MovesShown(Verb v) { return Moves(v, Shown::GivenAway); }
    static constexpr bool MovesLane(Verb v) { return Moves(v, Lane::HeldBack); }
    static constexpr bool MovesKeep(Verb v) { return Moves(v, Keep::Lent); }

    // Written on the lane only while it prepares the display, read there too.
    std::atomic<Shown> shown_{Shown::None};
    Lane lane_ = Lane::Handed;
    Keep keep_ = Keep::Undecided;
};

constexpr std::optional<DisplayHandOver::Shown> DisplayHandOver::Next(Shown s, Verb v) {
    using S = Shown;
    const bool picture = s == S::Picture || s == S::Behind || s == S::BehindAsked;
    switch (v) {
    case Verb::Create: return S::Own;
    case Verb::Release: return S::None;
    case Verb::ShowAsItself:
        if (s == S::Own) return S::Picture;
        return std::nullopt;
    case Verb::FallBehind:
        if (s == S::Picture) return S::Behind;
        if (s == S::Behind || s == S::BehindAsked) return s;
        return std::nullopt;
    case Verb::AskFull:
        if (s == S::Behind) return S::BehindAsked;
        return std::nullopt;
    case Verb::TakeHandOver:
        if (picture) return S::Own;
        return std::nullopt;
    case Verb::LetGo:
        if (s == S::Own) return S::Behind;
        return std::nullopt;
    case Verb::GiveAway:
        if (s == S::Own) return S::GivenAway;
        return std::nullopt;
    case Verb::TakeBack:
        if (s == S::GivenAway) return S::Own;
        return std::nullopt;
    case Verb::TakeBackNoMemory:
        if (s == S::GivenAway) return S::None;
        return std::nullopt;
    default: return s;
    }
}

constexpr std::optional<DisplayHandOver::Lane> DisplayHandOver::Next(Lane s, Verb v) {
    using L = Lane;
    switch (v) {
    case Verb::Create:
    case Verb::Release:
    case Verb::TakeHere:
    case Verb::TakeBack: return L::Handed;
    case Verb::ShowAsItself:
        if (s == L::Handed) return L::Showing;
        return std::nullopt;
    case Verb::HoldBack: return s == L::Showing ? L::MayHold : s;
    case Verb::HandOverOrHold:
        if (s == L::Showing) return L::Handed;
        if (s == L::MayHold) return L::HeldBack;
        return s;
    case Verb::HandOver:
        if (s == L::HeldBack) return std::nullopt;
        return L::Handed;
    case Verb::MakeFull: return L::Handed;
    case Verb::LetGo:
        if (s == L::Handed) return L::HeldBack;
        return std::nullopt;
    default: return s;
    }
}

constexpr std::optional<DisplayHandOver::Keep> DisplayHandOver::Next(Keep s, Verb v) {
    using K = Keep;
    switch (v) {
    case Verb::Create:
    case Verb::Release: return K::Undecided;
    case Verb::MayLetGo: return s == K::Undecided ? K::MayLetGo : s;
    case Verb::ReadFull: return s == K::Lent ? s : K::Kept;
    case Verb::LetGo:
        if (s == K::MayLetGo) return K::Kept;
        return std::nullopt;
    case Verb::Lend: return K::Lent;
    case Verb::TakeBack: return s == K::Lent ? s : K::Undecided;
    default: return s;
    }
}

template <class State>
constexpr bool DisplayHandOver::Moves(Verb v, State last) {
    for (int s = 0; s <= int(last); ++s) {
        const std::optional<State> next = Next(State(s), v);
        if (!next || *next != State(s)) return true;
    }
    return false;
}

inline bool DisplayHandOver::Accepts(Verb v) const {
    return (!MovesShown(v) || Next(shown_.load(), v)) && (!MovesLane(v) || Next(lane_, v)) &&
           (!MovesKeep(v) || Next(keep_, v));
}

inline bool DisplayHandOver::Step(Verb v) {
    if (!Expect(v)) return false;
    if (MovesShown(v)) shown_.store(*Next(shown_.load(), v));
    if (MovesLane(v)) lane_ = *Next(lane_, v);
    if (MovesKeep(v)) keep_ = *Next(keep_, v);
    return true;
}
