/*
 * Takes over paste in the program's single-line text fields when another client owns the clipboard
 * or the selection. An event filter on the whole application catches a field's context menu, its
 * Paste key and a middle-button release. ShowMenu builds the field's menu with Paste enabled from
 * what is known to be offered. PasteLater starts a transfer, reads it on a background job and
 * inserts the text on the interface thread if the field still exists and is editable. When no
 * transfer can begin, the toolkit's own paste runs.
 */
#include "platform/qt/TextFieldClipboard.h"

#include "platform/BackgroundWork.h"
#include "platform/Prompts.h"
#include "platform/qt/QtClipboard.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>

#include <memory>
#include <string>

namespace {
// The names plain text travels under, best first, and whether it is UTF-8
// (else Latin-1).
struct TextType {
    const char* name;
    bool utf8;
};
// Order is preference: the first name the offer has is the only one fetched.
constexpr TextType kTextTypes[] = {
    {"UTF8_STRING", true}, {"text/plain;charset=utf-8", true}, {"text/plain", true}, {"STRING", false}};
// A field takes a line or so; more than this is no text to paste into one.
constexpr uint64_t kMaxTextBytes = 1u << 20;

// Used for the menu's Paste: true if the offer has any of the text names.
bool OffersText(const ClipboardOffer& offer) {
    for (const TextType& type : kTextTypes)
        if (offer.Has(type.name)) return true;
    return false;
}

// Checked both when an event arrives and again when a read lands, since the field may be disabled
// or made read-only meanwhile.
bool Editable(const QLineEdit* edit) { return edit->isEnabled() && !edit->isReadOnly(); }
}  // namespace

TextFieldClipboard::TextFieldClipboard(const QtClipboard& clipboard, Prompts* prompts, QObject* parent)
    : QObject(parent), clipboard_(clipboard), prompts_(prompts) {
    // Installed on the application, so every widget's events pass through here until the
    // destructor removes it.
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

TextFieldClipboard::~TextFieldClipboard() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool TextFieldClipboard::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Every other event goes on to its target untouched.
    if (type != QEvent::ContextMenu && type != QEvent::KeyPress && type != QEvent::MouseButtonRelease) return false;
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (!edit) return false;
    if (type == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // With no other client holding the selection, the toolkit's middle-click paste answers at
        // once and is left to run.
        if (mouse->button() != Qt::MiddleButton || !clipboard_.OtherClientHoldsSelection()) return false;
        // A field that cannot be edited still swallows the click, so the toolkit never asks the
        // other client.
        if (!Editable(edit)) return true;
        // Where the toolkit's field puts what a middle click pastes.
        edit->deselect();
        edit->setCursorPosition(edit->cursorPositionAt(mouse->position().toPoint()));
        PasteLater(edit, true);
        return true;
    }
    // A field with its own menu policy, or a key that is not Paste, keeps the toolkit's handling.
    if (type == QEvent::ContextMenu ? edit->contextMenuPolicy() != Qt::DefaultContextMenu
                                    : !static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste))
        return false;
    bool other = false;
    // Only the flag is used here: whether the current clipboard owner is another client.
    clipboard_.OtherClientsOffer(other);
    if (!other) return false;
    // The menu is shown even for a field that cannot be edited; its Paste is then disabled.
    if (type == QEvent::ContextMenu) ShowMenu(edit, static_cast<QContextMenuEvent*>(event)->globalPos());
    else if (Editable(edit)) PasteLater(edit);
    return true;
}

void TextFieldClipboard::ShowMenu(QLineEdit* edit, const QPoint& at) {
    // The toolkit's menu for a field, but for Paste's state. It pops up as
    // the toolkit's does, so that the field may go while it is open.
    auto* menu = new QMenu(edit);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto text = [](const char* label, QKeySequence::StandardKey key) {
        const QString keys = QKeySequence(key).toString(QKeySequence::NativeText);
        return keys.isEmpty() ? QLineEdit::tr(label) : QLineEdit::tr(label) + QLatin1Char('\t') + keys;
    };
    const bool editable = Editable(edit), selected = edit->hasSelectedText();
    const bool shown = edit->echoMode() == QLineEdit::Normal;
    // The actions' lambdas check this guard, since the field may be deleted while the menu is
    // open.
    QPointer<QLineEdit> field = edit;
    menu->addAction(text("&Undo", QKeySequence::Undo), edit, &QLineEdit::undo)
        ->setEnabled(editable && edit->isUndoAvailable());
    menu->addAction(text("&Redo", QKeySequence::Redo), edit, &QLineEdit::redo)
        ->setEnabled(editable && edit->isRedoAvailable());
    menu->addSeparator();
    menu->addAction(text("Cu&t", QKeySequence::Cut), edit, &QLineEdit::cut)->setEnabled(editable && selected && shown);
    menu->addAction(text("&Copy", QKeySequence::Copy), edit, &QLineEdit::copy)->setEnabled(selected && shown);
    bool other = false;
    // Null when the offer is not yet known.
    const ClipboardOffer* offer = clipboard_.OtherClientsOffer(other);
    // Not known (yet): nothing is ruled out.
    menu->addAction(text("&Paste", QKeySequence::Paste), this, [this, field] {
            if (field) PasteLater(field);
        })->setEnabled(editable && (!offer || OffersText(*offer)));
    menu->addAction(QLineEdit::tr("Delete"), edit, [field] {
            // Inserting an empty string replaces the selection, removing it.
            if (field) field->insert(QString());
        })->setEnabled(editable && selected);
    menu->addSeparator();
    menu->addAction(text("Select All", QKeySequence::SelectAll), edit, &QLineEdit::selectAll)
        ->setEnabled(!edit->text().isEmpty());
    menu->popup(at);
}

void TextFieldClipboard::PasteLater(QLineEdit* edit, bool selection) {
    // true reads the selection (middle click), false the clipboard.
    std::shared_ptr<ClipboardTransfer> transfer =
        selection ? clipboard_.BeginSelectionTransfer() : clipboard_.BeginTransfer();
    // The toolkit reads at once where it can (the content changed hands meanwhile).
    if (!transfer) {
        if (!selection) edit->paste();
        else if (const QClipboard* cb = QGuiApplication::clipboard()) edit->insert(cb->text(QClipboard::Selection));
        return;
    }
    auto text = std::make_shared<QString>();
    auto why = std::make_shared<std::string>();
    QPointer<QLineEdit> field = edit;
    BackgroundWork::Get().Submit(
        JobKey{JobKind::TextPaste, nullptr, {}, selection ? 1u : 0u},
        [transfer = std::move(transfer), text, why](const CancelFlag& cancel) mutable {
            ClipboardOffer offer;
            // On failure the reason is left in why and text stays empty.
            if (transfer->ReadOffer(&cancel, offer, *why)) {
                for (const TextType& type : kTextTypes) {
                    if (!offer.Has(type.name)) continue;
                    ClipboardBytes bytes;
                    if (transfer->Fetch(type.name, &cancel, kMaxTextBytes, bytes, *why)) {
                        const auto* data = reinterpret_cast<const char*>(bytes.data);
                        *text = type.utf8 ? QString::fromUtf8(data, qsizetype(bytes.size))
                                          : QString::fromLatin1(data, qsizetype(bytes.size));
                    }
                    // Stops after the first offered name whether or not its fetch succeeded, so a
                    // lesser type is never tried.
                    break;
                }
            }
            // The transfer's connection is let go here rather than on the interface thread.
            transfer.reset();
        },
        [prompts = prompts_, field, text, why, selection](JobOutcome outcome) {
            // Only a job still current, which here requires the field to be alive, touches the
            // field.
            if (outcome != JobOutcome::Current) return;
            if (!text->isEmpty()) {
                if (Editable(field)) field->insert(*text);
                return;
            }
            // Empty text with no reason (nothing textual offered, or empty text) ends silently.
            if (!why->empty() && prompts)
                prompts->Warn(std::string(selection ? "The text selected in another program" : "The clipboard's text") +
                              " could not be read: " + *why + ".");
        },
        {}, JobCurrency::While([field] { return !field.isNull(); }));
}
