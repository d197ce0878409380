#include "trelk/qt/DownloadFolder.h"

#include <QDir>

#include <cstdlib>
#include <unistd.h>

namespace trelk {
namespace qt {

DownloadFolder::DownloadFolder(const QString& parent) : m_parent(parent.toLocal8Bit()) {}

DownloadFolder::~DownloadFolder()
{
    remove();
}

void DownloadFolder::remove()
{
    // rmdir refuses a folder that still holds a file: that one stays, with the file.
    if (!m_path.isEmpty())
        rmdir(m_path.constData());
    m_path.clear();
}

QString DownloadFolder::path()
{
    if (m_path.isEmpty()) {
        QByteArray pattern = m_parent + "/trelkepi-downloads-XXXXXX";
        // mkdtemp makes it 0700, ours alone.
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    return QString::fromLocal8Bit(m_path);
}

DownloadFolder& DownloadFolder::process()
{
    static DownloadFolder folder(QDir::tempPath());
    return folder;
}

}  // namespace qt
}  // namespace trelk
