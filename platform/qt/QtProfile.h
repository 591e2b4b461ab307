#pragma once
// The per-user profile on disk: an INI file under the user's config folder
// (QSettings), each value stored with its type so that a DWORD never reads
// back as a string or the other way round.
//
// The values are read once, when the profile is made, and kept here: the
// interface thread reads and writes them without touching the file. Every
// QSettings of one file in a process shares a lock with the others, which a
// write holds while it waits for the disk, so a read through QSettings could
// wait a second for a busy disk. The file is written from the changes kept
// since the last write, on a worker where there are workers.
#include "platform/Profile.h"

#include <QHash>
#include <QString>

#include <memory>

class QtProfile : public Profile {
public:
    // The file the profile lives in; empty picks
    // <config folder>/Plindrow/profile.ini.
    explicit QtProfile(const std::string& iniPath = {});
    // Changes not written yet are written before the profile goes.
    ~QtProfile() override;

    std::optional<uint32_t> ReadDword(const std::string& key, const std::string& name) const override;
    std::optional<std::string> ReadString(const std::string& key, const std::string& name) const override;
    bool WriteDword(const std::string& key, const std::string& name, uint32_t value) override;
    bool WriteString(const std::string& key, const std::string& name, const std::string& value) override;
    bool DeleteValue(const std::string& key, const std::string& name) override;
    void BeginBatch() override { ++batch_; }
    bool EndBatch() override;

    // The changes kept for the file, shared with the jobs that write them.
    struct Pending;

private:
    std::optional<QString> ReadRaw(const std::string& key, const std::string& name) const;
    bool Write(const std::string& key, const std::string& name, const QString& encoded);
    // Writes the changes kept unless a batch is open.
    bool Sync();
    QHash<QString, QString> values_;
    std::shared_ptr<Pending> pending_;
    int batch_ = 0;
    bool unsynced_ = false;
};
