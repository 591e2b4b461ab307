#include "platform/qt/QtProfile.h"

#include "platform/BackgroundWork.h"

#include <QSettings>
#include <QStandardPaths>

#include <mutex>
#include <optional>

namespace {
// Values are stored as "dword:<decimal>" or "sz:<text>" so the type survives
// the INI file, which itself only knows strings.
const QString kDwordPrefix = "dword:";
const QString kStringPrefix = "sz:";

QString SettingsKey(const std::string& key, const std::string& name) {
    return QString::fromStdString(key) + "/" + QString::fromStdString(name);
}
}  // namespace

struct QtProfile::Pending {
    QString path;
    std::mutex lock;  // changes and lastWriteOk
    // Value by settings key; none: removed.
    QHash<QString, std::optional<QString>> changes;
    bool lastWriteOk = true;
    // One writer of the file at a time, so that changes reach it in order.
    std::mutex writing;

    // Writes the changes kept so far; true when the file took them.
    bool WriteFile() {
        const std::lock_guard<std::mutex> w(writing);
        QHash<QString, std::optional<QString>> taken;
        {
            const std::lock_guard<std::mutex> l(lock);
            taken.swap(changes);
        }
        if (taken.isEmpty()) {
            const std::lock_guard<std::mutex> l(lock);
            return lastWriteOk;
        }
        QSettings s(path, QSettings::IniFormat);
        for (auto it = taken.cbegin(); it != taken.cend(); ++it) {
            if (it.value()) s.setValue(it.key(), *it.value());
            else s.remove(it.key());
        }
        s.sync();
        const bool ok = s.status() == QSettings::NoError;
        const std::lock_guard<std::mutex> l(lock);
        lastWriteOk = ok;
        return ok;
    }
};

QtProfile::QtProfile(const std::string& iniPath) : pending_(std::make_shared<Pending>()) {
    QString path = QString::fromStdString(iniPath);
    if (path.isEmpty())
        path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Plindrow/profile.ini";
    pending_->path = path;
    const QSettings s(path, QSettings::IniFormat);
    for (const QString& k : s.allKeys()) {
        const QVariant v = s.value(k);
        if (v.isValid()) values_.insert(k, v.toString());
    }
}

QtProfile::~QtProfile() {
    // A job still queued finds nothing left to write.
    pending_->WriteFile();
}

std::optional<QString> QtProfile::ReadRaw(const std::string& key, const std::string& name) const {
    if (!IsValidProfileKey(key) || !IsValidProfileValueName(name)) return std::nullopt;
    const auto it = values_.constFind(SettingsKey(key, name));
    if (it == values_.cend()) return std::nullopt;
    return it.value();
}

std::optional<uint32_t> QtProfile::ReadDword(const std::string& key, const std::string& name) const {
    auto raw = ReadRaw(key, name);
    if (!raw || !raw->startsWith(kDwordPrefix)) return std::nullopt;
    bool ok = false;
    qulonglong v = raw->mid(kDwordPrefix.size()).toULongLong(&ok);
    if (!ok || v > 0xFFFFFFFFull) return std::nullopt;
    return uint32_t(v);
}

std::optional<std::string> QtProfile::ReadString(const std::string& key, const std::string& name) const {
    auto raw = ReadRaw(key, name);
    if (!raw || !raw->startsWith(kStringPrefix)) return std::nullopt;
    return raw->mid(kStringPrefix.size()).toStdString();
}

bool QtProfile::Write(const std::string& key, const std::string& name, const QString& encoded) {
    if (!IsValidProfileKey(key) || !IsValidProfileValueName(name)) return false;
    // A value stored already costs no write: each one rewrites the whole file
    // and waits for the disk.
    if (const auto stored = ReadRaw(key, name); stored && *stored == encoded) return true;
    const QString k = SettingsKey(key, name);
    values_.insert(k, encoded);
    {
        const std::lock_guard<std::mutex> l(pending_->lock);
        pending_->changes.insert(k, encoded);
    }
    return Sync();
}

bool QtProfile::Sync() {
    if (batch_ > 0) {
        unsynced_ = true;
        return true;
    }
    unsynced_ = false;
    BackgroundWork& work = BackgroundWork::Get();
    if (work.RunsInline()) return pending_->WriteFile();
    // Writing the file waits for the disk, which a machine busy with other
    // writes makes hundreds of milliseconds: a worker writes it. A newer
    // write supersedes an older one (the changes are taken by whichever runs
    // first), and what is left is written before the profile goes.
    std::weak_ptr<Pending> pending = pending_;
    work.Submit({JobKind::ProfileWrite, nullptr, pending_->path.toStdString()},
                [pending](const CancelFlag& cancel) {
                    if (cancel.Cancelled()) return;
                    if (const auto p = pending.lock()) p->WriteFile();
                },
                nullptr);
    const std::lock_guard<std::mutex> l(pending_->lock);
    return pending_->lastWriteOk;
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
    const QString k = SettingsKey(key, name);
    if (!values_.remove(k)) return true;
    {
        const std::lock_guard<std::mutex> l(pending_->lock);
        pending_->changes.insert(k, std::nullopt);
    }
    return Sync();
}
