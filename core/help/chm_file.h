#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

struct chmFile;

namespace tessoral {

// A compiled HTML help file, read with chmlib. Paths inside it are absolute and '/'-separated
// ("/index.html", "/de/toc.hhc"); the format compares them without regard to letter case.
class ChmFile {
public:
    // Throws AppError when the file cannot be opened or is no compiled help file.
    explicit ChmFile(const QString& path);
    ~ChmFile();
    ChmFile(ChmFile&&) noexcept;
    ChmFile& operator=(ChmFile&&) noexcept;

    // The stored files in the file's own order: no folders, none of the format's own entries.
    QStringList files() const;
    // One stored file whole; nothing when there is no such file. Throws AppError when the
    // entry is there but cannot be read whole: the file is damaged.
    std::optional<QByteArray> read(const QString& path) const;

    const QString& path() const { return path_; }

private:
    struct Closer {
        void operator()(chmFile* handle) const;
    };
    std::unique_ptr<chmFile, Closer> handle_;
    QString path_;
};

}  // namespace tessoral
