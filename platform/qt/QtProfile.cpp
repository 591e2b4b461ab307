#include "platform/qt/QtProfile.h"

#include "platform/BackgroundWork.h"

#include <QEvent>
#include <QSettings>
#include <QStandardPaths>

namespace {
// Values are stored as "dword:<decimal>" or "sz:<text>" so the type survives
// the INI file, which itself only knows strings.
const QString kDwordPrefix = "dword:";
const QString kStringPrefix = "sz:";

// QSettings writes a changed store from the event loop by itself; here the
// profile's job writes it (see Sync), so that request is dropped.
class NoDeferredWrite : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::UpdateRequest; }
};

QString SettingsKey(const std::string& key, const std::string& name) {
    return QString::fromStdString(key) + "/" + QString::fromStdString(name);
}

std::optional<QString> ReadRaw(const QSettings& s, const std::string& key, const std::string& name) {
    if (!IsValidProfileKey(key) || !IsValidProfileValueName(name)) return std::nullopt;
    QVariant v = s.value(SettingsKey(key, name));
    if (!v.isValid()) return std::nullopt;
    return v.toString();
}
}  // namespace

QtProfile::QtProfile(const std::string& iniPath) {
    QString path = QString::fromStdString(iniPath);
    if (path.isEmpty())
        path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Plindrow/profile.ini";
    settings_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
    settings_->installEventFilter(new NoDeferredWrite(settings_.get()));
}

QtProfile::~QtProfile() = default;

std::optional<uint32_t> QtProfile::ReadDword(const std::string& key, const std::string& name) const {
    auto raw = ReadRaw(*settings_, key, name);
    if (!raw || !raw->startsWith(kDwordPrefix)) return std::nullopt;
    bool ok = false;
    qulonglong v = raw->mid(kDwordPrefix.size()).toULongLong(&ok);
    if (!ok || v > 0xFFFFFFFFull) return std::nullopt;
    return uint32_t(v);
}

std::optional<std::string> QtProfile::ReadString(const std::string& key, const std::string& name) const {
    auto raw = ReadRaw(*settings_, key, name);
    if (!raw || !raw->startsWith(kStringPrefix)) return std::nullopt;
    return raw->mid(kStringPrefix.size()).toStdString();
}

bool QtProfile::Write(const std::string& key, const std::string& name, const QString& encoded) {
    if (!IsValidProfileKey(key) || !IsValidProfileValueName(name)) return false;
    // A value stored already costs no write: each one rewrites the whole file
    // and waits for the disk.
    if (const auto stored = ReadRaw(*settings_, key, name); stored && *stored == encoded) return true;
    settings_->setValue(SettingsKey(key, name), encoded);
    return Sync();
}

bool QtProfile::Sync() {
    if (batch_ > 0) {
        unsynced_ = true;
        return true;
    }
    unsynced_ = false;
    BackgroundWork& work = BackgroundWork::Get();
    if (work.RunsInline()) {
        settings_->sync();
        return settings_->status() == QSettings::NoError;
    }
    // Writing the file waits for the disk, which a machine busy with other
    // writes makes hundreds of milliseconds: a worker writes it. Settings
    // objects of one file share its values within the process, so the
    // worker's own object writes what this one holds now; a newer write
    // supersedes an older one, and the last one is completed before the
    // program ends (an object destroyed with changes left writes them too).
    const QString path = settings_->fileName();
    work.Submit({JobKind::ProfileWrite, nullptr, path.toStdString()},
                [path](const CancelFlag& cancel) {
                    if (!cancel.Cancelled()) QSettings(path, QSettings::IniFormat).sync();
                },
                nullptr);
    return settings_->status() == QSettings::NoError;
}

bool QtProfile::EndBatch() {
    if (batch_ > 0) --batch_;
    return batch_ > 0 || !unsynced_ || Sync();
}

bool QtProfile::WriteDword(const std::string& key, const std::string& name, uint32_t value) {
    return Write(key, name, kDwordPrefix + QString::number(value));
}

bool QtProfile::WriteString(const std::string& key, const std::string& name, const std::string& value) {
    return Write(key, name, kStringPrefix + QString::fromStdString(value));
}

bool QtProfile::DeleteValue(const std::string& key, const std::string& name) {
    if (!IsValidProfileKey(key) || !IsValidProfileValueName(name)) return false;
    if (!settings_->contains(SettingsKey(key, name))) return true;
    settings_->remove(SettingsKey(key, name));
    return Sync();
}
