#pragma once
// The folder that holds downloaded bodies: "trelkepi-downloads-XXXXXX" in a temporary folder,
// mode 0700. It is made only when a download first needs it, and goes when its owner does if
// nothing was left in it (a failed download's partial file keeps it).

#include <QByteArray>
#include <QString>

namespace trelk {
namespace qt {

class DownloadFolder
{
public:
    /// A folder to be made below parent.
    explicit DownloadFolder(const QString& parent);
    /// Removes the folder when it was made and is empty (remove).
    ~DownloadFolder();
    DownloadFolder(const DownloadFolder&) = delete;
    DownloadFolder& operator=(const DownloadFolder&) = delete;

    /// The folder's path, made on the first call (tried again while it cannot be); empty
    /// when it cannot be made.
    QString path();

    /// Removes the folder when it was made and is empty; one that holds a file stays. A later
    /// path() makes a new one.
    void remove();

    /// The process's folder in the temporary folder, removed at exit when empty.
    static DownloadFolder& process();

private:
    QByteArray m_parent;
    QByteArray m_path;
};

}  // namespace qt
}  // namespace trelk
